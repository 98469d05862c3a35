/*
 * Qt Test suite that drives RouterController through ControllerRig, whose FakeRouterDriver records
 * every command and can fail, hold or answer them. Each test makes a controller, connects it with
 * a RouterState built by makeState, issues operator actions (takes, locks, renames, staging,
 * salvos), then calls ControllerRig::settle so queued driver work runs before the recorded calls
 * are checked. Checks cover the state the controller shows at once, its lastError text, the usage
 * counts kept by the rig and what was sent. Some tests drive PendingCommands by hand to produce
 * router answers, and others run real protocol drivers against fake routers on a loopback port.
 */
#include "ControllerRig.h"
#include "Drivers/PendingCommands.h"
#include "Drivers/QuartzDriver.h"
#include "Drivers/SWP08Driver.h"
#include "FakeQuartzRouter.h"
#include "FakeSWP08Router.h"
#include "FakeVideohubRouter.h"
#include "Support/Analytics.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QtTest>

using Command = FakeRouterDriver::Command;
using namespace std::chrono_literals;

// Registers CommandTarget with the meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(CommandTarget)

namespace {

// Routes of the call-th recorded takeAll; QList::value yields a default call with no routes when
// that call does not exist, so a missing call compares as an empty list.
QList<Route> sentRoutes(const FakeRouterDriver &driver, int call = 0)
{
    return driver.calls(Command::takeAll).value(call).routes;
}

} // namespace

// Each private slot is one test; a slot with a matching _data slot runs once per row added there.
class TestControllerRouting : public QObject
{
    Q_OBJECT

private slots:
    void breakawayLevels_data();
    void breakawayLevels();
    void takeWithoutLevelsStillCounts();
    void failedTakeRestoresEveryLevel();
    void refusedCommandsChangeNothing_data();
    void refusedCommandsChangeNothing();
    void gangToggle();
    void gangToggleReArmsInConfirmMode();
    void gangSelectAllAndDeselect();
    void chooseSourceInBothModes();
    void sourceLedStaging();
    void selectAllDestinations();
    void confirmTakeSendsOnePerDestination();
    void confirmTakeNeedsASource();
    void lockToggleAndRevert();
    void renameStoresAndSends();
    void renameWhileDisconnected();
    void commitRenameFlow();
    void unconfirmedCommandsAreToldAsShown_data();
    void unconfirmedCommandsAreToldAsShown();
    void labelsBeyondPortLists();
    void sharedUsageCountsTakes();
    void slowRouterIsShownAsItIsAtOnline_data();
    void slowRouterIsShownAsItIsAtOnline();
    void takeAfterARoutingBlock();
};

// Rows pair the breakaway set with the levels expected active on a three-level router: indices
// outside 0..2 are dropped, a set naming no valid level falls back to every level, and the result
// comes back ascending.
void TestControllerRouting::breakawayLevels_data()
{
    QTest::addColumn<QSet<int>>("breakaway");
    QTest::addColumn<QList<int>>("levels");

    QTest::newRow("{2} sends one route") << QSet<int> { 2 } << QList<int> { 2 };
    QTest::newRow("{5} names no level: all") << QSet<int> { 5 } << QList<int> { 0, 1, 2 };
    QTest::newRow("empty: all") << QSet<int> {} << QList<int> { 0, 1, 2 };
    QTest::newRow("{2, 0, 9} in level order") << QSet<int> { 2, 0, 9 } << QList<int> { 0, 2 };
}

// Take source 3 to destination 1 and check both the state shown before the driver answers and the
// single takeAll that goes out.
void TestControllerRouting::breakawayLevels()
{
    QFETCH(QSet<int>, breakaway);
    QFETCH(QList<int>, levels);

    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(4, 4, 3));
    c.setBreakawayLevels(breakaway);
    QCOMPARE(c.activeLevels(), levels);
    c.take(3, 1);
    for (int l = 0; l < 3; ++l)
        QCOMPARE(c.state().source(1, l).has_value(), levels.contains(l));
    ControllerRig::settle();

    // Route fields are level, destination, source, as built here from take(3, 1).
    QList<Route> expected;
    for (int l : levels)
        expected.append(Route { l, 1, 3 });
    QCOMPARE(driver.count(Command::takeAll), 1);
    QCOMPARE(sentRoutes(driver), expected);
    QCOMPARE(rig.usage->takes, 1); // once per take, whatever the number of levels
}

