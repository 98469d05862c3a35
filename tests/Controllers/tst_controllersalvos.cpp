/*
 * Exercises how RouterController manages sub-panels and salvos against a ControllerRig, which
 * supplies a fake router driver, panel and salvo stores, and usage counters. Each test builds a
 * controller with rig.make(), connects it to a prepared RouterState and then drives it through its
 * public calls. Salvo routes are built as Route { level, destination, source }, and a salvo whose
 * panelID is empty covers the whole router. Calls that go through the driver, such as firing a
 * salvo or router events, are checked only after ControllerRig::settle(). matcherFollowsDiff also
 * cross-checks SalvoMatcher's incremental counts against the controller's full diff().
 */
#include "ControllerRig.h"
#include "Controllers/SalvoMatcher.h"
#include "Controllers/SalvoTracker.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QtTest>

using Command = FakeRouterDriver::Command;
using Pairs = QList<QPair<int, int>>;

namespace {

// Drops the sources so a test can compare which crosspoints a capture covered, and in what order,
// with one list literal.
Pairs levelDestinationPairs(const QList<Route> &routes)
{
    Pairs pairs;
    for (const Route &route : routes)
        pairs.append({ route.level, route.destination });
    return pairs;
}

// Leaves id and savedAt at the Salvo defaults, so tests that need them take them from the
// controller. The default empty panelID gives a full-router salvo.
Salvo makeSalvo(const QString &name, QList<Route> routes,
                std::optional<QUuid> panelID = std::nullopt)
{
    Salvo salvo;
    salvo.name = name;
    salvo.routes = std::move(routes);
    salvo.panelID = panelID;
    return salvo;
}

// Two levels, destinations 0…3: only destination 1 routed on level 0, 1 and 2 on level 1.
RouterState sparselyRouted()
{
    // Three crosspoints in all: level 0 destination 1 from source 3, level 1 destination 1 from
    // source 0, and level 1 destination 2 from source 2. A full capture of this state therefore
    // holds three routes.
    RouterState state = makeState(4, 4, 2);
    state.routing[0].insert(1, 3);
    state.routing[1].insert(1, 0);
    state.routing[1].insert(2, 2);
    return state;
}

} // namespace

// Qt Test runs each private slot as its own test case. A slot ending in _data supplies the rows
// for the slot of the same name without that suffix.
class TestControllerSalvos : public QObject
{
    Q_OBJECT

private slots:
    // Sub-panels
    void deletingActivePanel();
    void duplicateCopiesSalvos();
    // Each row gives the names of the panels already stored and the draft name expected next.
    void newPanelDraftNumbering_data();
    void newPanelDraftNumbering();
    void savingActivePanelDropsHiddenStaging();
    // Salvos
    void captureOrder();
    void emptyCaptureReported();
    void saveScopes();
    void updateRecapturesScope();
    void diffClassifies();
    void matcherFollowsDiff();
    void labelChangeFromRouter();
    void fireSendsApplicableRoutesInOneCall();
    void failedFireRestoresRouting();
    void failedFireOfRepeatedCrosspointRestoresOriginal();
    void fireWithNothingApplicable();
    void renameClashIgnoresOwnName();
    void listingAndStrip();
};

// Deleting the active panel must clear the active selection in the controller and in the panel
// store, and remove the panel's salvos, without touching the routing.
void TestControllerSalvos::deletingActivePanel()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(sparselyRouted());
    const SubPanel panel = makePanel(QStringLiteral("Cams"), { 0, 1 }, { 1, 2 });
    c.savePanel(panel);
    c.setActivePanelID(panel.id);
    // One salvo is scoped to the panel and one covers the whole router, so the delete can show
    // that only the scoped one goes.
    c.saveSalvo(QStringLiteral("Show"), panel.id);
    c.saveSalvo(QStringLiteral("Whole"), std::nullopt);
    QCOMPARE(c.salvoCount(panel), 1);
    QCOMPARE(c.visibleDestinations().size(), 2);
    const auto routing = c.state().routing;

    c.deletePanel(panel);
    QVERIFY(!c.activePanelID());
    QVERIFY(c.panels().isEmpty());
    // With no active panel left, all four destinations of the full router are visible again.
    QCOMPARE(c.visibleDestinations().size(), 4);
    QCOMPARE(rig.panels.activePanelID(rig.connection.id), std::nullopt);
    QCOMPARE(c.salvos().size(), 1);
    QCOMPARE(c.salvos().first().name, QStringLiteral("Whole"));
    // The scoped salvo is gone from the store as well, not just from the controller's list.
    QCOMPARE(rig.salvos.salvos(rig.connection.id).size(), 1);
    QCOMPARE(c.state().routing, routing); // routing untouched

    // A panel that is not stored still takes its salvos along.
    const SubPanel ghost = makePanel(QStringLiteral("Ghost"), {}, {});
    // Written straight into the store, so the controller never saved this salvo and the ghost
    // panel never existed in the panel store.
    rig.salvos.add(makeSalvo(QStringLiteral("Orphan"), { Route { 0, 1, 1 } }, ghost.id),
                   rig.connection.id);
    c.deletePanel(ghost);
    // The count stays at one, "Whole", so the orphan was removed by panel ID alone.
    QCOMPARE(c.salvos().size(), 1);
}

