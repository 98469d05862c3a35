/*
 * Tests the SW-P-08 driver end to end against a fake router on loopback TCP, and reads the
 * driver's output only through the events it emits and the frames the fake records. Each test
 * builds a fake router and a driver, usually through Rig, which also brings an event recorder and
 * the link's thread. Most tests connect first, then clear the recorded events or messages so that
 * later assertions see only what the step under test caused. The tests cover interrogation on
 * connect, takes, refusals, failed writes, timer cancellation, malformed input and a missing host.
 */
#include "Drivers/SWP08Driver.h"

#include "Drivers/SWP08Parser.h"
#include "FakeSWP08Router.h"
#include "LinkThread.h"
#include "SocketFaults.h"
#include "TestSupport.h"

#include <QtTest>

using namespace std::chrono_literals;
using TestSupport::run;
using Type = RouterDriverEvent::Type;

namespace {

// Builds a loopback connection with the given matrix size; Rig passes port 0, while the tests that
// build their own fake pass the fake's port.
RouterConnection router(quint16 port, int sources, int destinations,
                        RouterVendor vendor = RouterVendor::rossUltrix)
{
    return TestSupport::loopbackRouter(QStringLiteral("Ultrix Main"), vendor, port, sources,
                                       destinations);
}

// The first braces fill the link part of the timing, whose socket factory one test replaces later.
// The 5000 ms no-answer default keeps that check out of the way, and tests that need it shorten
// it.
SWP08Driver::Timing fast(std::chrono::milliseconds debounce = 60ms,
                         std::chrono::milliseconds noAnswer = 5000ms)
{
    return { { 5000ms, 50ms }, debounce, noAnswer };
}

// Bundles the fake router, the driver and the recorder, and supplies the connect, waitFor, last,
// count and passed helpers used throughout.
struct Rig : Probed<TestSupport::DriverRig<FakeSWP08Router, SWP08Driver>>
{
    Rig(int sources, int destinations, SWP08Driver::Timing timing = fast())
        : Probed(router(0, sources, destinations), timing)
    { }
};

// The one error text a silent device should produce.
const QString noSwp08 = QStringLiteral(
    "The device answered TCP but spoke no SW-P-08 — check the port and matrix size.");

} // namespace

class TestSWP08Driver : public QObject
{
    Q_OBJECT

private slots:
    void connectInterrogatesEveryDestination();
    void takeThroughFactory_data();
    void takeThroughFactory();
    void takesAfterConnected();
    void unaddressableTakeSendsNothing();
    void refusedRouteIsReportedAndAskedAgain();
    void failedSendDropsItsConnectAndAsksAgain();
    void commandsNeedAReadyLink();
    void lockingAndRenamingAreRefused();
    void silentRouterReportsOnce();
    void linkEndCancelsTimers_data();
    void linkEndCancelsTimers();
    void malformedInputIsRefusedNotFatal();
    void noHostIsReported();
};

// With 8 sources and 12 destinations the driver must send exactly 12 interrogations, and the
// connected state must hold a source for every destination on level 0.
void TestSWP08Driver::connectInterrogatesEveryDestination()
{
    Rig rig(8, 12);
    rig.fake.setRoute(0, 11, 7);
    QVERIFY(rig.connect());
    const auto statuses = rig.recorder.events.first(2);
    QCOMPARE(statuses[0],
             RouterDriverEvent::makeStatus(
                 QStringLiteral("Connecting to 127.0.0.1:%1…").arg(rig.fake.port())));
    QCOMPARE(statuses[1],
             RouterDriverEvent::makeStatus(QStringLiteral("Interrogating crosspoints…")));
    const RouterState &state = rig.last(Type::connected)->state;
    QCOMPARE(state.model, QStringLiteral("SW-P-08 8×12"));
    QCOMPARE(state.routing.value(0).size(), 12);
    QCOMPARE(state.routing.value(0).value(11), 7);
    // Destination 9 was never set on the fake, so the fake answers it with source 1.
    QCOMPARE(state.routing.value(0).value(9), 1);
    QCOMPARE(rig.fake.messages.size(), 12);
    // The last interrogation: 01 is interrogate, then level 00, multiplier 00 and destination
    // 0x0b, which is 11.
    QCOMPARE(rig.fake.messages[11].toHex(), QByteArray("0100000b"));
    // Acknowledgements arrive asynchronously, so this waits rather than compares at once.
    QTRY_COMPARE(rig.fake.acksReceived, 12); // every tally acknowledged
    QCOMPARE(rig.count(Type::error), 0);
}

