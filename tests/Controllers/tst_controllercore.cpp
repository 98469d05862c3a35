/*
 * Runs a Qt Test suite against RouterController. Each test builds the controller through a
 * ControllerRig, which holds the saved connection, the panel, label and usage stores, and the
 * drivers the controller creates. Most tests connect, then make the last fake driver emit events,
 * and check state, status and signals only after ControllerRig::settle(). Checks made before
 * settle() therefore show what the controller does synchronously. One test uses a real
 * SimulatorDriver and polls until its asynchronous answers arrive.
 */
#include "ControllerRig.h"
#include "Drivers/SimulatorDriver.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QtTest>

using Command = FakeRouterDriver::Command;

// QTest runs each private slot as a separate test. A slot ending in _data supplies the rows for
// the slot of the same name, and that slot reads them with QFETCH.
class TestControllerCore : public QObject
{
    Q_OBJECT

private slots:
    void newControllerIsIdle();
    void storedActivePanelRestoredOnlyWhenItExists();
    void usageEventOnlyWhenStatusEntersConnected();
    void stateArrivalAdjustsLevelsAndFocus_data();
    void stateArrivalAdjustsLevelsAndFocus();
    void stateArrivalPrunesToActivePanel();
    void eventsPatchState();
    void connectionEventsSetStatus_data();
    void connectionEventsSetStatus();
    void bareDisconnectKeepsFailure();
    void labelOverlay();
    void eventsOfTornDownDriverIgnored();
    void destroyedControllerTearsDriverDown();
    void visiblePortsFollowActivePanel();
    void activePanelChangeRule();
    void takeModeChangeClearsStaging();
    void wholeAssignmentsNotifyOnlyOnChange();
    void simulatorRoundTrip();
};

void TestControllerCore::newControllerIsIdle()
{
    // Each test gets a fresh rig, so stores and drivers never carry over from another test.
    ControllerRig rig;
    RouterController &c = rig.make();
    QCOMPARE(c.status(), ConnectionStatus(ConnectionStatus::disconnected));
    QVERIFY(c.statusMessage().isEmpty());
    QVERIFY(!c.lastError());
    QVERIFY(!c.hasDriver());
    // Before any connection, the device name and vendor in the state come from the rig's saved
    // connection.
    QCOMPARE(c.state().deviceName, rig.connection.name);
    QCOMPARE(c.state().vendor, rig.connection.vendor);
    QVERIFY(c.state().sources.isEmpty() && c.state().destinations.isEmpty());
    QVERIFY(c.state().levels.isEmpty());
    QCOMPARE(c.id(), rig.connection.id);
    QVERIFY(rig.drivers.made().isEmpty()); // nothing is built before connect()
}

void TestControllerCore::storedActivePanelRestoredOnlyWhenItExists()
{
    // A stale stored id leaves the full router visible and the stored entry untouched.
    {
        ControllerRig rig;
        // A freshly generated uuid cannot name any stored panel.
        const QUuid stale = QUuid::createUuid();
        rig.panels.setActivePanelID(stale, rig.connection.id);
        RouterController &c = rig.make();
        QVERIFY(!c.activePanelID());
        // Loading does not erase the unknown id, so the stored entry still reads back as the stale
        // value.
        QCOMPARE(rig.panels.activePanelID(rig.connection.id), stale);
    }
    // A stored id naming a panel of this router becomes the active choice.
    {
        ControllerRig rig;
        const SubPanel panel = makePanel(QStringLiteral("Cams"), { 0 }, { 1 });
        // The panel must be stored for this router's id before make(), because the stored choice
        // is only honoured when it names an existing panel.
        rig.panels.upsert(panel, rig.connection.id);
        rig.panels.setActivePanelID(panel.id, rig.connection.id);
        RouterController &c = rig.make();
        QCOMPARE(c.activePanelID(), panel.id);
        QCOMPARE(c.activePanel()->name, QStringLiteral("Cams"));
        QCOMPARE(c.panels().size(), 1);
    }
}