// Duplicating a panel copies its scoped salvos onto the new panel and leaves the original panel's
// salvos and the full-router salvo as they were.
void TestControllerSalvos::duplicateCopiesSalvos()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(sparselyRouted());
    const SubPanel panel = makePanel(QStringLiteral("Studio A"), { 0, 3 }, { 1, 2 });
    c.savePanel(panel);
    c.saveSalvo(QStringLiteral("Opening"), panel.id);
    c.saveSalvo(QStringLiteral("Close"), panel.id);
    c.saveSalvo(QStringLiteral("Full"), std::nullopt);

    // The copy takes the name with " Copy" appended and the same source and destination indices,
    // under a new id.
    c.duplicatePanel(panel);
    QCOMPARE(c.panels().size(), 2);
    const SubPanel copy = c.panels().last();
    QVERIFY(copy.id != panel.id);
    QCOMPARE(copy.name, QStringLiteral("Studio A Copy"));
    QCOMPARE(copy.sourceIndices, panel.sourceIndices);
    QCOMPARE(copy.destinationIndices, panel.destinationIndices);
    QVERIFY(!c.activePanelID()); // the copy is not made active

    // Three originals plus two copies. The copies come after all existing salvos, so index 3 is
    // the copy of "Opening" at index 0.
    QCOMPARE(c.salvos().size(), 5);
    QCOMPARE(c.salvoCount(copy), 2);
    QCOMPARE(c.salvoCount(panel), 2);
    const Salvo original = c.salvos().at(0);
    const Salvo duplicate = c.salvos().at(3);
    QCOMPARE(duplicate.name, QStringLiteral("Opening"));
    QCOMPARE(duplicate.panelID, copy.id);
    QCOMPARE(duplicate.routes, original.routes);
    // The copy keeps the original capture time but gets a new id.
    QCOMPARE(duplicate.savedAt, original.savedAt);
    QVERIFY(duplicate.id != original.id);
}

void TestControllerSalvos::newPanelDraftNumbering_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("draft");
    // With no stored panels the numbering starts at 1.
    QTest::newRow("none") << QStringList {} << QStringLiteral("Panel 1");
    // The match ignores case: "panel 3" counts as Panel 3, and the draft is one above the highest
    // number.
    QTest::newRow("Panel 2, panel 3")
        << QStringList { QStringLiteral("Panel 2"), QStringLiteral("panel 3") }
        << QStringLiteral("Panel 4");
    // "Cams" has no number and does not count. The draft still goes one above the highest number,
    // 3, rather than taking the unused "Panel 2".
    QTest::newRow("gap below count is not filled")
        << QStringList { QStringLiteral("Cams"), QStringLiteral("PANEL 3") }
        << QStringLiteral("Panel 4");
}

// newPanelDraft only proposes a panel, with the next numbered name and no indices. The last check
// shows it stores nothing.
void TestControllerSalvos::newPanelDraftNumbering()
{
    QFETCH(QStringList, names);
    QFETCH(QString, draft);
    ControllerRig rig;
    RouterController &c = rig.make();
    for (const QString &name : names)
        c.savePanel(makePanel(name, {}, {}));
    const SubPanel made = c.newPanelDraft();
    QCOMPARE(made.name, draft);
    QVERIFY(made.sourceIndices.isEmpty() && made.destinationIndices.isEmpty());
    QCOMPARE(c.panels().size(), names.size()); // nothing stored
}