void TestSWP08Driver::takeThroughFactory_data()
{
    QTest::addColumn<RouterVendor>("vendor");
    QTest::newRow("rossUltrix") << RouterVendor(RouterVendor::rossUltrix);
    QTest::newRow("genericSWP08") << RouterVendor(RouterVendor::genericSWP08);
}

// Both vendors must come out of the factory as an SWP08Driver and route the same way.
void TestSWP08Driver::takeThroughFactory()
{
    QFETCH(RouterVendor, vendor);
    FakeSWP08Router fake(200, 16);
    RouterDriverPtr driver = DriverFactory::makeDriver(router(fake.port(), 200, 16, vendor));
    QVERIFY(dynamic_cast<SWP08Driver *>(driver.get()));
    TestSupport::EventRecorder recorder;
    recorder.attach(driver);
    driver->connect();
    // The link is usable as soon as it is ready; no need to wait for the debounce.
    QVERIFY(QTest::qWaitFor([&] { return recorder.events.size() >= 2; }));
    QCOMPARE(recorder.events[1].text, QStringLiteral("Interrogating crosspoints…"));
    const auto result = run([&](DriverCompletion done) {
        // Each entry is level, destination, source. Source 130 needs the multiplier byte, because
        // 130 / 128 = 1 and 130 % 128 = 2.
        driver->takeAll({ { 0, 5, 130 }, { 0, 6, 3 } }, std::move(done));
    });
    QVERIFY(result.has_value());
    QTRY_COMPARE(fake.route(0, 5), std::optional<int>(130));
    QTRY_COMPARE(fake.route(0, 6), std::optional<int>(3));
    // 02 connect, 00 level, 01 multiplier carrying the source's high part, 05 destination, 02
    // source remainder.
    QVERIFY(fake.messages.contains(QByteArray::fromHex("0200010502")));
    driver->disconnect();
}

void TestSWP08Driver::takesAfterConnected()
{
    Rig rig(16, 16);
    QVERIFY(rig.connect());
    rig.recorder.events.clear();
    QVERIFY(run([&](DriverCompletion done) {
                rig.driver->take(9, 3, 0, std::move(done));
            }).has_value());
    QVERIFY(rig.waitFor(Type::routeChanged));
    // take(9, 3, 0) is source 9 to destination 3 on level 0, so the event reads level 0,
    // destination 3, source 9.
    QCOMPARE(*rig.last(Type::routeChanged), RouterDriverEvent::makeRouteChanged(0, 3, 9));

    // A tally on another level arrives as its own level.
    rig.recorder.events.clear();
    rig.fake.sendTally(2, 3, 4);
    QVERIFY(rig.waitFor(Type::routeChanged));
    QCOMPARE(*rig.last(Type::routeChanged), RouterDriverEvent::makeRouteChanged(2, 3, 4));
    QCOMPARE(rig.count(Type::commandRefused), 0);
}

