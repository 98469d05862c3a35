/*
 * Tests the Videohub router driver against a fake router on a local TCP port, checking the
 * driver's events and the text blocks the fake receives. Each test builds a driver through hub()
 * and makeDriver(), attaches an event recorder, calls connect() and waits for the connected state
 * before sending commands. The driver reports progress and results only through its events object,
 * and each command reports its own result through a completion that run() waits for. Timing comes
 * from fast(), which shortens the prelude quiet time to 80 ms; link threads and faulty socket
 * factories can be swapped in through timing.link.makeSocket.
 */
#include "Drivers/VideohubDriver.h"

#include "FakeVideohubRouter.h"
#include "LinkThread.h"
#include "SocketFaults.h"
#include "TestSupport.h"

#include <QTcpServer>
#include <QtTest>

using namespace std::chrono_literals;
using TestSupport::run;
using Recorder = TestSupport::EventRecorder;
using Event = RouterDriverEvent;
using Type = RouterDriverEvent::Type;

namespace {

// Builds a connection record for the Videohub vendor; callers pass port 0 with an empty host when
// the router should be reached some other way, or not at all.
RouterConnection hub(quint16 port, const QString &host = QStringLiteral("127.0.0.1"))
{
    RouterConnection connection;
    connection.name = QStringLiteral("Studio Videohub");
    connection.vendor = RouterVendor::blackmagicVideohub;
    connection.host = host;
    connection.port = port;
    return connection;
}

// Shortens the prelude quiet time to 80 ms so the tests that wait for it finish quickly;
// preludeWithoutEndFinalizesAfterQuietTime measures against this value.
VideohubTiming fast()
{
    VideohubTiming timing;
    timing.link = { 5000ms, 30ms };
    timing.preludeDebounce = 80ms;
    return timing;
}

// Returns a shared pointer because releasingTheDriverClosesTheLink watches its lifetime through a
// weak_ptr; an empty resolver is passed unless a test needs Bonjour lookups.
std::shared_ptr<VideohubDriver> makeDriver(const RouterConnection &connection,
                                           VideohubTiming timing = fast(),
                                           ServiceResolver resolver = {})
{
    return std::make_shared<VideohubDriver>(connection, timing, std::move(resolver));
}

// The one refusal every command gives while there is no link, compared whole against each
// command's result.
const DriverResult kNotConnected = std::unexpected(DriverError::notConnectedError());

// Returns the index of the first event of that type, or -1 when none was recorded.
qsizetype indexOfType(const QList<Event> &events, Type type)
{
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events[i].type == type)
            return i;
    }
    return -1;
}

} // namespace

// Each slot builds its own fake router and driver, so no state carries over between tests.
class TestVideohubDriver : public QObject
{
    Q_OBJECT

private slots:
    void factoryMakesVideohubDriver();
    void connectsReadsRoutesLocksAndRenames();
    void lockingNeedsALockTable();
    void commandsNeedTheLink();
    void nakRefusesAndResyncsOnce();
    void failedSendRefusesAndResyncs();
    void preludeWithoutEndFinalizesAfterQuietTime();
    void closeMidPreludeNeverConnects();
    void garbageAndFloods();
    void secondConnectAndDisconnect();
    void noAddressSentence();
    void releasingTheDriverClosesTheLink();
    void bonjourServiceEndpoint();
};

// The factory picks the driver type from the connection's vendor field; the cast proves it chose
// the Videohub driver.
void TestVideohubDriver::factoryMakesVideohubDriver()
{
    RouterConnection connection = hub(9990);
    auto driver = DriverFactory::makeDriver(connection);
    QVERIFY(dynamic_cast<VideohubDriver *>(driver.get()));
    QVERIFY(driver->events());
}