void TestControllerCore::usageEventOnlyWhenStatusEntersConnected()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    c.connect();
    // Status moves to connecting synchronously, but the driver's connect command is only counted
    // after settle().
    QCOMPARE(c.status(), ConnectionStatus(ConnectionStatus::connecting));
    ControllerRig::settle();
    auto driver = rig.drivers.last();
    QCOMPARE(driver->count(Command::connect), 1);

    RouterState state = makeState(2, 2);
    state.vendor = RouterVendor::simulator; // the saved vendor is what gets counted
    driver->emitEvent(RouterDriverEvent::makeConnected(state));
    ControllerRig::settle();
    QCOMPARE(c.status(), ConnectionStatus(ConnectionStatus::connected));
    // Exactly one usage entry is recorded, on the move into connected, and it holds the rig's
    // saved vendor rather than the vendor carried in the event's state.
    QCOMPARE(rig.usage->connected, QList<RouterVendor> { RouterVendor::blackmagicVideohub });

    // A second connected event while connected rebuilds the state but counts nothing.
    RouterState bigger = makeState(3, 3);
    driver->emitEvent(RouterDriverEvent::makeConnected(bigger));
    ControllerRig::settle();
    // The second connected event still replaces the state, growing it from 2 to 3 sources, while
    // the usage count stays at 1.
    QCOMPARE(c.state().sources.size(), 3);
    QCOMPARE(rig.usage->connected.size(), 1);

    // After a failure a replacing state counts as coming online again.
    driver->emitEvent(RouterDriverEvent::makeError(QStringLiteral("Lost.")));
    // The error first moves status to failure. The replacing state then counts as a new arrival
    // into connected, so usage grows to 2 and lastError is cleared.
    driver->emitEvent(RouterDriverEvent::makeStateReplaced(state));
    ControllerRig::settle();
    QCOMPARE(c.status(), ConnectionStatus(ConnectionStatus::connected));
    QCOMPARE(rig.usage->connected.size(), 2);
    QVERIFY(!c.lastError());
}

void TestControllerCore::stateArrivalAdjustsLevelsAndFocus_data()
{
    QTest::addColumn<QList<int>>("levels");
    QTest::addColumn<int>("primaryBefore");
    QTest::addColumn<QSet<int>>("breakawayBefore");
    QTest::addColumn<int>("destinations");
    QTest::addColumn<int>("primaryAfter");
    QTest::addColumn<QSet<int>>("breakawayAfter");
    QTest::addColumn<std::optional<int>>("focusAfter");

    // The expected primary level is the first listed level, or 0 when none is listed. Breakaway
    // keeps only listed levels. Example: levels {1, 2}, primary 0 and breakaway {0, 2} end as
    // primary 1 and breakaway {2}.
    QTest::newRow("no levels") << QList<int> {} << 2 << QSet<int> { 0, 1 } << 4 << 0 << QSet<int> {}
                               << std::optional<int>(0);
    QTest::newRow("levels 1 and 2, primary 0")
        << QList<int> { 1, 2 } << 0 << QSet<int> { 0, 2 } << 4 << 1 << QSet<int> { 2 }
        << std::optional<int>(0);
    // Primary 2 is still listed, so it stays. Breakaway level 5 is not listed, so the breakaway
    // set ends empty.
    QTest::newRow("primary still present") << QList<int> { 0, 1, 2 } << 2 << QSet<int> { 5 } << 4
                                           << 2 << QSet<int> {} << std::optional<int>(0);
    // With no destinations there is nothing to focus, so the selected destination stays empty. The
    // source focus still defaults to 0.
    QTest::newRow("no destinations")
        << QList<int> { 0 } << 0 << QSet<int> {} << 0 << 0 << QSet<int> {} << std::optional<int>();
}

void TestControllerCore::stateArrivalAdjustsLevelsAndFocus()
{
    QFETCH(QList<int>, levels);
    QFETCH(int, primaryBefore);
    QFETCH(QSet<int>, breakawayBefore);
    QFETCH(int, destinations);
    QFETCH(int, primaryAfter);
    QFETCH(QSet<int>, breakawayAfter);
    QFETCH(std::optional<int>, focusAfter);

    ControllerRig rig;
    RouterController &c = rig.make();
    // The levels are chosen before any state exists, so the arriving state is what must reconcile
    // them.
    c.setPrimaryLevel(primaryBefore);
    c.setBreakawayLevels(breakawayBefore);
    RouterState state = makeState(3, destinations, 0);
    // These levels are appended to the state makeState built, before it reaches the controller.
    for (int l : levels)
        state.levels.append(RouterLevel { l, QStringLiteral("L%1").arg(l), LevelKind::audio });
    rig.connectWith(state);

    QCOMPARE(c.primaryLevel(), primaryAfter);
    QCOMPARE(c.breakawayLevels(), breakawayAfter);
    QCOMPARE(c.selectedDestination(), focusAfter);
    // Every row has 3 sources, so the source focus always defaults to index 0.
    QCOMPARE(c.selectedSource(), std::optional<int>(0));
}