void TestSWP08Driver::unaddressableTakeSendsNothing()
{
    Rig rig(16, 16);
    QVERIFY(rig.connect());
    // Counts messages from here, so the interrogation frames are excluded.
    const int before = rig.fake.messages.size();
    const auto result = run([&](DriverCompletion done) {
        // Destination 1024 is beyond the ten-bit address range. The error names it 1-based as
        // 1025, and the third route is not sent either.
        rig.driver->takeAll({ { 0, 1, 1 }, { 0, 1024, 1 }, { 0, 2, 2 } }, std::move(done));
    });
    QCOMPARE(result,
             DriverResult(std::unexpected(
                 DriverError::unsupportedFeature(QStringLiteral("Destination 1025")))));
    // The first route only: a take sent afterwards is the next thing the router hears.
    QVERIFY(run([&](DriverCompletion done) { rig.driver->take(3, 3, 0, std::move(done)); }));
    QTRY_COMPARE(rig.fake.messages.size(), before + 2);
    QCOMPARE(rig.fake.messages.mid(before),
             (QList { QByteArray::fromHex("0200000101"), QByteArray::fromHex("0200000303") }));
    // Level 16 is out of range and is reported 1-based as Level 17.
    QCOMPARE(
        run([&](DriverCompletion done) { rig.driver->take(0, 0, 16, std::move(done)); }),
        DriverResult(std::unexpected(DriverError::unsupportedFeature(QStringLiteral("Level 17")))));
}

void TestSWP08Driver::refusedRouteIsReportedAndAskedAgain()
{
    Rig rig(16, 16);
    rig.fake.setRoute(0, 4, 1);
    QVERIFY(rig.connect());
    rig.recorder.events.clear();
    rig.fake.messages.clear();
    // The fake refuses its next command.
    rig.fake.nakNext = 1;
    QVERIFY(run([&](DriverCompletion done) {
                rig.driver->take(9, 4, 0, std::move(done));
            }).has_value());
    QVERIFY(rig.waitFor(Type::routeChanged));
    // Destination 4 is named Out 5. The driver then interrogates it and reports the answer, source
    // 1, even though it already held that value.
    QCOMPARE(rig.recorder.events,
             (QList { RouterDriverEvent::makeCommandRefused(QStringLiteral(
                          "The router refused the route (NAK). Out 5 shows what the router "
                          "reports.")),
                      // the real source, reported although the driver held it already
                      RouterDriverEvent::makeRouteChanged(0, 4, 1) }));
    // Only the refused connect and the follow-up interrogation of destination 4 reach the router.
    QCOMPARE(rig.fake.messages,
             (QList { QByteArray::fromHex("0200000409"), QByteArray::fromHex("01000004") }));
}

void TestSWP08Driver::failedSendDropsItsConnectAndAsksAgain()
{
    // Failures used to be counted and "the newest N takes" recovered later, so a take sent in
    // between was recovered instead of the failed one, whose entry stayed pending.
    FaultySockets sockets;
    SWP08Driver::Timing timing = fast();
    // Injects a socket whose writes can be made to fail on demand.
    timing.link.makeSocket = sockets.factory();
    Rig rig(16, 16, timing);
    rig.fake.setRoute(0, 4, 1);
    QVERIFY(rig.connect());
    // Waits until all 16 interrogation tallies are acknowledged, so the counts below start from a
    // settled link.
    QTRY_COMPARE(rig.fake.acksReceived, 16);
    rig.recorder.events.clear();
    rig.fake.messages.clear();
    // Fails exactly one write, the frame connecting source 9 to destination 4 on level 0.
    sockets.refuseWrites(1, SWP08Parser::frame(SWP08Parser::connectPayload(9, 4, 0)));
    QVERIFY(run([&](DriverCompletion done) {
                rig.driver->takeAll({ { 0, 4, 9 }, { 0, 6, 3 } }, std::move(done));
            }).has_value());
    QVERIFY(rig.waitFor(Type::routeChanged));
    QTRY_COMPARE(rig.count(Type::routeChanged), 2);
    QCOMPARE(sockets.refusedWrites(), 1);
    // The refusal, then destination 4 asked again (its answer reported although held).
    QCOMPARE(rig.recorder.events.first(),
             RouterDriverEvent::makeCommandRefused(
                 QStringLiteral("Couldn't send the command: Broken pipe")));
    QVERIFY(rig.recorder.events.contains(RouterDriverEvent::makeRouteChanged(0, 4, 1)));
    QVERIFY(rig.recorder.events.contains(RouterDriverEvent::makeRouteChanged(0, 6, 3)));
    // Destination 4 is re-interrogated exactly once, and its failed connect frame never arrived.
    QCOMPARE(rig.fake.messages.count(QByteArray::fromHex("01000004")), 1);
    QVERIFY(!rig.fake.messages.contains(QByteArray::fromHex("0200000409")));

    // Nothing of the failed take is left pending: the next refusal is matched to its own take.
    QTRY_COMPARE(rig.fake.acksReceived, 18);
    rig.recorder.events.clear();
    rig.fake.nakNext = 1;
    QVERIFY(run([&](DriverCompletion done) {
                // Destination 5 is named Out 6 in the refusal, which shows the refusal matched
                // this take.
                rig.driver->take(2, 5, 0, std::move(done));
            }).has_value());
    QVERIFY(rig.waitFor(Type::commandRefused));
    QCOMPARE(*rig.last(Type::commandRefused),
             RouterDriverEvent::makeCommandRefused(QStringLiteral(
                 "The router refused the route (NAK). Out 6 shows what the router reports.")));
}