// Re-saving the active panel resets all staged take state: the pending destinations and the
// selected destination.
void TestControllerSalvos::savingActivePanelDropsHiddenStaging()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(makeState(4, 6));
    SubPanel panel = makePanel(QStringLiteral("P"), { 0, 1 }, { 1, 2, 3 });
    c.savePanel(panel);
    c.setActivePanelID(panel.id);
    // Source-led direction with confirm take mode makes assignDestination stage destinations as
    // pending rather than take them at once.
    c.setDirection(RoutingDirection::sourceLed);
    c.setTakeMode(TakeMode::confirm);
    c.focusSource(1);
    c.assignDestination(2);
    c.assignDestination(3);
    c.setSelectedDestination(3);

    // Destination 3, pending and selected, drops out of the panel. Destination 2 stays visible but
    // is still unstaged afterwards.
    panel.destinationIndices = { 1, 2 };
    c.savePanel(panel);
    QCOMPARE(c.panels().first().destinationIndices, (QList<int> { 1, 2 }));
    QVERIFY(c.pendingDestinations().isEmpty());
    QVERIFY(!c.selectedDestination());
    QCOMPARE(indicesOf(c.visibleDestinations()), (QList<int> { 1, 2 }));

    // Saving another panel leaves the staging alone.
    c.assignDestination(2);
    // Only a save of the active panel resets staging. Saving any other panel keeps pending
    // destination 2.
    c.savePanel(makePanel(QStringLiteral("Other"), {}, {}));
    QCOMPARE(c.pendingDestinations(), QSet<int> { 2 });
}

// A full-router capture records every routed crosspoint, sorted by level and then destination,
// with the name trimmed and a save time set.
void TestControllerSalvos::captureOrder()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(sparselyRouted());
    c.saveSalvo(QStringLiteral("  All  "), std::nullopt);
    QCOMPARE(c.salvos().size(), 1);
    const Salvo salvo = c.salvos().first();
    QCOMPARE(salvo.name, QStringLiteral("All"));
    QCOMPARE(levelDestinationPairs(salvo.routes), (Pairs { { 0, 1 }, { 1, 1 }, { 1, 2 } }));
    QCOMPARE(salvo.routes.first().source, 3);
    QVERIFY(salvo.savedAt);
    QVERIFY(!salvo.panelID);

    // Same name and scope again: the store replaces the routes in place.
    c.take(0, 3);
    // Destination 0 was unrouted on both levels. Going from three captured routes to five means
    // this take added a crosspoint on each of the two levels, and the save updated the existing
    // salvo in place.
    c.saveSalvo(QStringLiteral("All"), std::nullopt);
    QCOMPARE(c.salvos().size(), 1);
    QCOMPARE(c.salvos().first().id, salvo.id);
    QCOMPARE(c.salvos().first().routes.size(), 5);
}

// An empty capture is reported through lastError and stores nothing, except for a blank name,
// which does nothing without an error.
void TestControllerSalvos::emptyCaptureReported()
{
    const QString panelText = QStringLiteral(
        "Nothing to capture — none of this panel's destinations exist on this router.");
    ControllerRig rig;
    RouterController &c = rig.make();
    // A full-router capture with nothing routed also gets the panel wording of the message.
    rig.connectWith(makeState(4, 4, 2)); // nothing routed
    c.saveSalvo(QStringLiteral("Empty"), std::nullopt);
    QCOMPARE(c.lastError(), std::optional<QString>(panelText));
    QVERIFY(c.salvos().isEmpty());

    c.setLastError(std::nullopt);
    // Clearing lastError first makes this check show that the blank name raised no error of its
    // own.
    c.saveSalvo(QStringLiteral("   "), std::nullopt); // blank name: silently nothing
    QVERIFY(!c.lastError());

    c.take(1, 1);
    const SubPanel far = makePanel(QStringLiteral("Far"), { 0 }, { 8, 9 });
    c.savePanel(far);
    // Destinations 8 and 9 lie beyond this router's four, so the panel's scope holds nothing even
    // though destination 1 is now routed.
    c.saveSalvo(QStringLiteral("Far"), far.id);
    QCOMPARE(c.lastError(), std::optional<QString>(panelText));
    QVERIFY(c.salvos().isEmpty());

    const Salvo stored = makeSalvo(QStringLiteral("Old"), { Route { 0, 9, 0 } }, far.id);
    rig.salvos.add(stored, rig.connection.id);
    // updateSalvo uses its own message, naming the salvo instead of the panel, when the recapture
    // finds none of the destinations.
    c.updateSalvo(stored);
    QCOMPARE(c.lastError(),
             std::optional<QString>(
                 QStringLiteral("Nothing to capture — none of this salvo's destinations exist "
                                "on this router.")));
}