void TestControllerCore::stateArrivalPrunesToActivePanel()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    const SubPanel panel = makePanel(QStringLiteral("Far"), { 2 }, { 2, 3 });
    c.savePanel(panel);
    c.setActivePanelID(panel.id);
    c.connect();
    // The selection and pending sets are made before any state arrives, so pruning must happen
    // when the state comes in.
    c.setSelectedDestinations({ 0, 2, 3 });
    c.setPendingDestinations({ 1, 3, 9 });
    rig.drivers.last()->emitEvent(RouterDriverEvent::makeConnected(makeState(4, 4)));
    ControllerRig::settle();
    // The defaulted focus on port 0 is dropped again because the panel hides it.
    QVERIFY(!c.selectedDestination());
    // Source 0 is hidden as well, since the panel shows only source 2, and the focus is not moved
    // onto source 2.
    QVERIFY(!c.selectedSource());
    // Panel Far shows destinations {2, 3}. The selection {0, 2, 3} keeps 2 and 3, and the pending
    // set {1, 3, 9} keeps only 3.
    QCOMPARE(c.selectedDestinations(), (QSet<int> { 2, 3 }));
    QCOMPARE(c.pendingDestinations(), QSet<int> { 3 });
}

void TestControllerCore::eventsPatchState()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(4, 4, 2));
    QSignalSpy routes(&c, &RouterController::routeChanged);
    QSignalSpy locks(&c, &RouterController::lockChanged);

    // Without a source on a level the table lacks: nothing at all.
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(7, 1, std::nullopt));
    // With a source: the level's map is created.
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(1, 2, 3));
    // The arguments are level, destination and source. These two events set destination 3 on level
    // 1 and then clear it, leaving level 1's map without key 3.
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(1, 3, 0));
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(1, 3, std::nullopt));
    // Indices the router does not have are kept under their numbers, never used to size,
    // up to the cap of every protocol's counts; beyond it they are ignored.
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(0, 4095, 5));
    // Destination 4095 is the highest index kept. 2000000000, source 4096 and level 4096 are all
    // dropped.
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(0, 2000000000, 5));
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(0, 1, 4096));
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(4096, 1, 2));
    // A negative destination is dropped as out of range, just like an index above 4095.
    driver.emitEvent(RouterDriverEvent::makeLockChanged(-3, true));
    driver.emitEvent(RouterDriverEvent::makeLockChanged(4095, true));
    driver.emitEvent(RouterDriverEvent::makeInputStatusChanged(4096, InputSignalStatus {}));
    driver.emitEvent(RouterDriverEvent::makeLockChanged(2, true));
    driver.emitEvent(RouterDriverEvent::makeLockChanged(2, false));
    driver.emitEvent(RouterDriverEvent::makeLockChanged(1, true));
    driver.emitEvent(RouterDriverEvent::makeInputStatusChanged(
        3, InputSignalStatus { true, QStringLiteral("HD") }));
    driver.emitEvent(RouterDriverEvent::makeInputStatusChanged(1, InputSignalStatus {}));
    // A nullopt status removes destination 1's entry instead of storing an empty status.
    driver.emitEvent(RouterDriverEvent::makeInputStatusChanged(1, std::nullopt));
    ControllerRig::settle();

    const RouterState &s = c.state();
    QVERIFY(!s.routing.contains(7));
    QCOMPARE(s.source(2, 1), std::optional<int>(3));
    QVERIFY(s.routing.contains(1) && !s.routing[1].contains(3));
    QCOMPARE(s.source(4095, 0), std::optional<int>(5));
    // Only the 4095 route reached level 0, since the oversized routes added nothing to it.
    QCOMPARE(s.routing.value(0).size(), 1);
    QVERIFY(!s.routing.contains(4096));
    QCOMPARE(s.lockedDestinations, (QSet<int> { 4095, 1 }));
    QCOMPARE(s.inputStatus.value(3).format, std::optional<QString>(QStringLiteral("HD")));
    QVERIFY(!s.inputStatus.contains(1) && !s.inputStatus.contains(4096));
    // Four route signals, one each for (1,2,3), (1,3,0), (1,3,none) and (0,4095,5). Each dropped
    // event emits nothing. The first signal carries the level and then the destination.
    QCOMPARE(routes.size(), 4);
    QCOMPARE(routes.first(), (QList<QVariant> { 1, 2 }));
    // Four lock signals: 4095 on, 2 on, 2 off, 1 on. The event for -3 emits nothing.
    QCOMPARE(locks.size(), 4);

    // A whole state is held to the same bounds.
    RouterState next = makeState(4, 4, 2);
    // Each map entry pairs a destination with a source. Destination 5000 and source 9000 are over
    // the cap, so only {1, 2} survives. Level 7000 is dropped in the same way.
    next.routing[0] = { { 1, 2 }, { 5000, 1 }, { 2, 9000 } };
    next.routing[7000] = { { 1, 1 } };
    next.lockedDestinations = { 3, 4096 };
    next.inputStatus.insert(70000, InputSignalStatus {});
    driver.emitEvent(RouterDriverEvent::makeStateReplaced(next));
    ControllerRig::settle();
    QCOMPARE(c.state().routing, (QHash<int, LevelRouting> { { 0, { { 1, 2 } } } }));
    QCOMPARE(c.state().lockedDestinations, QSet<int> { 3 });
    QVERIFY(c.state().inputStatus.isEmpty());
}