// Without a connect, any non-empty command fails with notConnected, while an empty takeAll
// succeeds because there is nothing to send.
void TestSWP08Driver::commandsNeedAReadyLink()
{
    FakeSWP08Router fake(4, 4);
    auto driver = std::make_shared<SWP08Driver>(router(fake.port(), 4, 4), fast());
    const DriverResult notConnected = std::unexpected(DriverError::notConnectedError());
    QCOMPARE(run([&](DriverCompletion d) {
                 driver->takeAll({ { 0, 1, 1 } }, std::move(d));
             }),
             notConnected);
    QVERIFY(run([&](DriverCompletion d) { driver->takeAll({}, std::move(d)); }).has_value());

    // After the router closed the link.
    TestSupport::EventRecorder recorder;
    recorder.attach(driver);
    driver->connect();
    QVERIFY(QTest::qWaitFor([&] { return recorder.types().contains(Type::connected); }));
    fake.dropClients();
    QVERIFY(QTest::qWaitFor([&] { return recorder.types().contains(Type::disconnected); }));
    QCOMPARE(run([&](DriverCompletion d) { driver->take(1, 1, 0, std::move(d)); }), notConnected);
    driver->disconnect();
    // Four destinations means four interrogations. Nothing from the rejected commands reached the
    // router.
    QCOMPARE(fake.messages.size(), 4); // the interrogation only
}

void TestSWP08Driver::lockingAndRenamingAreRefused()
{
    Rig rig(4, 4);
    // Runs once before connecting and once after, because the refusal must not depend on link
    // state.
    for (bool online : { false, true }) {
        if (online)
            QVERIFY(rig.connect());
        QCOMPARE(run([&](DriverCompletion d) { rig.driver->setLock(1, 0, true, std::move(d)); })
                     .error()
                     .localizedDescription(),
                 QStringLiteral("Locking isn't supported by this router."));
        QCOMPARE(run([&](DriverCompletion d) {
                     rig.driver->setLabel(QStringLiteral("CAM 1"), 0, PortKind::source,
                                          std::move(d));
                 })
                     .error()
                     .localizedDescription(),
                 QStringLiteral("Renaming isn't supported by this router."));
    }
}

// A fake that neither acknowledges nor answers interrogations. The no-answer check fires after 80
// ms and must produce one error and one disconnect.
void TestSWP08Driver::silentRouterReportsOnce()
{
    Rig rig(4, 4, fast(60ms, 80ms));
    rig.fake.acknowledge = false;
    rig.fake.answerInterrogations = false;
    rig.driver->connect();
    QVERIFY(rig.waitFor(Type::disconnected));
    // Waits past both timers to prove neither reports a second time.
    QVERIFY(rig.passed(80ms)); // past the no-answer check and the debounce
    QCOMPARE(rig.count(Type::error), 1);
    QCOMPARE(rig.last(Type::error)->text, noSwp08);
    QCOMPARE(rig.count(Type::connected), 0);
    // The link ends: what such a device sends is not read on for ever.
    QCOMPARE(rig.count(Type::disconnected), 1);
}