// A panel ID that names no stored panel falls back to a full-router capture with panelID cleared.
// A real panel limits the capture to its destinations.
void TestControllerSalvos::saveScopes()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(sparselyRouted());
    c.saveSalvo(QStringLiteral("Loose"), QUuid::createUuid()); // names no panel
    QVERIFY(!c.salvos().first().panelID);
    QCOMPARE(c.salvos().first().routes.size(), 3);

    const SubPanel panel = makePanel(QStringLiteral("P"), {}, { 2, 1 });
    c.savePanel(panel);
    c.saveSalvo(QStringLiteral("Scoped"), panel.id);
    const Salvo scoped = c.salvos().last();
    QCOMPARE(scoped.panelID, panel.id);
    // The panel lists its destinations as 2 then 1, yet the routes still come out sorted by level
    // then destination. Level 0 destination 2 is unrouted, so it is left out.
    QCOMPARE(levelDestinationPairs(scoped.routes), (Pairs { { 0, 1 }, { 1, 1 }, { 1, 2 } }));
}

void TestControllerSalvos::updateRecapturesScope()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(sparselyRouted());
    const SubPanel panel = makePanel(QStringLiteral("P"), {}, { 2 });
    c.savePanel(panel);
    // Only level 1 destination 2 is routed within this panel, so the first capture holds one
    // route.
    c.saveSalvo(QStringLiteral("S"), panel.id);
    Salvo salvo = c.salvos().first();
    QCOMPARE(salvo.routes.size(), 1);

    // Its panel deleted elsewhere: the recapture covers the full router, panelID kept.
    rig.panels.remove(panel.id, rig.connection.id);
    // A fresh controller on the same stores sees the panel store without the deleted panel.
    RouterController &fresh = rig.make();
    rig.connectWith(sparselyRouted());
    // Without the panel, the recapture falls back to the full router's three routes, while id,
    // name and panelID carry over from the stored salvo.
    fresh.updateSalvo(salvo);
    const Salvo updated = fresh.salvos().first();
    QCOMPARE(updated.id, salvo.id);
    QCOMPARE(updated.name, salvo.name);
    QCOMPARE(updated.panelID, panel.id);
    QCOMPARE(updated.routes.size(), 3);
}

// diff() sorts each route: out of range when its level, destination or source is outside the
// router; locked when its destination is locked; otherwise matching or a change. Only matching and
// changed routes are applicable.
void TestControllerSalvos::diffClassifies()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(4, 4, 2);
    state.routing[0] = { { 0, 1 }, { 1, 2 }, { 2, 3 } };
    state.lockedDestinations = { 2 };
    rig.connectWith(state);

    const Salvo salvo = makeSalvo(QStringLiteral("Mix"),
                                  {
                                      Route { 0, 0, 1 }, // matches
                                      Route { 0, 1, 0 }, // change
                                      Route { 1, 3, 2 }, // no live source
                                      Route { 0, 2, 3 }, // locked, same
                                      Route { 1, 2, 1 }, // locked, differs
                                      Route { 5, 0, 0 }, // no level 5
                                      Route { 0, 4, 0 }, // dest too big
                                      Route { 0, 0, 4 }, // source too big
                                      Route { 0, -1, 0 },
                                  });
    const RouterController::SalvoDiff diff = c.diff(salvo);
    QCOMPARE(diff.alreadyMatching, 1);
    // A crosspoint with no live source counts as a change, like one routed from a different
    // source.
    QCOMPARE(diff.changes, (QList<Route> { Route { 0, 1, 0 }, Route { 1, 3, 2 } }));
    QCOMPARE(diff.lockedRoutes, (QList<Route> { Route { 0, 2, 3 }, Route { 1, 2, 1 } }));
    // Both routes onto the locked destination 2 are locked routes, but only level 1, where the
    // live source differs, adds to lockedDiffering.
    QCOMPARE(diff.lockedDiffering, 1);
    QCOMPARE(diff.outOfRange.size(), 4);
    QCOMPARE(diff.outOfRange.first(), (Route { 5, 0, 0 }));
    // Applicable routes keep the salvo's order and include the one already matching.
    QCOMPARE(c.applicableRoutes(salvo),
             (QList<Route> { Route { 0, 0, 1 }, Route { 0, 1, 0 }, Route { 1, 3, 2 } }));
}