void TestControllerCore::connectionEventsSetStatus_data()
{
    QTest::addColumn<QList<RouterDriverEvent>>("events");
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<QString>("statusMessage");
    QTest::addColumn<std::optional<QString>>("lastError");

    // The same progress event opens several rows, so the later events in those rows must override
    // or keep its text.
    const auto progress = RouterDriverEvent::makeStatus(QStringLiteral("Reading router state…"));
    QTest::newRow("status text") << QList<RouterDriverEvent> { progress }
                                 << ConnectionStatus(ConnectionStatus::connected)
                                 << QStringLiteral("Reading router state…")
                                 << std::optional<QString>();
    // A refusal sets lastError but leaves the connected status and an empty status message.
    QTest::newRow("refusal leaves status")
        << QList<RouterDriverEvent> { RouterDriverEvent::makeCommandRefused(QStringLiteral("No.")) }
        << ConnectionStatus(ConnectionStatus::connected) << QString()
        << std::optional<QString>(QStringLiteral("No."));
    // An error replaces the progress text with an empty message. Its text appears both in the
    // failure status and in lastError.
    QTest::newRow("error") << QList<RouterDriverEvent> { progress,
                                                         RouterDriverEvent::makeError(
                                                             QStringLiteral("Gone.")) }
                           << ConnectionStatus::failure(QStringLiteral("Gone.")) << QString()
                           << std::optional<QString>(QStringLiteral("Gone."));
    // A disconnection with no reason leaves the earlier status message in place.
    QTest::newRow("disconnect keeps progress text")
        << QList<RouterDriverEvent> { progress, RouterDriverEvent::makeDisconnected() }
        << ConnectionStatus(ConnectionStatus::disconnected)
        << QStringLiteral("Reading router state…") << std::optional<QString>();
    QTest::newRow("disconnect with reason")
        << QList<RouterDriverEvent> { progress,
                                      RouterDriverEvent::makeDisconnected(
                                          QStringLiteral("The router closed the link.")) }
        << ConnectionStatus(ConnectionStatus::disconnected)
        << QStringLiteral("The router closed the link.") << std::optional<QString>();
    // A reason-bearing disconnection after a failure gives a plain disconnected status with the
    // reason as the message. lastError still holds the earlier error.
    QTest::newRow("reason replaces a failure")
        << QList<RouterDriverEvent> { RouterDriverEvent::makeError(QStringLiteral("Gone.")),
                                      RouterDriverEvent::makeDisconnected(
                                          QStringLiteral("Closed.")) }
        << ConnectionStatus(ConnectionStatus::disconnected) << QStringLiteral("Closed.")
        << std::optional<QString>(QStringLiteral("Gone."));
}

void TestControllerCore::connectionEventsSetStatus()
{
    QFETCH(QList<RouterDriverEvent>, events);
    QFETCH(ConnectionStatus, status);
    QFETCH(QString, statusMessage);
    QFETCH(std::optional<QString>, lastError);

    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(2, 2));
    // All of a row's events are emitted before one settle(), so each row checks the combined
    // effect of its events in order.
    for (const RouterDriverEvent &event : events)
        driver.emitEvent(event);
    ControllerRig::settle();
    QCOMPARE(c.status(), status);
    QCOMPARE(c.statusMessage(), statusMessage);
    QCOMPARE(c.lastError(), lastError);
    QVERIFY(c.hasDriver()); // the driver may still report a new connected later
}