void TestVideohubDriver::connectsReadsRoutesLocksAndRenames()
{
    FakeVideohubRouter fake;
    fake.model().friendlyName = QStringLiteral("Rack 3");
    fake.model().locks = { { 2, 'L' }, { 4, 'O' } };
    fake.setChunkSize(97); // the dump arrives in odd pieces
    // Through the factory, with the real timer lengths: the end marker makes it quick.
    RouterDriverPtr driver = DriverFactory::makeDriver(hub(fake.port()));
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    // Reading the full state, including the end-of-prelude marker, must finish before any command
    // below is sent.
    QTRY_VERIFY(recorder.types().contains(Type::connected));

    const QString port = QString::number(fake.port());
    QCOMPARE(recorder.events.at(0),
             Event::makeStatus(QStringLiteral("Connecting to 127.0.0.1:%1…").arg(port)));
    QCOMPARE(recorder.events.at(1), Event::makeStatus(QStringLiteral("Reading router state…")));
    // Exactly three events: two status lines, then the connected event that carries the whole
    // state.
    QCOMPARE(recorder.events.size(), 3);
    const RouterState &state = recorder.events.at(2).state;
    QCOMPARE(state.deviceName, QStringLiteral("Rack 3"));
    QCOMPARE(state.model, QStringLiteral("Fake Videohub 12x12"));
    QCOMPARE(state.sources.size(), 12);
    QCOMPARE(state.destinations.at(0).label, QStringLiteral("Mon 1"));
    QCOMPARE(state.lockedDestinations, (QSet<int> { 2, 4 }));
    QCOMPARE(state.source(7, 0), std::optional<int>(7));
    // Clearing here means each check below counts only the events its own command caused.
    recorder.events.clear();

    // A take goes out as one block; the router's echo comes back as changes.
    QVERIFY(run([&](auto done) { driver->takeAll({ { 0, 3, 5 }, { 0, 4, 5 } }, done); }));
    // The driver emits no change of its own for the take; the two events are the router's echo.
    QTRY_COMPARE(recorder.events.size(), 2);
    QCOMPARE(fake.blocks().last(), QByteArray("VIDEO OUTPUT ROUTING:\n3 5\n4 5"));
    QCOMPARE(recorder.events,
             (QList<Event> { Event::makeRouteChanged(0, 3, 5), Event::makeRouteChanged(0, 4, 5) }));
    recorder.events.clear();

    // Unlocking an "L" destination forces it; locking always sends "O".
    QVERIFY(run([&](auto done) { driver->setLock(2, 0, false, done); }));
    QTRY_COMPARE(recorder.events.size(), 1);
    // Destination 2 was set to 'L' in the fake's model, so unlocking it sends 'F'; destination 4
    // held 'O' and below gets a plain 'U'.
    QCOMPARE(fake.blocks().last(), QByteArray("VIDEO OUTPUT LOCKS:\n2 F"));
    QCOMPARE(recorder.events.last(), Event::makeLockChanged(2, false));
    QVERIFY(run([&](auto done) { driver->setLock(4, 0, false, done); }));
    // Only the event count is checked for this unlock; the block sent is what matters.
    QTRY_COMPARE(recorder.events.size(), 2);
    QCOMPARE(fake.blocks().last(), QByteArray("VIDEO OUTPUT LOCKS:\n4 U"));
    // The second argument is 1 here against 0 above, and the block is still "7 O", so the block
    // carries no level.
    QVERIFY(run([&](auto done) { driver->setLock(7, 1, true, done); }));
    QTRY_COMPARE(recorder.events.size(), 3);
    QCOMPARE(fake.blocks().last(), QByteArray("VIDEO OUTPUT LOCKS:\n7 O"));
    QCOMPARE(recorder.events.last(), Event::makeLockChanged(7, true));
    recorder.events.clear();

    QVERIFY(run([&](auto done) {
        driver->setLabel(QStringLiteral("Line\r\nTwo"), 1, PortKind::source, done);
    }));
    QVERIFY(run([&](auto done) {
        driver->setLabel(QStringLiteral("Air"), 9, PortKind::destination, done);
    }));
    QTRY_COMPARE(recorder.events.size(), 2);
    // Each of the carriage return and the line feed becomes one space, so "Line\r\nTwo" goes out
    // as "Line  Two" with two spaces; each label block ends with a blank line.
    QVERIFY(fake.received().endsWith(QByteArray("INPUT LABELS:\n1 Line  Two\n\n"
                                                "OUTPUT LABELS:\n9 Air\n\n")));
    QCOMPARE(recorder.events,
             (QList<Event> {
                 Event::makeLabelChanged(PortKind::source, 1, QStringLiteral("Line  Two")),
                 Event::makeLabelChanged(PortKind::destination, 9, QStringLiteral("Air")) }));

    // The single take sends the same block as a one-route list.
    QVERIFY(run([&](auto done) { driver->take(1, 2, 0, done); }));
    QTRY_COMPARE(fake.blocks().last(), QByteArray("VIDEO OUTPUT ROUTING:\n2 1"));
    // Covers only the commands sent since the last clear, the labels and this single take.
    QVERIFY(!recorder.types().contains(Type::commandRefused));
    driver->disconnect();
}

