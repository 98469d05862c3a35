/*
 * Tests the Quartz router driver against a fake router over loopback TCP. Most tests build a Rig
 * pairing the fake with a driver, call connect, then take or takeAll, and compare the recorded
 * RouterDriverEvents with the lines the fake received. fast() shrinks the debounce and no-answer
 * windows to milliseconds, so `rig.passed` can wait past both before the events are counted.
 * Commands need a connected link, so each take test connects first and clears the recorder before
 * it.
 */
#include "Drivers/QuartzDriver.h"

#include "FakeQuartzRouter.h"
#include "LinkThread.h"
#include "SocketFaults.h"
#include "TestSupport.h"

#include <QtTest>

using namespace std::chrono_literals;
using TestSupport::run;
using Type = RouterDriverEvent::Type;

namespace {

// Rig passes port 0; tests that build the driver themselves pass the fake's own port.
RouterConnection router(quint16 port, int sources, int destinations)
{
    return TestSupport::loopbackRouter(QStringLiteral("Quartz Core"), RouterVendor::evertzQuartz,
                                       port, sources, destinations);
}

// Only the debounce and no-answer windows vary between tests; the inner pair is the same for all
// of them. The 5 s no-answer default keeps that check out of tests that don't probe it, e.g.
// fast(60ms, 80ms) makes the silent router fail after 80 ms.
QuartzDriver::Timing fast(std::chrono::milliseconds debounce = 60ms,
                          std::chrono::milliseconds noAnswer = 5000ms)
{
    return { { 5000ms, 50ms }, debounce, noAnswer };
}

// Sizes the fake and the driver's connection alike, sources × destinations, with fast() timing
// unless a test supplies its own.
struct Rig : Probed<TestSupport::DriverRig<FakeQuartzRouter, QuartzDriver>>
{
    Rig(int sources, int destinations, QuartzDriver::Timing timing = fast())
        : Probed(router(0, sources, destinations), timing)
    { }
};

// The start of every refusal text; refusalReasksTheDestination appends the destination it asks
// again.
const QString refused = QStringLiteral("The router refused the command.");

} // namespace

class TestQuartzDriver : public QObject
{
    Q_OBJECT

private slots:
    void connectAsksEveryDestination();
    void takeThroughFactory();
    void takesAfterConnected();
    void refusalReasksTheDestination();
    void failedSendReasksItsDestination();
    void otherLevelAnswersDoNotConnect();
    void commandsNeedAReadyLinkAndLockingIsRefused();
    void silentRouterReportsOnce();
    void linkEndCancelsTimers();
    void overlongLineIsDroppedNotFatal();
};

// Each destination is asked once, one-based on the wire: six destinations give .IV1 to .IV6. The
// route preset on index 4 shows up at index 4 in level 0 of the connected state.
void TestQuartzDriver::connectAsksEveryDestination()
{
    Rig rig(200, 6);
    rig.fake.setRoute(4, 130);
    QVERIFY(rig.connect());
    QCOMPARE(rig.recorder.events[1],
             RouterDriverEvent::makeStatus(QStringLiteral("Interrogating crosspoints…")));
    QCOMPARE(rig.fake.lines,
             (QList<QByteArray> { ".IV1", ".IV2", ".IV3", ".IV4", ".IV5", ".IV6" }));
    const RouterState &state = rig.recorder.events.last().state;
    QCOMPARE(state.model, QStringLiteral("Quartz 200×6"));
    QCOMPARE(state.routing.value(0).size(), 6);
    QCOMPARE(state.routing.value(0).value(4), 130);
}

void TestQuartzDriver::takeThroughFactory()
{
    FakeQuartzRouter fake(200, 8);
    // The factory picks the driver from the connection's vendor, so the cast checks that Quartz
    // maps to QuartzDriver.
    RouterDriverPtr driver = DriverFactory::makeDriver(router(fake.port(), 200, 8));
    QVERIFY(dynamic_cast<QuartzDriver *>(driver.get()));
    TestSupport::EventRecorder recorder;
    recorder.attach(driver);
    driver->connect();
    QVERIFY(QTest::qWaitFor([&] { return recorder.events.size() >= 2; }));
    QVERIFY(run([&](DriverCompletion done) {
                // Each entry is level, destination, source. {3, 4, 130} goes out as ".SV5,131":
                // destination and source plus one, level dropped.
                driver->takeAll({ { 3, 4, 130 }, { 0, 5, 0 } }, std::move(done));
            }).has_value());
    QTRY_COMPARE(fake.route(4), std::optional<int>(130));
    QTRY_COMPARE(fake.route(5), std::optional<int>(0));
    QVERIFY(fake.lines.contains(".SV5,131")); // the level is not sent
    driver->disconnect();
}