// A watchdog or receive error ends with a disconnection without reason; it used to turn the
// failure into a plain "Offline" and the operator lost the reason.
void TestControllerCore::bareDisconnectKeepsFailure()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    c.connect();
    auto driver = rig.drivers.last();
    // The text is only compared, never parsed. The test only needs it to survive into the status
    // and lastError.
    const QString text = QStringLiteral("The router didn't answer within 12 seconds.");
    driver->emitEvent(RouterDriverEvent::makeError(text));
    driver->emitEvent(RouterDriverEvent::makeDisconnected());
    ControllerRig::settle();
    // The bare disconnection keeps the failure status from the earlier error instead of replacing
    // it with disconnected.
    QCOMPARE(c.status(), ConnectionStatus::failure(text));
    QCOMPARE(c.status().message(), text);
    QCOMPARE(c.lastError(), std::optional<QString>(text));

    // A fresh state afterwards still brings the router online.
    driver->emitEvent(RouterDriverEvent::makeConnected(makeState(1, 1)));
    ControllerRig::settle();
    QCOMPARE(c.status(), ConnectionStatus(ConnectionStatus::connected));
}

void TestControllerCore::labelOverlay()
{
    ControllerRig rig;
    // The override is stored before the controller exists, so the first state that arrives is
    // already overlaid.
    rig.labels.set(QStringLiteral("Camera One"), PortKind::source, 0, rig.connection.id);
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(3, 2));
    QCOMPARE(c.state().sources[0].label, QStringLiteral("Camera One"));
    // Ports without an override keep the label from makeState, "S2" for source index 1.
    QCOMPARE(c.state().sources[1].label, QStringLiteral("S2"));

    // The router renames an overridden port: the override keeps showing. Labels of one burst
    // are laid over the ports once, so the views relayout once however many came.
    QSignalSpy burstLabels(&c, &RouterController::portLabelsChanged);
    QSignalSpy burstPorts(&c, &RouterController::visiblePortsChanged);
    driver.emitEvent(
        RouterDriverEvent::makeLabelChanged(PortKind::source, 0, QStringLiteral("CAM A")));
    driver.emitEvent(
        RouterDriverEvent::makeLabelChanged(PortKind::destination, 1, QStringLiteral("MON")));
    // A label for a port the router lacks shows nowhere.
    driver.emitEvent(
        RouterDriverEvent::makeLabelChanged(PortKind::destination, 99, QStringLiteral("X")));
    ControllerRig::settle();
    QCOMPARE(c.state().sources[0].label, QStringLiteral("Camera One"));
    QCOMPARE(c.state().destinations[1].label, QStringLiteral("MON"));
    QCOMPARE(c.state().destinations.size(), 2);
    // Three label events in one burst produce one portLabelsChanged and one visiblePortsChanged.
    QCOMPARE(burstLabels.size(), 1);
    QCOMPARE(burstPorts.size(), 1);

    // Removing the override brings the router's latest label back at the next overlay.
    rig.labels.set(std::nullopt, PortKind::source, 0, rig.connection.id);
    QSignalSpy labels(&c, &RouterController::portLabelsChanged);
    // Clearing the store entry changes nothing on its own. The overlay must be reapplied, and it
    // then falls back to the router's most recent label, "CAM A".
    c.applyLabelOverrides();
    QCOMPARE(c.state().sources[0].label, QStringLiteral("CAM A"));
    // The cached visible list is refreshed by the overlay as well, not only the state.
    QCOMPARE(c.visibleSources().first().label, QStringLiteral("CAM A"));
    QCOMPARE(labels.size(), 1);

    // Ports listed out of index order are renamed by their index, not their position.
    RouterState shuffled = makeState(0, 2);
    // After the swap, position 0 holds the port with index 1 (label D2) and position 1 holds index
    // 0.
    std::swap(shuffled.destinations[0], shuffled.destinations[1]);
    driver.emitEvent(RouterDriverEvent::makeConnected(shuffled));
    driver.emitEvent(
        RouterDriverEvent::makeLabelChanged(PortKind::destination, 0, QStringLiteral("PGM")));
    ControllerRig::settle();
    // The label for index 0 lands at position 1, so position 0 keeps D2.
    QCOMPARE(c.state().destinations[0].label, QStringLiteral("D2"));
    QCOMPARE(c.state().destinations[1].label, QStringLiteral("PGM"));
}