// With zero levels the take is still sent, as one takeAll with no routes, and counted, but no
// state changes so stateChanged is never emitted.
void TestControllerRouting::takeWithoutLevelsStillCounts()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(2, 2, 0));
    QSignalSpy state(&c, &RouterController::stateChanged);
    c.take(1, 1);
    ControllerRig::settle();
    QCOMPARE(rig.usage->takes, 1);
    QCOMPARE(state.size(), 0);
    QCOMPARE(driver.count(Command::takeAll), 1);
    QVERIFY(sentRoutes(driver).isEmpty());
}

// Level 0 starts with source 1 on destination 2, level 1 with none and unread; a failed take must
// put both back exactly, including the unread mark.
void TestControllerRouting::failedTakeRestoresEveryLevel()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(4, 4, 2);
    state.routing[0].insert(2, 1); // level 1 has no source on destination 2
    state.setRead(2, 1, false); // nor a known one: it is not read yet
    FakeRouterDriver &driver = rig.connectWith(state);
    const DriverError error = DriverError::transportError(QStringLiteral("link down"));
    driver.failNext(Command::takeAll, error);
    // Holding completions keeps the failure queued, so the route event below arrives while the
    // take still shows.
    driver.setHoldCompletions(true);

    c.take(3, 2);
    // Before the driver answers, the take is shown on both levels.
    QCOMPARE(c.state().source(2, 0), std::optional<int>(3));
    QCOMPARE(c.state().source(2, 1), std::optional<int>(3));
    ControllerRig::settle();
    // An event written meanwhile is overwritten by the revert.
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(0, 2, 0));
    ControllerRig::settle();
    driver.releaseCompletions();
    ControllerRig::settle();

    // The revert restores the value held before the take, not the 0 the event wrote.
    QCOMPARE(c.state().source(2, 0), std::optional<int>(1));
    QVERIFY(!c.state().source(2, 1));
    QVERIFY(c.state().routing.contains(1)); // the level's map stays
    QCOMPARE(c.lastError(), std::optional<QString>(error.localizedDescription()));
    QVERIFY(!c.state().isRead(2, 1)); // unknown again, until the router tells
    // A route report for that destination and level marks it read again, even when it names no
    // source.
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(1, 2, std::nullopt));
    ControllerRig::settle();
    QVERIFY(c.state().isRead(2, 1));
}

// First three rows lock the destination and then take it; the rest leave it unlocked but lose the
// link before sending the named command on destination 0.
void TestControllerRouting::refusedCommandsChangeNothing_data()
{
    QTest::addColumn<int>("destination");
    QTest::addColumn<QString>("command"); // empty: a take on a locked destination
    QTest::addColumn<QString>("message");
    // An index inside the list is named by its label, D plus index + 1; out-of-range indices get
    // the generic text.
    QTest::newRow("in range") << 1 << QString() << QStringLiteral("D2 is locked.");
    QTest::newRow("beyond the list") << 12 << QString() << QStringLiteral("Destination is locked.");
    QTest::newRow("negative") << -1 << QString() << QStringLiteral("Destination is locked.");
    // Each was shown done and counted with the link gone, though nothing was sent. A take
    // follows the operator's disconnect, the others a router that dropped.
    for (const char *command : { "take", "staged take", "lock", "salvo" })
        QTest::newRow(command) << 0 << QString::fromLatin1(command)
                               << QStringLiteral("Not connected to the router. Nothing was sent.");
}

// A refused command must leave the shown state, usage counts and driver calls as they were and
// only set lastError.
void TestControllerRouting::refusedCommandsChangeNothing()
{
    QFETCH(int, destination);
    QFETCH(QString, command);
    QFETCH(QString, message);

    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(3, 3);
    if (command.isEmpty())
        state.lockedDestinations = { destination };
    FakeRouterDriver &driver = rig.connectWith(state);
    if (!command.isEmpty()) {
        // A take row disconnects from the controller side; other rows have the driver report an
        // error, dropping the link. Staging is then set up in confirm mode so there is something
        // to keep.
        command == QLatin1String("take") ? c.disconnect()
                                         : driver.emitEvent(RouterDriverEvent::makeError("Gone."));
        ControllerRig::settle();
        c.setTakeMode(TakeMode::confirm);
        c.focusDestination(destination);
        c.chooseSource(2);
    } else if (!c.state().isLocked(destination)) {
        // An index no router may report: locked by the operator instead.
        c.toggleLock(destination);
        ControllerRig::settle();
    }
    // Snapshot taken after setup, so only the refused command itself is measured.
    const RouterState before = c.state();
    const qsizetype calls = driver.calls().size();
    if (command == QLatin1String("staged take"))
        c.confirmTake();
    else if (command == QLatin1String("lock"))
        c.toggleLock(destination);
    else if (command == QLatin1String("salvo"))
        c.fireSalvo(Salvo { QUuid(), QString(), { { 0, destination, 2 } }, {}, {} });
    else
        c.take(2, destination);
    ControllerRig::settle();
    QCOMPARE(c.lastError(), std::optional<QString>(message));
    QCOMPARE(c.state(), before);
    // Takes and salvo fires are summed so one check covers every row.
    QCOMPARE(rig.usage->takes + rig.usage->fires, 0);
    QCOMPARE(driver.calls().size(), calls);
    QCOMPARE(c.hasStaging(), !command.isEmpty()); // kept for when the router is back
}