void TestControllerSalvos::matcherFollowsDiff()
{
    // Router events change routes and locks at random; after each burst the matcher reports
    // every salvo whose counts moved, and every count is what diff() gives.
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(5, 5, 2));
    // A fixed seed makes every run replay the same salvos and events.
    QRandomGenerator random(7);
    QList<Salvo> salvos;
    for (int s = 0; s < 30; ++s) {
        QList<Route> routes;
        // bounded is exclusive at the top, so levels run from -1 to 2 and destinations and sources
        // from -1 to 5. Against a 5×5 two-level state, this mixes in routes out of range, empty
        // salvos and repeated crosspoints.
        for (int r = random.bounded(0, 6); r > 0; --r) // out of range and repeated ones too
            routes.append(
                Route { random.bounded(-1, 3), random.bounded(-1, 6), random.bounded(-1, 6) });
        salvos.append(makeSalvo(QString::number(s), routes));
    }
    QSet<quint64> crosspoints;
    QSet<int> locks;
    // Collects the crosspoint keys and locked destinations touched during one round. These are the
    // only hints the matcher gets about what changed.
    connect(&c, &RouterController::routeChanged, this, [&](int level, int destination) {
        crosspoints.insert(SalvoMatcher::crosspoint(level, destination));
    });
    connect(&c, &RouterController::lockChanged, this, [&](int d) { locks.insert(d); });
    SalvoMatcher matcher;
    matcher.reset(salvos, c.state());
    // Rebuilds the counts that matcher.counts(s) must equal from a full diff, as pending changes,
    // matching routes and locked differing routes.
    const auto countsOf = [&](int s) {
        const RouterController::SalvoDiff diff = c.diff(salvos.at(s));
        return SalvoMatcher::Counts { int(diff.changes.size()), diff.alreadyMatching,
                                      diff.lockedDiffering };
    };
    for (int round = 0; round < 60; ++round) {
        QList<SalvoMatcher::Counts> before;
        for (int s = 0; s < salvos.size(); ++s)
            before.append(countsOf(s));
        // Each round sends one to three events. About one in four changes a lock. The rest route
        // level 0 or 1, clearing the crosspoint about one time in three.
        for (int event = random.bounded(1, 4); event > 0; --event) {
            const int destination = random.bounded(0, 5);
            if (random.bounded(4) == 0)
                driver.emitEvent(
                    RouterDriverEvent::makeLockChanged(destination, random.bounded(2) == 0));
            else
                driver.emitEvent(RouterDriverEvent::makeRouteChanged(
                    random.bounded(0, 2), destination,
                    random.bounded(3) == 0 ? std::nullopt : std::optional(random.bounded(5))));
        }
        // Lets the queued driver events reach the controller so its state and signals are up to
        // date before checking.
        ControllerRig::settle();
        // std::exchange hands over the round's sets and empties them in the same step, so the next
        // round starts fresh.
        const QList<int> moved
            = matcher.changed(std::exchange(crosspoints, {}), std::exchange(locks, {}), c.state());
        for (int s = 0; s < salvos.size(); ++s) {
            QCOMPARE(matcher.counts(s), countsOf(s));
            // moved may list salvos whose counts did not change, but it must include every salvo
            // whose counts did.
            QVERIFY(before.at(s) == countsOf(s) || moved.contains(s));
        }
    }
}

// A router's label change had every salvo compared again (30 ms with 10,000 salvos).
void TestControllerSalvos::labelChangeFromRouter()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    FakeRouterDriver &driver = rig.connectWith(makeState(4, 4, 1));
    // The tracker emits compared with a flag as its second argument. The spy records one entry per
    // comparison.
    SalvoTracker tracker(c);
    QSignalSpy compared(&tracker, &SalvoTracker::compared);
    // Replacing the state changes the source count from 4 to 5. Queued with a route change before
    // one settle, the two make a single burst.
    driver.emitEvent(RouterDriverEvent::makeStateReplaced(makeState(5, 4, 1)));
    driver.emitEvent(RouterDriverEvent::makeRouteChanged(0, 1, 2));
    ControllerRig::settle();
    driver.emitEvent(RouterDriverEvent::makeLabelChanged(PortKind::source, 1, QStringLiteral("B")));
    ControllerRig::settle();
    // The new state, in one burst with a route, is compared whole; the label change is not.
    QCOMPARE(compared.size(), 2);
    // Argument 1 is the whole-comparison flag: true for the burst that replaced the state, false
    // for the later label change.
    QVERIFY(compared.first().at(1).toBool() && !compared.last().at(1).toBool());
}