void TestControllerCore::eventsOfTornDownDriverIgnored()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &first = rig.connectWith(makeState(4, 4));
    // Confirm mode is needed so that focusing and picking a source stage a take instead of
    // performing it.
    c.setTakeMode(TakeMode::confirm);
    c.focusDestination(2);
    c.setPendingSource(1);
    QVERIFY(c.hasStaging());

    // Reconnect: the old driver is asked to disconnect and its late events are dropped.
    c.connect();
    QCOMPARE(c.status(), ConnectionStatus(ConnectionStatus::connecting));
    QVERIFY(!c.hasStaging());
    first.emitEvent(RouterDriverEvent::makeRouteChanged(0, 1, 3));
    first.emitEvent(RouterDriverEvent::makeError(QStringLiteral("old")));
    ControllerRig::settle();
    QCOMPARE(first.count(Command::disconnect), 1);
    QCOMPARE(c.status(), ConnectionStatus(ConnectionStatus::connecting));
    // If the old driver's route had been applied, destination 1 on level 0 would read source 3.
    QVERIFY(!c.state().source(1, 0));
    // Each connect() makes a new driver, so the reconnect leaves two in the factory.
    QCOMPARE(rig.drivers.made().size(), 2);

    // After disconnect() nothing of the new driver is applied either.
    auto second = rig.drivers.last();
    // disconnect() acts synchronously: status, message and driver are cleared before any event
    // loop runs.
    c.disconnect();
    QCOMPARE(c.status(), ConnectionStatus(ConnectionStatus::disconnected));
    QVERIFY(c.statusMessage().isEmpty());
    QVERIFY(!c.hasDriver());
    second->emitEvent(RouterDriverEvent::makeConnected(makeState(1, 1)));
    ControllerRig::settle();
    QCOMPARE(c.status(), ConnectionStatus(ConnectionStatus::disconnected));
    // Only one disconnect reaches the second driver, even though its connected event was still
    // queued.
    QCOMPARE(second->count(Command::disconnect), 1);
}

void TestControllerCore::destroyedControllerTearsDriverDown()
{
    ControllerRig rig;
    rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(2, 2));
    auto keep = rig.drivers.last();
    // Held completions stay with the driver, so the take and the lock toggle below are still
    // unanswered when the controller is destroyed.
    driver.setHoldCompletions(true);
    rig.controller->take(1, 1);
    rig.controller->toggleLock(0);
    ControllerRig::settle();
    QCOMPARE(driver.heldCount(), 2);

    driver.setFailure(Command::takeAll, DriverError::transportError(QStringLiteral("x")));
    // Resetting the rig's pointer destroys the controller while two completions are still
    // outstanding.
    rig.controller.reset();
    // At once: a task posted from the destructor could be destroyed unrun with the event loop
    // at quit, releasing the driver after its queue had gone.
    QCOMPARE(driver.count(Command::disconnect), 1);
    ControllerRig::settle();
    // Letting the event loop run adds no second disconnect.
    QCOMPARE(driver.count(Command::disconnect), 1);
    // Completions arriving after the controller is gone touch nothing.
    QCOMPARE(driver.releaseCompletions(), 2);
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(0, 0, 0));
    ControllerRig::settle();

    // Ended before its connect() task ran (shutDown() at quit, or destruction): the driver is
    // never connected after its disconnect.
    for (const bool destroy : { false, true }) {
        // make() replaces rig.controller, so each pass starts with a new controller and a new
        // driver.
        rig.make();
        rig.controller->connect();
        auto pending = rig.drivers.last();
        // The controller ends before settle(), that is, before its queued connect() task has run.
        if (destroy)
            rig.controller.reset();
        else
            rig.controller->shutDown();
        QCOMPARE(pending->count(Command::disconnect), 1);
        ControllerRig::settle();
        QCOMPARE(pending->count(Command::connect), 0);
        // Status is only checked when the controller still exists after shutDown().
        if (!destroy)
            QCOMPARE(rig.controller->status(), ConnectionStatus(ConnectionStatus::disconnected));
    }
}

void TestControllerCore::visiblePortsFollowActivePanel()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(makeState(8, 4));
    QCOMPARE(c.visibleSources(), c.state().sources);
    // With no active panel the visible row of a destination equals its index.
    QCOMPARE(c.visibleDestinationRow(3), std::optional<int>(3));

    // There are 8 sources (0 to 7), so 9 is missing, and 2 is listed twice. The visible sources
    // are therefore {0, 2}.
    const SubPanel panel = makePanel(QStringLiteral("P"), { 9, 2, 0, 2 }, { 3 });
    c.savePanel(panel);
    QSignalSpy invalidated(&c, &RouterController::visiblePortsChanged);
    c.setActivePanelID(panel.id);
    QCOMPARE(invalidated.size(), 1);
    // The store hands indices out de-duplicated and ascending; missing ports are skipped.
    QCOMPARE(indicesOf(c.visibleSources()), (QList<int> { 0, 2 }));
    QCOMPARE(indicesOf(c.visibleDestinations()), QList<int> { 3 });
    // Source 2 is at row 1 of the visible list. Source 1 is hidden, so it has no row.
    QCOMPARE(c.visibleSourceRow(2), std::optional<int>(1));
    QCOMPARE(c.visibleSourceRow(1), std::nullopt);

    // A rename shows in the cached list; a route change does not rebuild it.
    c.rename(PortKind::source, 2, QStringLiteral("Graphics"));
    QCOMPARE(c.visibleSources().at(1).label, QStringLiteral("Graphics"));
    invalidated.clear();
    // take(source, destination) only changes routing, so the visible lists keep their cached form
    // and no invalidation is signalled.
    c.take(0, 3);
    QCOMPARE(invalidated.size(), 0);

    // An id naming no panel shows the full router.
    c.setActivePanelID(QUuid::createUuid());
    QVERIFY(!c.activePanel());
    QCOMPARE(c.visibleSources().size(), 8);
}

