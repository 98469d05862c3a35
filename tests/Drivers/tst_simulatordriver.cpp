/*
 * Tests the simulator router driver and the factory that picks a driver by vendor. makeState is
 * checked as a pure function of the connection's sizes: it covers model text, labels, input
 * status, levels and default routing, and it bounds sizes below at 1 and above at maxPortCount.
 * The other tests run a driver with short timings, attach an EventRecorder, and send commands
 * through run(), whose result holds either success or a DriverError. Commands fail with
 * notConnected before the connect wait ends and after a disconnect.
 */
#include "Drivers/RouterDriver.h"
#include "Drivers/SimulatorDriver.h"

#include "TestSupport.h"

#include <QtTest>

using TestSupport::run;
using Recorder = TestSupport::EventRecorder;

namespace {

// Builds a simulator connection of the given size; its name becomes the state's deviceName.
RouterConnection simulator(int sources, int destinations)
{
    RouterConnection connection;
    connection.name = QStringLiteral("Demo Router");
    connection.vendor = RouterVendor::simulator;
    connection.simSourceCount = sources;
    connection.simDestinationCount = destinations;
    return connection;
}

// Short timings so that connects and takes finish quickly under QTRY.
SimulatorDriver::Timing fast()
{
    return {std::chrono::milliseconds(30), std::chrono::milliseconds(10)};
}

} // namespace

class TestSimulatorDriver : public QObject
{
    Q_OBJECT

private slots:
    void factoryPicksDriverByVendor();
    void stateFor16x16();
    void stateForDegenerateSizes();
    void hugeSizesAreBounded();
    void connectReportsStatusThenState();
    void commandsBeforeConnectedThrowNotConnected();
    void takeSkipsLockedDestinations();
    void labelAndLockRules();
    void disconnectEndsStream();
    void disconnectDuringConnectWaitEndsAttempt();
};

void TestSimulatorDriver::factoryPicksDriverByVendor()
{
    RouterConnection connection = simulator(4, 4);
    // The simulator vendor yields a SimulatorDriver; the two other vendors yield the same dynamic
    // type but separate objects.
    QVERIFY(dynamic_cast<SimulatorDriver *>(DriverFactory::makeDriver(connection).get()));
    connection.vendor = RouterVendor::rossUltrix;
    auto ultrix = DriverFactory::makeDriver(connection);
    connection.vendor = RouterVendor::genericSWP08;
    auto generic = DriverFactory::makeDriver(connection);
    QCOMPARE(typeid(*ultrix), typeid(*generic));
    QVERIFY(ultrix.get() != generic.get()); // every call builds a fresh driver
}

void TestSimulatorDriver::stateFor16x16()
{
    // The expected routing fits (destination + level) mod source count, for example destination 15
    // on level 2 gives 17 mod 16 = 1.
    const RouterState state = SimulatorDriver::makeState(simulator(16, 16));
    QCOMPARE(state.model, QStringLiteral("Virtual 16×16"));
    QCOMPARE(state.deviceName, QStringLiteral("Demo Router"));
    QCOMPARE(state.sources.size(), 16);
    QCOMPARE(state.sources[8].label, QStringLiteral("CAM 2"));
    QCOMPARE(state.sources[7].label, QStringLiteral("FEED 1"));
    QCOMPARE(state.destinations[15].label, QStringLiteral("OUT 2"));
    QCOMPARE(state.destinations[15].kind, PortKind::destination);
    // Input 4 has no signal and no format, while input 5 has a signal with a format string.
    QCOMPARE(state.inputStatus.value(4), (InputSignalStatus{false, std::nullopt}));
    QCOMPARE(state.inputStatus.value(5), (InputSignalStatus{true, QStringLiteral("1920x1080i59.94")}));
    QCOMPARE(state.levels.size(), 3);
    QCOMPARE(state.levels[2].name, QStringLiteral("Audio 2"));
    QCOMPARE(state.source(15, 2), std::optional<int>(1));
    QVERIFY(state.lockedDestinations.isEmpty());
}