void TestControllerSalvos::fireSendsApplicableRoutesInOneCall()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(4, 4, 2);
    // Destination 0 on level 0 already takes source 1, so the first salvo route matches and the
    // third is a change.
    state.routing[0] = { { 0, 1 } };
    FakeRouterDriver &driver = rig.connectWith(state);
    const Salvo salvo = makeSalvo(QStringLiteral("Two"),
                                  { Route { 0, 0, 1 }, Route { 5, 0, 0 }, Route { 0, 3, 2 } });
    c.fireSalvo(salvo);
    // The controller applies the routes to its own state at once, before the driver has answered.
    QCOMPARE(c.state().source(3, 0), std::optional<int>(2));
    ControllerRig::settle();
    QCOMPARE(driver.count(Command::takeAll), 1);
    // The driver gets a single takeAll with both applicable routes, the matching one included. The
    // level 5 route is left out.
    QCOMPARE(driver.calls(Command::takeAll).first().routes,
             (QList<Route> { Route { 0, 0, 1 }, Route { 0, 3, 2 } }));
    // A fire counts as one fire in the usage counters, not as takes.
    QCOMPARE(rig.usage->fires, 1);
    QCOMPARE(rig.usage->takes, 0);
    QVERIFY(!c.lastError());
}

void TestControllerSalvos::failedFireRestoresRouting()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(4, 4, 2);
    state.routing[0] = { { 0, 1 }, { 1, 1 } };
    FakeRouterDriver &driver = rig.connectWith(state);
    const auto before = c.state().routing;
    const DriverError error = DriverError::protocol(QStringLiteral("salvo refused"));
    // failNext makes only the next takeAll fail, so the fire itself is what gets refused.
    driver.failNext(Command::takeAll, error);

    c.fireSalvo(makeSalvo(QStringLiteral("F"), { Route { 0, 0, 3 }, Route { 1, 2, 3 } }));
    // The fire is applied at once, so the failure must undo a change the state already shows.
    QCOMPARE(c.state().source(2, 1), std::optional<int>(3));
    ControllerRig::settle();
    QCOMPARE(c.state().routing.value(0), before.value(0));
    QVERIFY(c.state().routing.value(1).isEmpty()); // entry removed, the level's map stays
    // The driver error's localized description becomes the controller's last error.
    QCOMPARE(c.lastError(), std::optional<QString>(error.localizedDescription()));
}

// A stored salvo may name one crosspoint twice; undoing in firing order used to leave the
// first route's source in place instead of the routing from before the fire.
void TestControllerSalvos::failedFireOfRepeatedCrosspointRestoresOriginal()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(4, 4, 1);
    state.routing[0] = { { 1, 0 } };
    FakeRouterDriver &driver = rig.connectWith(state);
    // setFailure makes every takeAll fail here, so both fires below are refused.
    driver.setFailure(Command::takeAll, DriverError::transportError(QStringLiteral("down")));

    // Both routes hit level 0 destination 1. The state shows the later one, source 3, until the
    // failure undoes the fire.
    c.fireSalvo(makeSalvo(QStringLiteral("Twice"), { Route { 0, 1, 2 }, Route { 0, 1, 3 } }));
    QCOMPARE(c.state().source(1, 0), std::optional<int>(3));
    ControllerRig::settle();
    // The undo restores source 0 from before the fire, not source 2 from the first route.
    QCOMPARE(c.state().source(1, 0), std::optional<int>(0));

    // Destination 2 starts unrouted. After the failed fire it must be unrouted again rather than
    // left on either route's source.
    c.fireSalvo(makeSalvo(QStringLiteral("Fresh"), { Route { 0, 2, 1 }, Route { 0, 2, 3 } }));
    ControllerRig::settle();
    QVERIFY(!c.state().source(2, 0));
}

