/*
 * Benchmarks the SWP08 and Quartz drivers against fake routers of 1,024 sources and 1,024
 * destinations. The two decode cases feed a prebuilt byte stream of 1,024 answers to a fresh
 * parser on each iteration. The connect cases run measureConnect, which times the span from the
 * driver's "Interrogating" status to its connected event and checks that all 1,024 routes arrived.
 * The slow variants make the fake answer 20 ms apart and allow 60 s instead of 10 s.
 */
#include "Drivers/QuartzDriver.h"
#include "Drivers/QuartzParser.h"
#include "Drivers/SWP08Driver.h"
#include "Drivers/SWP08Parser.h"

#include "FakeQuartzRouter.h"
#include "FakeSWP08Router.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

// Goals: decoding 1,024 tallies well under 1 ms; `connected` for 1,024 destinations on
// loopback within the 1.0 s debounce plus 50 ms, with the interrogation in batched writes; a
// router answering each question 20 ms after the one before shown whole at its first picture,
// within the debounce of its last answer (about 20.5 s + 1 s), not cut at the 10 s read limit.
namespace {

// Serves as the source and destination count of the simulated connection and of the fakes, and as
// the modulus of the generated source numbers.
constexpr int kPorts = 1024;

// Builds a loopback connection for `vendor`; the decode benches keep port 0 because they only hand
// it to a parser.
RouterConnection router(RouterVendor vendor, quint16 port = 0)
{
    RouterConnection connection;
    connection.name = QStringLiteral("Bench");
    connection.vendor = vendor;
    connection.host = QStringLiteral("127.0.0.1");
    connection.port = port;
    connection.simSourceCount = kPorts;
    connection.simDestinationCount = kPorts;
    return connection;
}

// Connects a driver with production timing to `fake` and spins a local event loop until the
// connected event or `timeoutMs`. The loop runs on the same thread as the fake, so the fake can
// answer only while the loop runs.
template<typename Driver, typename Fake>
void measureConnect(Fake &fake, RouterVendor vendor, int timeoutMs = 10000)
{
    typename Driver::Timing timing; // production debounce and checks
    auto driver = std::make_shared<Driver>(router(vendor, fake.port()), timing);
    QObject context;
    QEventLoop loop; // not qWaitFor: its sleeps would delay the fake, which shares this thread
    QElapsedTimer clock;
    qint64 readyAt = -1;
    qint64 connectedAt = -1;
    int routes = 0;
    qsizetype unread = 0;
    // `readyAt` keeps the time of the latest "Interrogating" status. The connected event records
    // its time and counts level 0's routes and unread entries, then ends the wait.
    driver->events()->read(&context, [&](const RouterDriverEvent &event) {
        if (event.type == RouterDriverEvent::status && event.text.startsWith(u"Interrogating"))
            readyAt = clock.elapsed();
        if (event.type == RouterDriverEvent::connected) {
            connectedAt = clock.elapsed();
            routes = int(event.state.routing.value(0).size());
            unread = event.state.unread.value(0).size();
            loop.quit();
        }
    });
    clock.start();
    driver->connect();
    // On timeout the loop quits with `connectedAt` still -1, so the QVERIFY below fails the case.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(connectedAt >= 0);
    // Example: connected 1,060 after ready with a debounce count of 1,000 gives a `beyond` of 60.
    const qint64 beyond = connectedAt - readyAt - qint64(timing.debounce.count());
    qInfo("link ready after %lld ms; connected %lld ms after ready, %lld ms beyond the "
          "debounce; the router saw %d reads; %d routes read, %lld not yet",
          readyAt, connectedAt - readyAt, beyond, fake.readChunks, routes, qint64(unread));
    QCOMPARE(routes, kPorts);
    driver->disconnect();
}

} // namespace

class BenchSWP08 : public QObject
{
    Q_OBJECT

private slots:
    void decode1024Tallies();
    void decode1024QuartzAnswers();
    void swp08TimeToConnected();
    void quartzTimeToConnected();
    void swp08SlowRouterTimeToWholePicture();
    void quartzSlowRouterTimeToWholePicture();
};

void BenchSWP08::decode1024Tallies()
{
    QByteArray wire;
    for (int d = 0; d < kPorts; ++d)
        wire.append(FakeSWP08Router::tally(0, d, (d * 7) % kPorts));
    int routes = 0;
    // The parser is rebuilt on every iteration so that no state carries over. Its callbacks count
    // events, drop writes and ignore timer requests. `routes` grows across iterations, so only a
    // nonzero count is checked.
    QBENCHMARK
    {
        SWP08Parser parser(router(RouterVendor::rossUltrix),
                           { [&](const RouterDriverEvent &) { ++routes; },
                             [](const QByteArray &) {},
                             [](SWP08Parser::Timer) {
                             } });
        parser.ingest(wire);
        parser.finalize();
    }
    QVERIFY(routes > 0);
}

void BenchSWP08::decode1024QuartzAnswers()
{
    QByteArray wire;
    // Quartz numbering here starts at 1: destination 1,024 gets (7,168 mod 1,024) + 1 = 1.
    for (int d = 1; d <= kPorts; ++d)
        wire.append(".AV" + QByteArray::number(d) + ',' + QByteArray::number((d * 7) % kPorts + 1)
                    + "\r\n");
    int routes = 0;
    QBENCHMARK
    {
        QuartzParser parser(router(RouterVendor::evertzQuartz),
                            { [&](const RouterDriverEvent &) { ++routes; },
                              [](const QByteArray &) {},
                              [](QuartzParser::Timer) {
                              } });
        parser.ingest(wire);
        parser.finalize();
    }
    QVERIFY(routes > 0);
}

void BenchSWP08::swp08TimeToConnected()
{
    FakeSWP08Router fake(kPorts, kPorts);
    // Runs once: a single connect already takes longer than the debounce.
    QBENCHMARK_ONCE
    {
        measureConnect<SWP08Driver>(fake, RouterVendor::genericSWP08);
    }
}

void BenchSWP08::quartzTimeToConnected()
{
    FakeQuartzRouter fake(kPorts, kPorts);
    QBENCHMARK_ONCE
    {
        measureConnect<QuartzDriver>(fake, RouterVendor::evertzQuartz);
    }
}

void BenchSWP08::swp08SlowRouterTimeToWholePicture()
{
    FakeSWP08Router fake(kPorts, kPorts);
    // Each answer comes 20 ms after the one before, so 1,024 answers take about 20.5 s; the 60 s
    // limit leaves room for that.
    fake.misbehave(Misbehaviour::slow, std::chrono::milliseconds(20));
    QBENCHMARK_ONCE
    {
        measureConnect<SWP08Driver>(fake, RouterVendor::genericSWP08, 60000);
    }
}

void BenchSWP08::quartzSlowRouterTimeToWholePicture()
{
    FakeQuartzRouter fake(kPorts, kPorts);
    fake.misbehave(Misbehaviour::slow, std::chrono::milliseconds(20));
    QBENCHMARK_ONCE
    {
        measureConnect<QuartzDriver>(fake, RouterVendor::evertzQuartz, 60000);
    }
}

QTEST_GUILESS_MAIN(BenchSWP08)
#include "bench_swp08.moc"