void TestControllerRouting::gangToggle()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(makeState(8, 8));

    // A single focus becomes the first member of a new gang.
    c.setSelectedDestination(4);
    // The focused 4 and the toggled 7 form the gang, and focus moves to the toggled member.
    c.toggleDestinationInGang(7);
    QCOMPARE(c.selectedDestinations(), (QSet<int> { 4, 7 }));
    QCOMPARE(c.selectedDestination(), std::optional<int>(7));

    // A gang of one is not kept; the focus falls to the smallest member left.
    c.setSelectedDestinations({ 3, 5 });
    c.setSelectedDestination(5);
    // Removing 5 leaves {3}, which collapses back to a plain focus on 3.
    c.toggleDestinationInGang(5);
    QVERIFY(c.selectedDestinations().isEmpty());
    QCOMPARE(c.selectedDestination(), std::optional<int>(3));
    // With no gang, toggling the focused destination clears the focus.
    c.toggleDestinationInGang(3);
    QVERIFY(c.selectedDestinations().isEmpty());
    QVERIFY(!c.selectedDestination());

    // Source-led: the toggle does nothing.
    c.setDirection(RoutingDirection::sourceLed);
    c.toggleDestinationInGang(2);
    QVERIFY(!c.selectedDestination());

    // Destination-led with gang selection on, a focus click toggles.
    c.setDirection(RoutingDirection::destinationLed);
    c.setSelectedDestination(1);
    // With gang selection on, focusing adds to the gang instead of moving focus; xyTargets lists
    // the gang ascending.
    c._setMultiSelectMode(true);
    c.focusDestination(6);
    QCOMPARE(c.selectedDestinations(), (QSet<int> { 1, 6 }));
    QCOMPARE(c.xyTargets(), (QList<int> { 1, 6 }));
}

void TestControllerRouting::gangToggleReArmsInConfirmMode()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(makeState(8, 8));
    c.setTakeMode(TakeMode::confirm);
    c.setSelectedDestinations({ 3, 5 });
    c.setSelectedDestination(5);
    // In confirm mode choosing a source stages it for every gang member rather than sending.
    c.chooseSource(2);
    QCOMPARE(c.pendingDestinations(), (QSet<int> { 3, 5 }));
    QCOMPARE(c.pendingSource(), std::optional<int>(2));

    // Gang changes follow into the staging: adding 6 arms it with the same source.
    c.toggleDestinationInGang(6);
    QCOMPARE(c.pendingDestinations(), (QSet<int> { 3, 5, 6 }));
    QCOMPARE(c.pendingSource(), std::optional<int>(2));
    QCOMPARE(c.pendingTake(), (RouterController::PendingTake { 2, { 3, 5, 6 } }));

    // Down to one target: the source is armed for that single destination.
    c.toggleDestinationInGang(5);
    c.toggleDestinationInGang(6);
    QVERIFY(c.pendingDestinations().isEmpty());
    QCOMPARE(c.pendingDestination(), std::optional<int>(3));
    QCOMPARE(c.pendingTake(), (RouterController::PendingTake { 2, { 3 } }));
}