// A fire with no applicable routes stops early: an error naming the salvo in quotes, no driver
// call and no fire counted.
void TestControllerSalvos::fireWithNothingApplicable()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    RouterState state = makeState(4, 4, 1);
    state.lockedDestinations = { 1 };
    FakeRouterDriver &driver = rig.connectWith(state);
    const Salvo salvo = makeSalvo(QStringLiteral("Locked"), { Route { 0, 1, 2 } });
    // The only route targets locked destination 1, so diff() lists it as locked and nothing is
    // applicable.
    QCOMPARE(c.diff(salvo).lockedRoutes.size(), 1);
    c.fireSalvo(salvo);
    ControllerRig::settle();
    QCOMPARE(c.lastError(),
             std::optional<QString>(
                 QStringLiteral("\"Locked\" has no routes that apply to this router.")));
    QCOMPARE(rig.usage->fires, 0);
    QCOMPARE(driver.count(Command::takeAll), 0);
}

// Renaming trims the new name and checks for clashes case-insensitively, only against salvos of
// the same scope. Blank names are refused.
void TestControllerSalvos::renameClashIgnoresOwnName()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(sparselyRouted());
    const SubPanel panel = makePanel(QStringLiteral("P"), {}, { 1 });
    c.savePanel(panel);
    c.saveSalvo(QStringLiteral("Morning"), std::nullopt);
    c.saveSalvo(QStringLiteral("Evening"), std::nullopt);
    c.saveSalvo(QStringLiteral("Night"), panel.id);
    // This copy keeps the name "Evening" even after the renames below change the stored salvo.
    const Salvo evening = c.salvos().at(1);

    // " MORNING " trims to a case variant of the full-router "Morning", so the rename is refused.
    QVERIFY(!c.renameSalvo(evening, QStringLiteral(" MORNING ")));
    QVERIFY(!c.renameSalvo(evening, QStringLiteral(" \n")));
    QVERIFY(c.renameSalvo(evening, QStringLiteral("night"))); // other scope: no clash
    // "NIGHT" differs only in case from the salvo's current name "night", and a salvo does not
    // clash with itself. The stored name keeps the new capitals.
    QVERIFY(c.renameSalvo(evening, QStringLiteral("NIGHT"))); // its own name, new case
    QCOMPARE(c.salvos().at(1).name, QStringLiteral("NIGHT"));
    // A second store opened on the same location reads the renamed salvo back, so the rename was
    // written out.
    SalvoStore reread(rig.salvos.url());
    QCOMPARE(reread.salvos(rig.connection.id).at(1).name, QStringLiteral("NIGHT"));

    c.deleteSalvo(evening);
    QCOMPARE(c.salvos().size(), 2);
}

// The strip of salvos shows only when a panel is active or a full-router salvo exists.
// visibleSalvos lists the salvos of the active scope.
void TestControllerSalvos::listingAndStrip()
{
    ControllerRig rig;
    RouterController &c = rig.make();
    rig.connectWith(sparselyRouted());
    const SubPanel panel = makePanel(QStringLiteral("P"), {}, { 1 });
    // Same destination as "P", but this panel never gets a salvo of its own.
    const SubPanel empty = makePanel(QStringLiteral("E"), {}, { 1 });
    c.savePanel(panel);
    c.savePanel(empty);
    QVERIFY(!c.showsSalvoStrip()); // full router, no salvos

    c.saveSalvo(QStringLiteral("Scoped"), panel.id);
    // A panel-scoped salvo alone does not show the strip while no panel is active.
    QVERIFY(!c.showsSalvoStrip());
    // The store takes a salvo whose panel ID matches no stored panel, so the controller lists it
    // among the full-router salvos.
    rig.salvos.add(makeSalvo(QStringLiteral("Stale"), { Route { 0, 1, 3 } }, QUuid::createUuid()),
                   rig.connection.id);
    c.saveSalvo(QStringLiteral("Whole"), std::nullopt);
    QCOMPARE(c.salvos().size(), 3);
    QCOMPARE(c.fullRouterSalvos().size(), 2); // "Stale" has lost its panel
    QCOMPARE(c.visibleSalvos().size(), 2);
    QVERIFY(c.showsSalvoStrip());

    // An active panel always shows the strip, even with no salvos of its own to show.
    c.setActivePanelID(empty.id);
    QVERIFY(c.visibleSalvos().isEmpty());
    QVERIFY(c.showsSalvoStrip());
    c.setActivePanelID(panel.id);
    QCOMPARE(c.visibleSalvos().size(), 1);
    QCOMPARE(c.visibleSalvos().first().name, QStringLiteral("Scoped"));
}

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TestControllerSalvos)
#include "tst_controllersalvos.moc"