void TestVideohubDriver::lockingNeedsALockTable()
{
    // The refusal names the feature; its description is checked below so the user-facing sentence
    // stays fixed.
    const DriverResult unsupported
        = std::unexpected(DriverError::unsupportedFeature(QStringLiteral("Locking")));
    FakeVideohubRouter fake;
    fake.model().sendLocks = false;
    auto driver = makeDriver(hub(fake.port()));
    // Before any lock table the refusal comes first, even without a link.
    QCOMPARE(run([&](auto done) { driver->setLock(0, 0, true, done); }), unsupported);
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_VERIFY(recorder.types().contains(Type::connected));
    // Still refused once connected, because the fake's prelude carried no lock table.
    QCOMPARE(run([&](auto done) { driver->setLock(0, 0, true, done); }), unsupported);
    QCOMPARE(unsupported.error().localizedDescription(),
             QStringLiteral("Locking isn't supported by this router."));
    // A take sent afterwards is the first thing the router hears.
    QVERIFY(run([&](auto done) { driver->takeAll({ { 0, 1, 1 } }, done); }));
    // The fake's only received block is the take, so the refused lock commands never reached the
    // wire.
    QTRY_COMPARE(fake.blocks(), QList<QByteArray> { "VIDEO OUTPUT ROUTING:\n1 1" });

    // Once the router has sent one, locking works.
    fake.sendToAll("VIDEO OUTPUT LOCKS:\n0 U\n\n");
    // A lock table arriving after the prelude is enough to turn locking on; its "0 U" line is
    // reported as a lock change.
    QTRY_VERIFY(recorder.types().contains(Type::lockChanged));
    QVERIFY(run([&](auto done) { driver->setLock(0, 0, true, done); }));
    // Two blocks now: the earlier take and this lock command.
    QTRY_COMPARE(fake.blocks().size(), 2);
    driver->disconnect();
}

void TestVideohubDriver::commandsNeedTheLink()
{
    FakeVideohubRouter fake;
    // The prelude override holds only a lock table, so the driver cannot finish reading the router
    // state and stays short of connected.
    fake.setPreludeOverride("VIDEO OUTPUT LOCKS:\n0 U\n\n");
    auto driver = makeDriver(hub(fake.port()));
    // Both commands fail before connect() with the shared not-connected result, and nothing is
    // sent.
    QCOMPARE(run([&](auto done) { driver->takeAll({ { 0, 1, 1 } }, done); }), kNotConnected);
    QCOMPARE(
        run([&](auto done) { driver->setLabel(QStringLiteral("x"), 0, PortKind::source, done); }),
        kNotConnected);
    QCOMPARE(kNotConnected.error().localizedDescription(),
             QStringLiteral("Not connected to the router."));

    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_COMPARE(fake.clientCount(), 1);
    // The two events at this point are the status lines; no connected event has come.
    QTRY_COMPARE(recorder.events.size(), 2);
    // The router closes right away: the lock table is still read, then the link ends.
    fake.sendToAll("VIDEO OUTPUT ROUTING:\n0 0\n\n");
    fake.closeClients();
    // No connected event appears between the status lines and the close; the first disconnected
    // gives the reason, the second carries none.
    QTRY_COMPARE(recorder.events.mid(2),
                 (QList<Event> {
                     Event::makeDisconnected(QStringLiteral("The router closed the connection.")),
                     Event::makeDisconnected() }));
    QCOMPARE(run([&](auto done) { driver->takeAll({ { 0, 1, 1 } }, done); }), kNotConnected);
    QCOMPARE(run([&](auto done) { driver->setLock(0, 0, true, done); }), kNotConnected);
    // None of the refused commands, before or after the link, reached the fake.
    QCOMPARE(fake.blocks().size(), 0);
}