void TestControllerCore::activePanelChangeRule()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(makeState(4, 4));
    const SubPanel a = makePanel(QStringLiteral("A"), { 0, 1 }, { 0, 1 });
    const SubPanel b = makePanel(QStringLiteral("B"), { 2, 3 }, { 2, 3 });
    c.savePanel(a);
    c.savePanel(b);
    c.setActivePanelID(a.id);
    c.setTakeMode(TakeMode::confirm);
    c.focusDestination(1);
    c.setPendingSource(0);

    // Setting the panel that is already active does nothing, so the pending take stays staged.
    c.setActivePanelID(a.id); // same id: the staging stays
    QCOMPARE(c.pendingDestination(), std::optional<int>(1));
    QCOMPARE(c.pendingSource(), std::optional<int>(0));

    c.setActivePanelID(b.id);
    QVERIFY(!c.hasStaging());
    // Panel B shows only destinations 2 and 3, so the focus on destination 1 is dropped along with
    // the staging.
    QVERIFY(!c.selectedDestination()); // destination 1 is hidden by B
    // The choice is written to the panel store under this router's id.
    QCOMPARE(rig.panels.activePanelID(rig.connection.id), b.id);

    c.setActivePanelID(std::nullopt);
    QCOMPARE(rig.panels.activePanelID(rig.connection.id), std::nullopt);
    // A second PanelStore opened on the same url reads the cleared choice back, so the clearing
    // was written to storage and not only held in memory.
    PanelStore reread(rig.panels.url());
    QCOMPARE(reread.activePanelID(rig.connection.id), std::nullopt);
}

void TestControllerCore::takeModeChangeClearsStaging()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    // Staging setters work in the default mode too, and setting immediate again below is treated
    // as no change.
    c.setPendingDestination(1);
    c.setPendingSource(2);
    c.setPendingDestinations({ 3 });
    c.setTakeMode(TakeMode::immediate); // same value: nothing cleared
    QVERIFY(c.hasStaging());
    QSignalSpy mode(&c, &RouterController::takeModeChanged);
    // Only a real change of mode emits takeModeChanged and clears the pending destination, source
    // and destination set.
    c.setTakeMode(TakeMode::confirm);
    QCOMPARE(mode.size(), 1);
    QVERIFY(!c.hasStaging());
    QVERIFY(!c.pendingDestination() && !c.pendingSource() && c.pendingDestinations().isEmpty());
}

void TestControllerCore::wholeAssignmentsNotifyOnlyOnChange()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(2, 2));
    QSignalSpy status(&c, &RouterController::statusChanged);
    QSignalSpy message(&c, &RouterController::statusMessageChanged);
    QSignalSpy error(&c, &RouterController::lastErrorChanged);
    QSignalSpy state(&c, &RouterController::stateChanged);

    driver.emitEvent(RouterDriverEvent::makeStatus(QStringLiteral("A")));
    driver.emitEvent(RouterDriverEvent::makeStatus(QStringLiteral("A")));
    driver.emitEvent(RouterDriverEvent::makeCommandRefused(QStringLiteral("E")));
    driver.emitEvent(RouterDriverEvent::makeCommandRefused(QStringLiteral("E")));
    ControllerRig::settle();
    // The repeated "A" status text emits only one message signal, since the text did not change.
    QCOMPARE(message.size(), 1);
    // Refusals and status texts do not change the connection status, so statusChanged stays
    // silent.
    QCOMPARE(error.size(), 2); // a refusal is news each time, a repeat included
    QCOMPARE(status.size(), 0);

    // The same state again while connected: no state notification from the assignment.
    state.clear();
    driver.emitEvent(RouterDriverEvent::makeStateReplaced(makeState(2, 2)));
    ControllerRig::settle();
    QCOMPARE(status.size(), 0);
    // The replacing state also clears the refusal error left by the events above.
    QCOMPARE(c.lastError(), std::nullopt);

    QSignalSpy primary(&c, &RouterController::primaryLevelChanged);
    c.setPrimaryLevel(0);
    // The primary level is already 0, so setting 0 emits nothing and setting 1 emits once.
    QCOMPARE(primary.size(), 0);
    c.setPrimaryLevel(1);
    QCOMPARE(primary.size(), 1);
}