void TestQuartzDriver::takesAfterConnected()
{
    Rig rig(16, 16);
    QVERIFY(rig.connect());
    rig.recorder.events.clear();
    // take() is source, destination, level, while makeRouteChanged is level, destination, source.
    // So take(9, 3, 0) is reported as (0, 3, 9).
    QVERIFY(run([&](DriverCompletion d) { rig.driver->take(9, 3, 0, std::move(d)); }));
    QVERIFY(rig.waitFor(Type::routeChanged));
    QCOMPARE(rig.recorder.events, QList { RouterDriverEvent::makeRouteChanged(0, 3, 9) });
}

void TestQuartzDriver::refusalReasksTheDestination()
{
    Rig rig(16, 16);
    rig.fake.setRoute(2, 7);
    QVERIFY(rig.connect());
    rig.recorder.events.clear();
    rig.fake.lines.clear();
    // One refusal: the take of source 1 onto destination 2 goes out as ".SV3,2". After it is
    // refused, the driver asks ".IV3" and reports the source still held, 7.
    rig.fake.refuseNext = 1;
    QVERIFY(run([&](DriverCompletion d) { rig.driver->take(1, 2, 0, std::move(d)); }));
    QVERIFY(rig.waitFor(Type::routeChanged));
    QCOMPARE(rig.recorder.events,
             (QList { RouterDriverEvent::makeCommandRefused(
                          refused + QStringLiteral(" Out 3 shows what the router reports.")),
                      RouterDriverEvent::makeRouteChanged(0, 2, 7) }));
    QCOMPARE(rig.fake.lines, (QList<QByteArray> { ".SV3,2", ".IV3" }));
}

void TestQuartzDriver::failedSendReasksItsDestination()
{
    FaultySockets sockets;
    QuartzDriver::Timing timing = fast();
    timing.link.makeSocket = sockets.factory();
    Rig rig(16, 16, timing);
    rig.fake.setRoute(2, 7);
    QVERIFY(rig.connect());
    rig.recorder.events.clear();
    rig.fake.lines.clear();
    // Fails exactly one write of that line, so only the first take fails and the second, {0, 5,
    // 4}, still reaches the router.
    sockets.refuseWrites(1, ".SV3,2\r");
    QVERIFY(run([&](DriverCompletion d) {
        rig.driver->takeAll({ { 0, 2, 1 }, { 0, 5, 4 } }, std::move(d));
    }));
    QTRY_COMPARE(rig.count(Type::routeChanged), 2);
    // The refusal of that take, then its own destination asked again, whose answer is
    // reported although the driver held it.
    QCOMPARE(rig.recorder.events.first(),
             RouterDriverEvent::makeCommandRefused(
                 QStringLiteral("Couldn't send the command: Broken pipe")));
    QVERIFY(rig.recorder.events.contains(RouterDriverEvent::makeRouteChanged(0, 2, 7)));
    QVERIFY(rig.recorder.events.contains(RouterDriverEvent::makeRouteChanged(0, 5, 4)));
    // Only the failed take's destination is asked again: .IV3 once, and no .IV6 for the take that
    // went through.
    QCOMPARE(rig.fake.lines.count(".IV3"), 1);
    QVERIFY(!rig.fake.lines.contains(".IV6"));
    QVERIFY(!rig.fake.lines.contains(".SV3,2"));
}

void TestQuartzDriver::otherLevelAnswersDoNotConnect()
{
    // Answers for the audio level alone must not be taken for video routing.
    Rig rig(4, 4, fast(60ms, 150ms));
    // The fake answers only the audio level. Its four answers must neither connect the driver nor
    // raise the no-Quartz error.
    rig.fake.levels = "A";
    rig.driver->connect();
    QTRY_COMPARE(rig.fake.lines.size(), 4);
    // Past the no-answer check, and the debounce its answers would have started.
    QVERIFY(rig.passed(150ms + 60ms));
    QCOMPARE(rig.count(Type::connected), 0);
    QCOMPARE(rig.count(Type::error), 0); // it does speak Quartz
}