void TestVideohubDriver::nakRefusesAndResyncsOnce()
{
    FakeVideohubRouter fake;
    auto driver = makeDriver(hub(fake.port()));
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_VERIFY(recorder.types().contains(Type::connected));
    recorder.events.clear();

    // From here the fake answers every block with NAK.
    fake.setReply(FakeVideohubRouter::Reply::nak);
    QVERIFY(run([&](auto done) { driver->takeAll({ { 0, 0, 3 } }, done); }));
    // The take is refused and put back, and its table asked for again: refused too, which
    // changes nothing more.
    QTRY_COMPARE(fake.blocks().size(), 2);
    // What the router sends next comes after its refusal of the question, and nothing the
    // driver made of that refusal comes in between.
    fake.sendToAll("VIDEO OUTPUT ROUTING:\n7 2\n\n");
    QTRY_COMPARE(recorder.events.size(), 3);
    // The refusal names destination 0 by its label, then route 0 returns to source 0 as the take
    // is put back, then the router's own 7 2 change.
    QCOMPARE(recorder.events,
             (QList<Event> { Event::makeCommandRefused(QStringLiteral(
                                 "The router refused the last command. Mon 1 shows what the "
                                 "router reports.")),
                             Event::makeRouteChanged(0, 0, 0), Event::makeRouteChanged(0, 7, 2) }));
    QCOMPARE(fake.blocks(),
             (QList<QByteArray> { "VIDEO OUTPUT ROUTING:\n0 3", "VIDEO OUTPUT ROUTING:" }));

    // A refusal of nothing we sent asks for both tables, at most once per 2 s.
    fake.setReply(FakeVideohubRouter::Reply::ack);
    // Two refusals arrive together while no command is waiting, but together they cause only one
    // request for the routing and lock tables.
    fake.sendToAll("NAK\n\nNAK\n\n");
    fake.sendToAll("VIDEO OUTPUT ROUTING:\n8 3\n\n");
    // Waiting for the 8 3 change makes sure both refusals were read before the next take is sent.
    QTRY_VERIFY(recorder.events.contains(Event::makeRouteChanged(0, 8, 3)));
    // Both refusals are read: a take sent now reaches the router after all they brought.
    QVERIFY(run([&](auto done) { driver->takeAll({ { 0, 9, 9 } }, done); }));
    // Five blocks: the two from the first part, the routing and lock questions caused by the
    // unprompted refusals, then the take.
    QTRY_COMPARE(fake.blocks().size(), 5);
    QCOMPARE(fake.blocks().mid(2),
             (QList<QByteArray> {
                 "VIDEO OUTPUT ROUTING:", "VIDEO OUTPUT LOCKS:", "VIDEO OUTPUT ROUTING:\n9 9" }));
    driver->disconnect();
}

void TestVideohubDriver::failedSendRefusesAndResyncs()
{
    FakeVideohubRouter fake;
    FaultySockets sockets;
    VideohubTiming timing = fast();
    timing.link.makeSocket = sockets.factory();
    auto driver = makeDriver(hub(fake.port()), timing);
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_VERIFY(recorder.types().contains(Type::connected));
    recorder.events.clear();
    // The fake socket fails the one write of exactly this block, so the take never reaches the
    // router.
    sockets.refuseWrites(1, "VIDEO OUTPUT ROUTING:\n3 5");
    QVERIFY(run([&](auto done) { driver->takeAll({ { 0, 3, 5 } }, done); }));
    // The refusal, then the tables asked for again; their answer corrects the take.
    QTRY_COMPARE(fake.blocks(),
                 (QList<QByteArray> { "VIDEO OUTPUT ROUTING:", "VIDEO OUTPUT LOCKS:" }));
    // The router still has source 3 on destination 3, so its answer moves the take's 3 ← 5 back to
    // 3 ← 3.
    QTRY_VERIFY(recorder.events.contains(Event::makeRouteChanged(0, 3, 3)));
    // The refusal comes first and quotes the socket's error text.
    QCOMPARE(recorder.events.first(),
             Event::makeCommandRefused(QStringLiteral("Couldn't send the command: Broken pipe")));
    driver->disconnect();
}