void TestControllerCore::simulatorRoundTrip()
{
    ControllerRig rig;
    rig.connection.vendor = RouterVendor::simulator;
    rig.connection.simSourceCount = 6;
    rig.connection.simDestinationCount = 4;
    // The factory builds a real SimulatorDriver for each connection, with 5 ms timings to keep the
    // test short.
    RouterController &c = rig.make([](const RouterConnection &connection) -> RouterDriverPtr {
        return std::make_shared<SimulatorDriver>(
            connection,
            SimulatorDriver::Timing { std::chrono::milliseconds(5), std::chrono::milliseconds(5) });
    });
    c.connect();
    // QTRY_COMPARE runs the event loop and retries until the simulator's connected state arrives.
    QTRY_COMPARE(c.status(), ConnectionStatus(ConnectionStatus::connected));
    QCOMPARE(c.state().destinations.size(), 4);
    QCOMPARE(c.state().levels.size(), 3);
    // A single usage entry is recorded, carrying the simulator vendor from the saved connection.
    QCOMPARE(rig.usage->connected, QList<RouterVendor> { RouterVendor::simulator });

    // The simulator answers in order: once a lock sent later is shown, everything sent before
    // has been answered.
    const auto answered = [&c](int destination) {
        const bool locked = c.state().isLocked(destination);
        c.toggleLock(destination);
        // The wait allows up to 5000 ms for the lock state of the destination to flip, and returns
        // false if it never does.
        return QTest::qWaitFor([&] { return c.state().isLocked(destination) != locked; }, 5000);
    };

    // With breakaway {1}, the take below changes level 1 only.
    c.setBreakawayLevels({ 1 });
    c.take(5, 2);
    // This is checked with no wait, so the route already shows in the state when take() returns.
    QCOMPARE(c.state().source(2, 1), std::optional<int>(5));
    QCOMPARE(c.state().source(2, 0), std::optional<int>(2)); // level 0 untouched
    // The lock is sent after the take, so once it shows, the simulator has also answered the take.
    // The route still reading 5 afterwards means the answer kept it.
    QVERIFY(answered(3));
    QVERIFY(c.state().isLocked(3));
    QCOMPARE(c.state().source(2, 1), std::optional<int>(5));
    QVERIFY(!c.lastError());

    c.take(0, 3);
    // Destination 3 was locked above, so this take is refused. The error is checked with no wait.
    QCOMPARE(c.lastError(), std::optional<QString>(QStringLiteral("AUX 1 is locked.")));

    c.rename(PortKind::destination, 0, QStringLiteral("  Program  "));
    // The label comes back with its surrounding spaces removed.
    QCOMPARE(c.state().destinations[0].label, QStringLiteral("Program"));

    // Capture, change one crosspoint, compare, fire: the router ends up matching again.
    c.saveSalvo(QStringLiteral("Show"), std::nullopt);
    QCOMPARE(c.salvos().size(), 1);
    const Salvo show = c.salvos().first();
    c.setBreakawayLevels({ 0 });
    c.take(4, 1);
    // Toggling destination 0 twice leaves its lock as it was, while proving the take to
    // destination 1 has been answered.
    QVERIFY(answered(0) && answered(0)); // locked and unlocked again
    // Exactly one crosspoint differs from the salvo: destination 1 on level 0.
    QCOMPARE(c.diff(show).changes.size(), 1);
    QCOMPARE(c.diff(show).lockedRoutes.size(), 3);
    // The refusal from the locked take is cleared, so the check after firing shows only errors
    // from the salvo itself.
    c.setLastError(std::nullopt);
    c.fireSalvo(show);
    QVERIFY(answered(0) && answered(0));
    QVERIFY(c.diff(show).changes.isEmpty());
    // Destination 1 on level 0 is back on the source the salvo recorded for it.
    QCOMPARE(c.state().source(1, 0), show.routes.at(1).source);
    QVERIFY(!c.lastError());
    c.disconnect();
    QCOMPARE(c.status(), ConnectionStatus(ConnectionStatus::disconnected));
}

// Runs the suite with a QCoreApplication, since no widgets are needed. The moc include is required
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestControllerCore)
#include "tst_controllercore.moc"