void TestSimulatorDriver::stateForDegenerateSizes()
{
    // Zero sources and -3 destinations each become 1, which gives "Virtual 1×1" with every level
    // routed from source 0.
    const RouterState state = SimulatorDriver::makeState(simulator(0, -3));
    QCOMPARE(state.model, QStringLiteral("Virtual 1×1"));
    QCOMPARE(state.sources.size(), 1);
    QCOMPARE(state.sources[0].label, QStringLiteral("CAM 1"));
    QCOMPARE(state.destinations[0].label, QStringLiteral("MON 1"));
    for (int level = 0; level < 3; ++level)
        QCOMPARE(state.source(0, level), std::optional<int>(0));

    const RouterState small = SimulatorDriver::makeState(simulator(4, 6));
    QList<int> level0, level1;
    for (int d = 0; d < 6; ++d) {
        level0.append(*small.source(d, 0));
        level1.append(*small.source(d, 1));
    }
    // With 4 sources, destination 5 on level 1 gives (5 + 1) mod 4 = 2, which matches the sixth
    // entry of level1.
    QCOMPARE(level0, (QList<int>{0, 1, 2, 3, 0, 1}));
    QCOMPARE(level1, (QList<int>{1, 2, 3, 0, 1, 2}));
}

void TestSimulatorDriver::hugeSizesAreBounded()
{
    // Only the oversized dimension is bounded; the 5 destinations are kept.
    const RouterState state = SimulatorDriver::makeState(simulator(2'000'000'000, 5));
    QCOMPARE(state.sources.size(), SimulatorDriver::maxPortCount);
    QCOMPARE(state.destinations.size(), 5);
}

void TestSimulatorDriver::connectReportsStatusThenState()
{
    auto driver = std::make_shared<SimulatorDriver>(simulator(4, 4), fast());
    Recorder recorder;
    bool connectReturned = false;
    driver->connect([&] { connectReturned = true; });
    recorder.attach(driver); // events from before the reader attached are kept
    QTRY_VERIFY(connectReturned);
    // The two events are the status and then connected, carrying the same state that makeState
    // builds for this connection.
    QTRY_COMPARE(recorder.events.size(), 2);
    QCOMPARE(recorder.events[0], RouterDriverEvent::makeStatus(QStringLiteral("Starting simulator…")));
    QCOMPARE(recorder.events[1].type, RouterDriverEvent::connected);
    QCOMPARE(recorder.events[1].state, SimulatorDriver::makeState(simulator(4, 4)));
}

void TestSimulatorDriver::commandsBeforeConnectedThrowNotConnected()
{
    auto driver = DriverFactory::makeDriver(simulator(4, 4));
    // The factory's driver uses default timing, so the test is still inside the connect wait.
    driver->connect();
    // Still inside the 0.3 s connect wait.
    auto result = run([&](DriverCompletion done) { driver->takeAll({Route{0, 1, 2}}, done); });
    // Every command refused here completes with an error rather than a value.
    QVERIFY(!result.has_value());
    QCOMPARE(result.error().localizedDescription(), QStringLiteral("Not connected to the router."));
    result = run([&](DriverCompletion done) { driver->setLock(1, 0, true, done); });
    QCOMPARE(result.error().kind(), DriverError::notConnected);
    result = run([&](DriverCompletion done) { driver->setLabel("x", 0, PortKind::source, done); });
    QCOMPARE(result.error().kind(), DriverError::notConnected);
}

void TestSimulatorDriver::takeSkipsLockedDestinations()
{
    auto driver = std::make_shared<SimulatorDriver>(simulator(8, 8), fast());
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_VERIFY(driver->isConnected());
    // Locking 2 makes the take skip Route{0, 2, 5}: no event is reported for it, yet the take as a
    // whole succeeds.
    QVERIFY(run([&](DriverCompletion done) { driver->setLock(2, 0, true, done); }).has_value());
    const auto result = run([&](DriverCompletion done) {
        driver->takeAll({Route{0, 1, 5}, Route{0, 2, 5}, Route{1, 3, 6}, Route{9, 40, 70}}, done);
    });
    QVERIFY(result.has_value());
    // Six events: status, connected, the lock, and three of the four routes.
    QTRY_COMPARE(recorder.events.size(), 6);
    QCOMPARE(recorder.events[2], RouterDriverEvent::makeLockChanged(2, true));
    QCOMPARE(recorder.events[3], RouterDriverEvent::makeRouteChanged(0, 1, 5));
    QCOMPARE(recorder.events[4], RouterDriverEvent::makeRouteChanged(1, 3, 6));
    // No range check: an unknown level and out-of-range ports are applied and reported.
    QCOMPARE(recorder.events[5], RouterDriverEvent::makeRouteChanged(9, 40, 70));
}

void TestSimulatorDriver::labelAndLockRules()
{
    auto driver = std::make_shared<SimulatorDriver>(simulator(4, 4), fast());
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_VERIFY(driver->isConnected());
    // The label is kept as given, spaces included; the out-of-range indexes succeed without an
    // event, and unlocking a destination that was never locked still reports a change.
    QVERIFY(run([&](DriverCompletion done) { driver->setLabel(" Cam A ", 1, PortKind::source, done); })
                .has_value());
    // An index equal to the port count, or negative, is not a position: nothing happens.
    QVERIFY(run([&](DriverCompletion done) { driver->setLabel("x", 4, PortKind::destination, done); })
                .has_value());
    QVERIFY(run([&](DriverCompletion done) { driver->setLabel("x", -1, PortKind::source, done); })
                .has_value());
    QVERIFY(run([&](DriverCompletion done) { driver->setLock(3, 0, false, done); }).has_value());
    // Four events: status, connected, the label and the lock.
    QTRY_COMPARE(recorder.events.size(), 4);
    QCOMPARE(recorder.events[2],
             RouterDriverEvent::makeLabelChanged(PortKind::source, 1, QStringLiteral(" Cam A ")));
    QCOMPARE(recorder.events[3], RouterDriverEvent::makeLockChanged(3, false));
}

void TestSimulatorDriver::disconnectEndsStream()
{
    auto driver = std::make_shared<SimulatorDriver>(simulator(4, 4), fast());
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_VERIFY(driver->isConnected());
    driver->disconnect();
    driver->disconnect(); // a second call changes nothing visible
    QTRY_VERIFY(recorder.ended);
    QCOMPARE(recorder.types().last(), RouterDriverEvent::disconnected);
    // A disconnect asked for by the caller carries no reason.
    QCOMPARE(recorder.events.last().reason, std::nullopt);
    const int count = recorder.events.size();
    const auto result = run([&](DriverCompletion done) { driver->takeAll({Route{0, 0, 1}}, done); });
    QCOMPARE(result.error().kind(), DriverError::notConnected);
    // Past the delay after which a take that had been started would report.
    QVERIFY(TestSupport::uiTimerPassed(fast().takeDelay));
    QCOMPARE(recorder.events.size(), count);
}

void TestSimulatorDriver::disconnectDuringConnectWaitEndsAttempt()
{
    auto driver = std::make_shared<SimulatorDriver>(simulator(4, 4), fast());
    Recorder recorder;
    recorder.attach(driver);
    bool connectReturned = false;
    // Disconnecting inside the connect wait still lets the connect callback run, and the stream
    // ends with only status and disconnected, never connected.
    driver->connect([&] { connectReturned = true; });
    driver->disconnect();
    QTRY_VERIFY(connectReturned);
    QTRY_VERIFY(recorder.ended);
    QVERIFY(!driver->isConnected());
    QCOMPARE(recorder.types(),
             (QList<RouterDriverEvent::Type>{RouterDriverEvent::status, RouterDriverEvent::disconnected}));
    const auto result = run([&](DriverCompletion done) { driver->takeAll({Route{0, 0, 1}}, done); });
    QCOMPARE(result.error().kind(), DriverError::notConnected);
}

QTEST_GUILESS_MAIN(TestSimulatorDriver)
#include "tst_simulatordriver.moc"