void TestVideohubDriver::preludeWithoutEndFinalizesAfterQuietTime()
{
    FakeVideohubRouter fake;
    // Without the end marker the driver can only finish the prelude after the quiet time.
    fake.model().sendEndPrelude = false;
    auto driver = makeDriver(hub(fake.port()));
    Recorder recorder;
    recorder.attach(driver);
    QElapsedTimer clock;
    clock.start();
    driver->connect();
    QTRY_COMPARE(recorder.events.size(), 2);
    QTRY_VERIFY(recorder.types().contains(Type::connected));
    // The check leaves 5 ms of room below the 80 ms quiet time set by fast().
    QVERIFY(clock.elapsed() >= 75);
    QCOMPARE(recorder.events.last().state.sources.size(), 12);
    // The connected event still comes third and carries the full 12 sources.
    QCOMPARE(recorder.events.size(), 3);
    driver->disconnect();
}

void TestVideohubDriver::closeMidPreludeNeverConnects()
{
    // The device and routing blocks made it, so a finalize is pending when the link ends.
    FakeVideohubRouter::Model model;
    model.sendEndPrelude = false;
    const QByteArray prelude = FakeVideohubRouter::preludeFor(model);
    FakeVideohubRouter fake(model);
    // The fake closes one byte before the end of the prelude, so the last block never completes.
    fake.setCloseAfter(prelude.size() - 1);
    LinkThread thread;
    VideohubTiming timing = fast();
    // The link runs on a separate thread from this factory, so its events cross threads to reach
    // the recorder.
    timing.link.makeSocket = thread.factory();
    auto driver = makeDriver(hub(fake.port()), timing);
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_VERIFY(recorder.types().contains(Type::disconnected));
    QVERIFY(thread.passed(timing.preludeDebounce, driver->events())); // past the quiet time
    // Used to report `connected` after the router had already gone.
    QCOMPARE(indexOfType(recorder.events, Type::connected), -1);
    // The last event is a plain disconnected, with no connected anywhere before it.
    QCOMPARE(recorder.events.last(), Event::makeDisconnected());
}

void TestVideohubDriver::garbageAndFloods()
{
    FakeVideohubRouter fake;
    auto driver = makeDriver(hub(fake.port()));
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_VERIFY(recorder.types().contains(Type::connected));
    recorder.events.clear();

    // The explicit length of 36 keeps the embedded zero byte; without a length the constructor
    // would stop at the first zero.
    QByteArray garbage("\x00\xff\xfe\n\nVIDEO OUTPUT ROUTING:\n\xc3\x28 1\n2 \xff\n\n", 36);
    fake.sendToAll(garbage);
    fake.sendToAll("VIDEO OUTPUT ROUTING:\n5 6\n\n");
    // The unreadable block gives no events at all; the valid routing after it still gives exactly
    // one change.
    QTRY_COMPARE(recorder.events, (QList<Event> { Event::makeRouteChanged(0, 5, 6) }));

    // An endless line: the link ends with a clear error instead of buffering forever.
    const QByteArray line = QByteArray(1023, 'z') + '\n';
    // 4200 lines of 1024 bytes make 4,300,800 bytes, more than the 4,194,304 of 4 MiB, none of
    // them ending a block.
    for (int i = 0; i < 4200; ++i)
        fake.sendToAll(line);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.types().contains(Type::disconnected), 10000);
    // Index 0 is the 5 6 route change from before, so the flood adds just the error and the
    // disconnect.
    QCOMPARE(recorder.events.mid(1),
             (QList<Event> { Event::makeError(QStringLiteral(
                                 "The router sent more than 4 MiB without ending a block.")),
                             Event::makeDisconnected() }));
    QCOMPARE(run([&](auto done) { driver->takeAll({ { 0, 1, 1 } }, done); }), kNotConnected);
}