void TestSWP08Driver::linkEndCancelsTimers_data()
{
    QTest::addColumn<bool>("routerCloses"); // else the operator disconnects
    QTest::newRow("router closes") << true;
    QTest::newRow("disconnect") << false;
}

// The fake never answers interrogations, so the state never completes. One tally arms the 150 ms
// debounce before the link ends by either route.
void TestSWP08Driver::linkEndCancelsTimers()
{
    // A late debounce used to report `connected` for a dead link, and the no-answer check an
    // error for a router that had merely gone away.
    QFETCH(bool, routerCloses);
    Rig rig(4, 4, fast(150ms, 200ms));
    rig.fake.answerInterrogations = false;
    rig.driver->connect();
    // Waits for the four interrogations so the link is known to be up before the tally.
    QTRY_COMPARE(rig.fake.messages.size(), 4);
    rig.fake.sendTally(0, 1, 1); // arms the debounce
    QTRY_COMPARE(rig.fake.acksReceived, 1);
    if (routerCloses) {
        rig.fake.dropClients();
        QVERIFY(rig.waitFor(Type::disconnected));
        QVERIFY(rig.passed(200ms)); // past the debounce and the no-answer check
        QVERIFY(!rig.thread.ended()); // on a thread where they could still have run
    } else {
        rig.driver->disconnect();
        QTRY_VERIFY(rig.thread.ended()); // its timers end with the link's thread
    }
    // Neither the debounce nor the 200 ms no-answer check may report after the link has gone.
    QCOMPARE(rig.count(Type::connected), 0);
    QCOMPARE(rig.count(Type::error), 0);
    if (routerCloses)
        QCOMPARE(rig.recorder.events.last(), RouterDriverEvent::makeDisconnected());
}

void TestSWP08Driver::malformedInputIsRefusedNotFatal()
{
    Rig rig(4, 4);
    QVERIFY(rig.connect());
    rig.recorder.events.clear();
    QByteArray bad = FakeSWP08Router::tally(0, 1, 2);
    // A frame ends with its checksum and the two-byte tail, so the byte three from the end is the
    // checksum.
    bad[bad.size() - 3] = char(bad.at(bad.size() - 3) + 1); // break the checksum
    rig.fake.sendRaw(bad);
    // A head followed by 4000 bytes with no tail must be cut off at the frame limit and refused.
    rig.fake.sendRaw(QByteArray::fromHex("1002") + QByteArray(4000, 0x55)); // endless frame
    // Garbage outside any frame, a tail with no head, then an unknown escape: none of these may
    // produce a NAK.
    rig.fake.sendRaw(QByteArray(3000, char(0xAA)) + QByteArray::fromHex("1003 10ff"));
    rig.fake.sendTally(0, 1, 3);
    QVERIFY(rig.waitFor(Type::routeChanged));
    QCOMPARE(*rig.last(Type::routeChanged), RouterDriverEvent::makeRouteChanged(0, 1, 3));
    // Only the bad checksum and the oversized frame are refused, and the good tally after them
    // still gets through.
    QTRY_COMPARE(rig.fake.naksReceived, 2); // bad checksum, oversize frame
    QCOMPARE(rig.count(Type::error), 0);
    QCOMPARE(rig.count(Type::disconnected), 0);
}

void TestSWP08Driver::noHostIsReported()
{
    RouterConnection connection = router(2000, 4, 4);
    // An empty host must fail with one error event, before any socket is opened.
    connection.host.clear();
    auto driver = std::make_shared<SWP08Driver>(connection, fast());
    TestSupport::EventRecorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_COMPARE(recorder.events,
                 QList { RouterDriverEvent::makeError(
                     QStringLiteral("No address for this router. Edit it and set a host.")) });
    driver->disconnect();
}

// Runs the suite with a core application only, since no widgets are involved.
QTEST_GUILESS_MAIN(TestSWP08Driver)
#include "tst_swp08driver.moc"