// Every destination starts locked, so select-all finds nothing to gang and allGanged stays false.
void TestControllerRouting::gangSelectAllAndDeselect()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(4, 4);
    state.lockedDestinations = { 0, 1, 2, 3 };
    FakeRouterDriver &driver = rig.connectWith(state);

    c.selectAllInGang(); // gang selection off: nothing
    c._setMultiSelectMode(true);
    c.selectAllInGang();
    QVERIFY(c.selectedDestinations().isEmpty());
    QVERIFY(!c.allGanged());

    // Unlock reports for 1 and 3 make exactly those selectable; allGanged then counts only
    // unlocked destinations.
    driver.emitEvent(RouterDriverEvent::makeLockChanged(1, false));
    driver.emitEvent(RouterDriverEvent::makeLockChanged(3, false));
    ControllerRig::settle();
    c.selectAllInGang();
    QCOMPARE(c.selectedDestinations(), (QSet<int> { 1, 3 }));
    QVERIFY(c.allGanged());

    c.setTakeMode(TakeMode::confirm);
    c.setPendingSource(0);
    // Deselecting clears gang, focus and the staged source together.
    c.deselectAllInGang();
    QVERIFY(c.selectedDestinations().isEmpty() && !c.selectedDestination());
    QVERIFY(!c.hasStaging());
}

void TestControllerRouting::chooseSourceInBothModes()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(4, 8));
    c.setSelectedDestination(std::nullopt);
    c.chooseSource(1); // no targets: nothing
    ControllerRig::settle();
    QCOMPARE(driver.count(Command::takeAll), 0);

    // In immediate mode one takeAll goes out per gang member, ascending, each on level 0 of this
    // single-level state.
    c.setSelectedDestinations({ 6, 2 });
    c.chooseSource(1);
    ControllerRig::settle();
    QCOMPARE(driver.count(Command::takeAll), 2);
    QCOMPARE(sentRoutes(driver, 0), QList<Route> { (Route { 0, 2, 1 }) });
    QCOMPARE(sentRoutes(driver, 1), QList<Route> { (Route { 0, 6, 1 }) });

    // In confirm mode the same action stages source 3 on the focused destination and sends
    // nothing.
    c.setTakeMode(TakeMode::confirm);
    c.setSelectedDestinations({});
    c.setSelectedDestination(4);
    c.chooseSource(3);
    QCOMPARE(c.pendingDestination(), std::optional<int>(4));
    QCOMPARE(c.pendingSource(), std::optional<int>(3));
    QVERIFY(c.pendingDestinations().isEmpty());
    QCOMPARE(driver.count(Command::takeAll), 2);
}

// Source-led: the focused source is sent to each destination assigned, or in confirm mode each
// assignment toggles that destination in the staging.
void TestControllerRouting::sourceLedStaging()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(4, 6);
    state.lockedDestinations = { 5 };
    FakeRouterDriver &driver = rig.connectWith(state);
    c.setDirection(RoutingDirection::sourceLed);

    c.setSelectedSource(std::nullopt);
    c.assignDestination(1); // no source: nothing
    c.focusSource(2);
    c.assignDestination(1); // immediate: sent at once
    ControllerRig::settle();
    QCOMPARE(sentRoutes(driver), QList<Route> { (Route { 0, 1, 2 }) });

    c.setTakeMode(TakeMode::confirm);
    c.assignDestination(4);
    c.assignDestination(3);
    c.assignDestination(5); // locked: silently not armed
    QCOMPARE(c.pendingDestinations(), (QSet<int> { 3, 4 }));
    c.assignDestination(4); // again: removed
    QCOMPARE(c.pendingDestinations(), QSet<int> { 3 });
    QVERIFY(!c.lastError());

    // A new source discards the staging.
    c.focusSource(0);
    QVERIFY(!c.hasStaging());
}

// Select-all stages a source-led take to every unlocked destination of the active panel; here the
// panel's destinations {0, 2, 3, 4} minus locked 2 give {0, 3, 4}.
void TestControllerRouting::selectAllDestinations()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(4, 5);
    state.lockedDestinations = { 2 };
    rig.connectWith(state);
    const SubPanel panel = makePanel(QStringLiteral("P"), { 0, 1 }, { 0, 2, 3, 4 });
    c.savePanel(panel);
    c.setActivePanelID(panel.id);

    // Does nothing unless source-led with a focused source; the unchanged take mode shows it.
    c.selectAllDestinations(); // destination-led: nothing
    QCOMPARE(c.takeMode(), TakeMode::immediate);
    c.setDirection(RoutingDirection::sourceLed);
    c.setSelectedSource(std::nullopt);
    c.selectAllDestinations(); // no source: nothing
    QCOMPARE(c.takeMode(), TakeMode::immediate);

    c.focusSource(1);
    c.setPendingSource(3);
    // The focused source 1 wins over the staged 3, which is cleared, and the mode switches to
    // confirm.
    c.selectAllDestinations();
    QCOMPARE(c.takeMode(), TakeMode::confirm);
    QVERIFY(!c.pendingSource());
    QCOMPARE(c.pendingDestinations(), (QSet<int> { 0, 3, 4 }));
    QVERIFY(c.allDestinationsStaged());
    QCOMPARE(c.pendingTake(), (RouterController::PendingTake { 1, { 0, 3, 4 } }));
}