void TestVideohubDriver::secondConnectAndDisconnect()
{
    FakeVideohubRouter fake;
    LinkThread thread;
    VideohubTiming timing = fast();
    timing.link.makeSocket = thread.factory();
    auto driver = makeDriver(hub(fake.port()), timing);
    Recorder recorder;
    recorder.attach(driver);
    // Calling connect() twice must still open only one socket and one accepted connection, and
    // give one set of three events.
    driver->connect();
    driver->connect();
    QTRY_VERIFY(recorder.types().contains(Type::connected));
    QVERIFY(thread.passed(0ms, driver->events()));
    QCOMPARE(thread.sockets(), 1);
    QCOMPARE(fake.acceptedCount(), 1);
    QCOMPARE(recorder.events.size(), 3);

    bool done = false;
    // The completion runs only after the link has closed, asynchronously.
    driver->disconnect([&] { done = true; });
    QVERIFY(!done); // completions never run inside the call
    QTRY_VERIFY(done && recorder.ended);
    // Sent after the disconnect; the event count stays at 3 because nothing reads the socket any
    // more.
    fake.sendToAll("VIDEO OUTPUT ROUTING:\n1 1\n\n");
    QVERIFY(thread.passed(0ms)); // the link's thread has ended: nobody reads it
    QCOMPARE(recorder.events.size(), 3);
    QTRY_COMPARE(fake.clientCount(), 0);
    driver->disconnect(); // again: nothing visible
    // The completion's parameter is named d because done is the bool declared above.
    QCOMPARE(run([&](auto d) { driver->takeAll({ { 0, 1, 1 } }, d); }), kNotConnected);
}

void TestVideohubDriver::noAddressSentence()
{
    // Port 0 and an empty host with no Bonjour name leave the driver nothing to connect to.
    auto driver = makeDriver(hub(0, QString()));
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    // A single error event, with no "Connecting to" status before it.
    QTRY_COMPARE(recorder.events.size(), 1);
    QCOMPARE(recorder.events.first(),
             Event::makeError(QStringLiteral("No address for this router. Edit it and set a host, "
                                             "or re-add it from discovery.")));
}

void TestVideohubDriver::releasingTheDriverClosesTheLink()
{
    FakeVideohubRouter fake;
    auto driver = makeDriver(hub(fake.port()));
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_VERIFY(recorder.types().contains(Type::connected));
    std::weak_ptr<VideohubDriver> weak = driver;
    driver.reset(); // dropped without disconnect()
    // The recorder holds no strong reference, so the reset destroys the driver.
    QVERIFY(weak.expired());
    QTRY_COMPARE(fake.clientCount(), 0);
    // Destroying the driver still ends the link on the fake's side and delivers a final
    // disconnected event.
    QTRY_COMPARE(recorder.events.last(), Event::makeDisconnected());
}

void TestVideohubDriver::bonjourServiceEndpoint()
{
    FakeVideohubRouter fake;
    const quint16 port = fake.port();
    RouterConnection connection = hub(0, QString());
    connection.bonjourName = QStringLiteral("Smart Videohub");
    connection.bonjourType = QStringLiteral("_blackmagic._tcp");
    // The resolver answers with the fake's address only for the "local." domain, so reaching
    // connected shows the driver asked for that domain.
    auto driver = makeDriver(connection, fast(), [port](const ServiceEndpoint &service, auto done) {
        if (service.domain == QStringLiteral("local."))
            done(HostPort { QStringLiteral("127.0.0.1"), port });
        else
            done(std::unexpected(QStringLiteral("wrong domain")));
    });
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    QTRY_VERIFY(recorder.types().contains(Type::connected));
    // Before the address is known, the status names the Bonjour service rather than a host and
    // port.
    QCOMPARE(recorder.events.first(),
             Event::makeStatus(QStringLiteral("Connecting to Smart Videohub via Bonjour…")));
    driver->disconnect();
}

QTEST_GUILESS_MAIN(TestVideohubDriver)
#include "tst_videohubdriver.moc"