void TestQuartzDriver::commandsNeedAReadyLinkAndLockingIsRefused()
{
    FakeQuartzRouter fake(4, 4);
    auto driver = std::make_shared<QuartzDriver>(router(fake.port(), 4, 4), fast());
    // This driver is never connected, so the take fails as not connected. Locking and renaming are
    // refused as unsupported whatever the link state.
    QCOMPARE(run([&](DriverCompletion d) {
                 driver->takeAll({ { 0, 1, 1 } }, std::move(d));
             }),
             DriverResult(std::unexpected(DriverError::notConnectedError())));
    QCOMPARE(
        run([&](DriverCompletion d) { driver->setLock(0, 0, true, std::move(d)); }),
        DriverResult(std::unexpected(DriverError::unsupportedFeature(QStringLiteral("Locking")))));
    QCOMPARE(
        run([&](DriverCompletion d) {
            driver->setLabel(QStringLiteral("X"), 0, PortKind::destination, std::move(d));
        }),
        DriverResult(std::unexpected(DriverError::unsupportedFeature(QStringLiteral("Renaming")))));
    // The first to reach the router is a client that connects afterwards.
    QTcpSocket later;
    later.connectToHost(QHostAddress::LocalHost, fake.port());
    later.write(".IV1\r");
    QTRY_VERIFY(fake.lines.contains(".IV1"));
    // A count of one shows the driver opened no connection of its own before this client.
    QCOMPARE(fake.connections, 1);
}

void TestQuartzDriver::silentRouterReportsOnce()
{
    Rig rig(4, 4, fast(60ms, 80ms));
    // With no answers, the no-answer check ends the link. Waiting past it must still yield exactly
    // one error, followed by the disconnect.
    rig.fake.answerInterrogations = false;
    rig.driver->connect();
    QVERIFY(rig.waitFor(Type::disconnected));
    QVERIFY(rig.passed(80ms)); // past the no-answer check and the debounce
    QCOMPARE(rig.count(Type::error), 1);
    QCOMPARE(rig.recorder.events.mid(rig.recorder.events.size() - 2),
             (QList { RouterDriverEvent::makeError(QStringLiteral(
                          "The device answered TCP but spoke no Quartz — check the port and "
                          "matrix size.")),
                      // The link ends: what such a device sends is not read on for ever.
                      RouterDriverEvent::makeDisconnected() }));
}

void TestQuartzDriver::linkEndCancelsTimers()
{
    Rig rig(4, 4, fast(150ms, 200ms));
    rig.fake.answerInterrogations = false;
    rig.driver->connect();
    QTRY_COMPARE(rig.fake.lines.size(), 4);
    // The answer arms the debounce before the drop. Waiting 200 ms covers both timers, so any
    // connected or error event would have to come from a timer left running after the link ended.
    rig.fake.sendRaw(".AV1,1\r"); // arms the debounce, as it is read before the close
    rig.fake.dropClients();
    QVERIFY(rig.waitFor(Type::disconnected));
    QVERIFY(rig.passed(200ms)); // past the debounce and the no-answer check
    QCOMPARE(rig.count(Type::connected), 0);
    QCOMPARE(rig.count(Type::error), 0);
}

void TestQuartzDriver::overlongLineIsDroppedNotFatal()
{
    Rig rig(4, 4);
    QVERIFY(rig.connect());
    rig.recorder.events.clear();
    // The 100000-digit line exceeds the parser's line limit and is dropped. The following ".AV2,4"
    // still arrives as destination 1, source 3.
    rig.fake.sendRaw(".AV1," + QByteArray(100000, '9') + "\r.AV2,4\r");
    QVERIFY(rig.waitFor(Type::routeChanged));
    QCOMPARE(rig.recorder.events, QList { RouterDriverEvent::makeRouteChanged(0, 1, 3) });
}

QTEST_GUILESS_MAIN(TestQuartzDriver)
#include "tst_quartzdriver.moc"