// Four staged destinations on a two-level router, one of them locked.
void TestControllerRouting::confirmTakeSendsOnePerDestination()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(4, 8, 2);
    state.lockedDestinations = { 5 };
    FakeRouterDriver &driver = rig.connectWith(state);
    c.setTakeMode(TakeMode::confirm);
    c.setPendingSource(2);
    c.setPendingDestinations({ 7, 1, 5, 4 });
    c.confirmTake();
    ControllerRig::settle();

    // One take per destination, ascending; the locked one is refused on its own.
    QCOMPARE(driver.count(Command::takeAll), 3);
    QCOMPARE(sentRoutes(driver, 0), (QList<Route> { Route { 0, 1, 2 }, Route { 1, 1, 2 } }));
    QCOMPARE(sentRoutes(driver, 1).first().destination, 4);
    QCOMPARE(sentRoutes(driver, 2).first().destination, 7);
    // The locked index 5 is named D6, its label index + 1; the other three takes still go out and
    // are counted.
    QCOMPARE(c.lastError(), std::optional<QString>(QStringLiteral("D6 is locked.")));
    QCOMPARE(rig.usage->takes, 3);
    QVERIFY(!c.hasStaging());
}

// Without a source, confirming sends nothing and keeps the staged destination for a later source.
void TestControllerRouting::confirmTakeNeedsASource()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(4, 4));
    c.setTakeMode(TakeMode::confirm);
    c.selectDestination(2);
    c.confirmTake();
    ControllerRig::settle();
    QCOMPARE(driver.count(Command::takeAll), 0);
    QCOMPARE(c.pendingDestination(), std::optional<int>(2));
}

// A lock shows at once; its command reads the primary level when it is sent, so toggling at level
// 1 and then setting level 0 sends level 0.
void TestControllerRouting::lockToggleAndRevert()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(4, 4, 2));
    c.setPrimaryLevel(1);
    c.toggleLock(2);
    QVERIFY(c.state().isLocked(2));
    c.setPrimaryLevel(0); // read when the command goes out
    ControllerRig::settle();
    c.toggleLock(2);
    ControllerRig::settle();
    QCOMPARE(driver.count(Command::setLock), 2);
    const auto first = driver.calls(Command::setLock).at(0);
    const auto second = driver.calls(Command::setLock).at(1);
    QCOMPARE(first.destination, 2);
    QCOMPARE(first.level, 0);
    QVERIFY(first.locked);
    QVERIFY(!second.locked);
    QVERIFY(!c.state().isLocked(2));

    // A refused lock is undone and its description becomes lastError.
    const DriverError refused = DriverError::protocol(QStringLiteral("lock refused"));
    driver.failNext(Command::setLock, refused);
    c.toggleLock(3);
    QVERIFY(c.state().isLocked(3));
    ControllerRig::settle();
    QVERIFY(!c.state().isLocked(3));
    QCOMPARE(c.lastError(), std::optional<QString>(refused.localizedDescription()));
}

void TestControllerRouting::renameStoresAndSends()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(4, 4));
    // Leading and trailing whitespace is trimmed; the label store keys overrides by the index as a
    // string.
    c.rename(PortKind::source, 1, QStringLiteral("  Camera 2 \n"));
    QCOMPARE(c.state().sources[1].label, QStringLiteral("Camera 2"));
    QCOMPARE(rig.labels.labels(rig.connection.id).sources.value(QStringLiteral("1")),
             QStringLiteral("Camera 2"));
    ControllerRig::settle();
    QCOMPARE(driver.count(Command::setLabel), 1);
    const auto sent = driver.calls(Command::setLabel).first();
    QCOMPARE(sent.label, QStringLiteral("Camera 2"));
    QCOMPARE(sent.index, 1);
    QCOMPARE(sent.kind, PortKind::source);

    // Blanks clear the override, bring the router's label back and send nothing.
    c.rename(PortKind::source, 1, QStringLiteral("   "));
    ControllerRig::settle();
    QCOMPARE(c.state().sources[1].label, QStringLiteral("S2"));
    QVERIFY(rig.labels.labels(rig.connection.id).sources.isEmpty());
    QCOMPARE(driver.count(Command::setLabel), 1);

    // A router that refuses a name changes nothing the operator sees.
    driver.failNext(Command::setLabel, DriverError::unsupportedFeature(QStringLiteral("Renaming")));
    c.rename(PortKind::destination, 0, QStringLiteral("PGM"));
    ControllerRig::settle();
    QVERIFY(!c.lastError());
    QCOMPARE(c.state().destinations[0].label, QStringLiteral("PGM"));
}

// Offline renames are still stored; rereading the store from its url shows it persisted, and a
// later connection shows it without sending it.
void TestControllerRouting::renameWhileDisconnected()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(makeState(4, 4));
    c.disconnect();
    c.rename(PortKind::destination, 2, QStringLiteral("REC"));
    QCOMPARE(c.state().destinations[2].label, QStringLiteral("REC"));
    LabelStore reread(rig.labels.url());
    QCOMPARE(reread.labels(rig.connection.id).destinations.value(QStringLiteral("2")),
             QStringLiteral("REC"));

    FakeRouterDriver &driver = rig.connectWith(makeState(4, 4));
    QCOMPARE(c.state().destinations[2].label, QStringLiteral("REC"));
    QCOMPARE(driver.count(Command::setLabel), 0);
}

// Rename editing: commit without a begun rename does nothing; begin seeds the draft with the
// current label.
void TestControllerRouting::commitRenameFlow()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(3, 3, 2));
    c.commitRename(); // nothing in progress
    ControllerRig::settle();
    QCOMPARE(driver.count(Command::setLabel), 0);

    c.beginRename(PortKind::destination, 1);
    QCOMPARE(c.renameDraft(), QStringLiteral("D2"));
    QCOMPARE(c.renameTarget(), std::optional<PortRef>(PortRef { PortKind::destination, 1 }));
    c.setRenameDraft(QStringLiteral("Monitor"));
    // Committing ends the edit, clearing the target, while the draft text stays as typed.
    c.commitRename();
    QVERIFY(!c.renameTarget());
    QCOMPARE(c.renameDraft(), QStringLiteral("Monitor"));
    QCOMPARE(c.state().destinations[1].label, QStringLiteral("Monitor"));

    // A port beyond the lists seeds an empty draft.
    c.beginRename(PortKind::source, 40);
    QVERIFY(c.renameDraft().isEmpty());

    // Level 0 exists and keeps its state name; level 7 is past the two levels and falls back to L
    // plus index + 1.
    QCOMPARE(c.levelName(0), QStringLiteral("Level 0"));
    QCOMPARE(c.levelName(7), QStringLiteral("L8"));
}

// Rows cross three outcomes (0 refused, 1 contradicted, 2 unanswered by the deadline) with a
// route, a lock and a name, each with the exact message the operator should see.
void TestControllerRouting::unconfirmedCommandsAreToldAsShown_data()
{
    QTest::addColumn<CommandTarget>("asked");
    QTest::addColumn<int>("outcome"); // refused, contradicted, past the deadline
    QTest::addColumn<QString>("told");
    // Routes and locks go back to what the router holds, told by the label the views show
    // rather than the router's "SDI 2". A name the router does not take leaves the operator's
    // label on screen: "VTR 3 shows what it reports" matched no view.
    const QString was[] = { QStringLiteral("Not now. "), QStringLiteral("The router didn't take "),
                            QStringLiteral("The router didn't confirm ") };
    // 0.05 seconds matches the last of the PendingCommands timings, 50 ms.
    const QString late = QStringLiteral(" within 0.05 seconds: ");
    for (const char *noun : { "route", "lock" }) {
        const auto asked
            = *noun == 'r' ? CommandTarget::route(0, 1, 2) : CommandTarget::lock(1, true);
        const QString the = QStringLiteral("the ") + QLatin1String(noun);
        QTest::addRow("%s refused", noun)
            << asked << 0 << was[0] + "Camera Feed shows what the router reports.";
        QTest::addRow("%s contradicted", noun)
            << asked << 1 << was[1] + the + ": Camera Feed shows what it reports.";
        QTest::addRow("%s unconfirmed", noun)
            << asked << 2 << was[2] + the + late + "Camera Feed shows what it last reported.";
    }
    const auto name = CommandTarget::name(PortKind::destination, 2, QStringLiteral("Zulu Three"));
    const QString both
        = QStringLiteral("the port VTR 3; Quorvel still shows your label Zulu Three.");
    QTest::newRow("name refused") << name << 0 << was[0] + "The router still calls " + both;
    QTest::newRow("name contradicted") << name << 1 << was[1] + "the new name: it calls " + both;
    QTest::newRow("name unconfirmed")
        << name << 2 << was[2] + "the new name" + late + "it last called " + both;
}

// The controller issues the asked command optimistically while a separate PendingCommands table,
// wired to the driver, produces the outcome; the message and the reverted state are then checked
// against each other.
void TestControllerRouting::unconfirmedCommandsAreToldAsShown()
{
    QFETCH(CommandTarget, asked);
    QFETCH(int, outcome);
    QFETCH(QString, told);
    // The router holds source 0 on destination 1, unlocked, and calls it "SDI 2" (the operator:
    // "Camera Feed"); it calls destination 2 "VTR 3".
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState router = makeState(4, 4);
    router.destinations[1].label = QStringLiteral("SDI 2");
    router.destinations[2].label = QStringLiteral("VTR 3");
    router.routing[0].insert(1, 0);
    FakeRouterDriver &driver = rig.connectWith(router);
    // The override makes destination 1 show "Camera Feed", the name the expected messages use.
    c.rename(PortKind::destination, 1, QStringLiteral("Camera Feed"));
    // What the router holds for the asked target: source 0 on destination 1, no lock, or its own
    // name for destination 2.
    const CommandTarget held = asked.kind == CommandTarget::Kind::route
        ? CommandTarget::route(0, 1, 0)
        : (asked.kind == CommandTarget::Kind::lock ? CommandTarget::lock(1, false)
                                                   : CommandTarget::name(asked.port, 2, "VTR 3"));
    PendingCommands table({ 10ms, 20ms, 50ms }); // the driver's, for the operator's command
    // Events from the table go out through the fake driver, and delayed work runs on timers owned
    // by the controller.
    table.setLink({ [&](const RouterDriverEvent &e) { driver.emitEvent(e); },
                    [&](std::chrono::milliseconds delay, std::function<void()> fn) {
                        QTimer::singleShot(delay, &c, std::move(fn));
                        return DelayedWork {};
                    } });
    // The protocol reports held as the router's current value and its label for the target port.
    table.setProtocol({ {},
                        [&](const CommandTarget &) { return held; },
                        [&](const CommandTarget &t) {
                            return router.destinations[t.index].label;
                        } });

    if (asked.kind == CommandTarget::Kind::route)
        c.take(*asked.source, asked.index);
    else if (asked.kind == CommandTarget::Kind::lock)
        c.toggleLock(asked.index);
    else
        c.rename(asked.port, asked.index, asked.label);
    // Open and mark sent the command the controller just issued, then answer it: a refusal with a
    // reason, or an answer for the other rows.
    const PendingCommands::Id id = table.open({ asked });
    table.sent();
    outcome == 0 ? table.refused(id, QStringLiteral("Not now")) : table.answered(id);
    // For the contradicted rows the router then reports held, which differs from what was asked.
    if (outcome == 1)
        table.observe(held, false);
    table.flush();
    // QTRY waits because the unconfirmed rows complete only after the table's timers fire.
    QTRY_COMPARE(c.lastError(), std::optional<QString>(told));
    // What it says is what the controller shows.
    QCOMPARE(c.state().source(1, 0), std::optional<int>(0));
    QVERIFY(!c.state().isLocked(1));
    QCOMPARE(c.destinationLabel(1), QStringLiteral("Camera Feed"));
    // A refused or unconfirmed name leaves the operator's new label shown; other rows keep VTR 3.
    QCOMPARE(c.destinationLabel(2), asked.label.isEmpty() ? "VTR 3" : asked.label);
}

// Indices outside the lists get a fallback of index + 1: 7 gives Dest 8, -1 gives Dest 0.
void TestControllerRouting::labelsBeyondPortLists()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(makeState(2, 2));
    QCOMPARE(c.sourceLabel(1), QStringLiteral("S2"));
    QCOMPARE(c.destinationLabel(7), QStringLiteral("Dest 8"));
    QCOMPARE(c.destinationLabel(-1), QStringLiteral("Dest 0"));
    QCOMPARE(c.sourceLabel(2), QStringLiteral("Src 3"));
    // INT_MAX plus one appears as 2147483648, so the number is formed without int overflow.
    QCOMPARE(c.sourceLabel(std::numeric_limits<int>::max()), QStringLiteral("Src 2147483648"));
}

// Built without the rig's usage hooks, so takes reach Analytics::shared; the count is compared to
// its value before, since that object is shared with other tests.
void TestControllerRouting::sharedUsageCountsTakes()
{
    ControllerRig rig;
    RouterController c(rig.connection, rig.labels, rig.salvos, rig.panels,
                       rig.drivers.maker()); // default hooks: the shared analytics
    Analytics &analytics = Analytics::shared();
    analytics.setEnabled(false); // nothing may leave this machine
    const int before = analytics.takeCount();
    c.connect();
    rig.drivers.last()->emitEvent(RouterDriverEvent::makeConnected(makeState(1, 1)));
    ControllerRig::settle();
    c.take(0, 0);
    QCOMPARE(analytics.takeCount(), before + 1);
}

void TestControllerRouting::slowRouterIsShownAsItIsAtOnline_data()
{
    QTest::addColumn<bool>("quartz");
    QTest::newRow("SW-P-08") << false;
    QTest::newRow("Quartz") << true;
}

// Both fakes have 1024 ports but answer only 768 destinations, each answer 2 ms apart, so the read
// runs into its limit before finishing.
void TestControllerRouting::slowRouterIsShownAsItIsAtOnline()
{
    // A 1024×1024 router answering each question 20 ms after the last came Online at the
    // read's 10 s limit, every destination not answered yet shown unrouted. Here 2 ms and 1 s.
    QFETCH(bool, quartz);
    FakeSWP08Router swp08(1024, 768); // with answers for 768 destinations
    FakeQuartzRouter quartzRouter(1024, 768);
    swp08.misbehave(Misbehaviour::slow, 2ms);
    quartzRouter.misbehave(Misbehaviour::slow, 2ms);
    ControllerRig rig;
    rig.connection = TestSupport::loopbackRouter(
        {}, RouterVendor::genericSWP08, quartz ? quartzRouter.port() : swp08.port(), 1024, 1024);
    const InterrogationTiming timing { {}, 1000ms, 5000ms, 1000ms };
    // The factory builds the real driver for the row, each with the same timing.
    RouterController &c = rig.make([&](const RouterConnection &router) -> RouterDriverPtr {
        if (quartz)
            return std::make_shared<QuartzDriver>(router, timing);
        return std::make_shared<SWP08Driver>(router, timing);
    });
    std::optional<RouterState> online;
    // Only the first connected status is kept, the state at the moment the controller came online.
    QObject::connect(&c, &RouterController::statusChanged, &c, [&] {
        if (c.status().isConnected() && !online)
            online = c.state();
    });
    c.connect();
    QTRY_VERIFY_WITH_TIMEOUT(online, 30000);
    // Destination 767 must show source 767 and read; 768 and above must show no source and unread.
    for (int d = 0; d < 1024; ++d) { // every fake routes source d to destination d
        QCOMPARE(online->source(d, 0), d < 768 ? std::optional(d) : std::nullopt);
        QCOMPARE(online->isRead(d, 0), d < 768);
    }
}

void TestControllerRouting::takeAfterARoutingBlock()
{
    // The parser's routing table went to the screen as it was: the take's write and the
    // parser's next one each chose whether to copy it from a share count of the other thread.
    FakeVideohubRouter fake;
    ControllerRig rig;
    rig.connection.port = fake.port();
    // Uses the real driver factory against the fake router on a loopback port.
    RouterController &c = rig.make(DriverFactory::makeDriver);
    c.connect();
    QTRY_VERIFY(c.status().isConnected());
    // The pushed block sets destination 1 to source 5, indices as they stand, which the state must
    // then show.
    fake.sendToAll("VIDEO OUTPUT ROUTING:\n1 5\n\n");
    // The take must reach the fake, and the routing block above must survive the take's own state
    // write.
    c.take(6, 2);
    QTRY_COMPARE(c.state().source(1, 0), std::optional(5));
    QTRY_COMPARE(fake.model().routing.value(2), 6);
}

// Runs the suite with a QCoreApplication, no GUI needed.
QTEST_GUILESS_MAIN(TestControllerRouting)
#include "tst_controllerrouting.moc"
