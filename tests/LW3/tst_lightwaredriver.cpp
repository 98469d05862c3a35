/*
 * Drives LightwareDriver against a FakeLW3Router on a loopback port and checks two things: the LW3
 * lines the fake logs, and the RouterDriverEvents a recorder captures. Most tests build a Rig,
 * connect and wait until the last status subscription shows the initial read is done. They then
 * issue a command through run() and poll with the QTRY_ macros until the expected lines or events
 * appear. Signed command lines are pulled out of the log by the '#' after a four-digit counter.
 * That lets tests check that signatures count up from 0001 and are used only by commands the
 * driver actually writes.
 */
#include "Drivers/LightwareDriver.h"

#include "FakeLW3Router.h"
#include "LinkThread.h"
#include "SocketFaults.h"
#include "TestSupport.h"

#include <QtTest>

using TestSupport::run;
using Recorder = TestSupport::EventRecorder;
using namespace std::chrono_literals;

namespace {

// Only port varies between tests; the host is loopback because the fake listens locally.
RouterConnection lightwareAt(quint16 port)
{
    RouterConnection connection;
    connection.name = QStringLiteral("Stage Matrix");
    connection.vendor = RouterVendor::lightware;
    connection.host = QStringLiteral("127.0.0.1");
    connection.port = port;
    return connection;
}

// Shrinks the link watchdog and the two parser timings so the tests finish in seconds.
LightwareDriver::Timing fast()
{
    LightwareDriver::Timing timing;
    timing.link.watchdog = 3000ms;
    timing.parser = { 20ms, 40ms };
    return timing;
}

// The fake listens before the driver is built, so router.port() is valid when the connection
// settings are made. With throughFactory set, DriverFactory builds the driver and the timing
// argument goes unused.
struct Rig
{
    FakeLW3Router router { 4, 4 };
    RouterDriverPtr driver;
    Recorder recorder;

    explicit Rig(bool throughFactory = false, LightwareDriver::Timing timing = fast())
    {
        router.listen();
        driver = throughFactory
            ? DriverFactory::makeDriver(lightwareAt(router.port()))
            : std::make_shared<LightwareDriver>(lightwareAt(router.port()), timing);
        recorder.attach(driver);
    }
    bool has(RouterDriverEvent::Type type) const { return recorder.types().contains(type); }
    bool connectAndWait()
    {
        driver->connect();
        // Gives up after 5000 ms, so a failed connect makes the QVERIFY fail instead of hanging
        // the test.
        return QTest::qWaitFor([this] { return has(RouterDriverEvent::connected); }, 5000);
    }
    // Status queries are sent by now too, so CHG lines follow every change.
    bool settle()
    {
        // I4 is the highest input of the 4x4 fake, so its OPEN marks the end of the subscriptions;
        // a rig of another size would need another port here.
        return QTest::qWaitFor(
            [this] { return router.log().contains("OPEN /MEDIA/PORTS/VIDEO/I4/STATUS"); }, 5000);
    }
    QStringList signedLines() const
    {
        QStringList lines;
        // Signed lines look like "0001#CALL ...": the '#' sits at index 4. Unsigned GET and OPEN
        // queries are dropped.
        for (const QString &line : router.log())
            if (line.size() > 4 && line[4] == QLatin1Char('#'))
                lines.append(line);
        return lines;
    }
};

} // namespace

// QtTest runs the private slots one after another in declaration order, each building its own
// router and driver.
class TestLightwareDriver : public QObject
{
    Q_OBJECT

private slots:
    void cleansNames_data();
    void cleansNames();
    void connectReadsTheRouter();
    void takeThroughFactorySignsEachRoute();
    void lockAndUnlockLines();
    void renameThroughFactoryUsesReportedPrefix();
    void refusedTakeIsReportedAndResynced();
    void failedSendIsReportedAndResynced();
    void commandsBeforeReadyConsumeNoSignature();
    void endlessLineEndsTheLink();
    void disconnectBeforeQuietReportsNothingMore();
};

void TestLightwareDriver::cleansNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cleaned");
    // A semicolon becomes a comma. Each CR and each LF becomes one space, so "\r\n" gives two
    // spaces. Surrounding spaces are kept.
    QTest::newRow("semicolon") << "A;B"
                               << "A,B";
    QTest::newRow("line breaks") << "A\r\nB\nC"
                                 << "A  B C";
    QTest::newRow("untrimmed") << " A "
                               << " A ";
}

void TestLightwareDriver::cleansNames()
{
    QFETCH(QString, name);
    QFETCH(QString, cleaned);
    QCOMPARE(LightwareDriver::cleanName(name), cleaned);
}

void TestLightwareDriver::connectReadsTheRouter()
{
    Rig rig;
    rig.router.locked.insert(2);
    QVERIFY(rig.connectAndWait());
    const QList<RouterDriverEvent> &events = rig.recorder.events;
    // The very first event is the connecting status, with the fake's port filled in.
    QCOMPARE(events.value(0),
             RouterDriverEvent::makeStatus(
                 QStringLiteral("Connecting to 127.0.0.1:%1…").arg(rig.router.port())));
    QVERIFY(events.contains(RouterDriverEvent::makeStatus("Reading router state…")));
    RouterState state;
    // The state is taken from the last connected event in the list.
    for (const auto &e : events)
        if (e.type == RouterDriverEvent::connected)
            state = e.state;
    QCOMPARE(state.model, QStringLiteral("MX2-8x8-HDMI20"));
    QCOMPARE(state.sources.size(), 4);
    QCOMPARE(state.destinations.value(3).label, QStringLiteral("Output 4"));
    // Routing level 0 pairs each output with the same-numbered input, as the fake starts out.
    QCOMPARE(state.routing.value(0), (LevelRouting { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 } }));
    QCOMPARE(state.lockedDestinations, QSet<int> { 2 });
    // The driver reads the product name, then names, then the crosspoint, before anything else.
    QCOMPARE(
        rig.router.log().mid(0, 3),
        (QStringList { "GET /.ProductName", "GET /MEDIA/NAMES/VIDEO.*", "GET /MEDIA/XP/VIDEO.*" }));
    QVERIFY(rig.settle());
    // Checked after settle so the status subscriptions are covered too.
    QVERIFY(rig.router.allLinesEndWithCrLf());
    rig.driver->disconnect();
}

void TestLightwareDriver::takeThroughFactorySignsEachRoute()
{
    Rig rig(true);
    QVERIFY(dynamic_cast<LightwareDriver *>(rig.driver.get()));
    QVERIFY(rig.connectAndWait());
    QVERIFY(rig.settle());
    rig.recorder.events.clear();
    QVERIFY(run([&](DriverCompletion d) {
        // Route fields go level, destination, source with zero-based ports: {0,3,0} becomes I1:O4.
        // Each route is sent as its own signed CALL, in list order.
        rig.driver->takeAll({ Route { 0, 3, 0 }, Route { 0, 1, 2 } }, d);
    }));
    QTRY_COMPARE(rig.signedLines(),
                 (QStringList { "0001#CALL /MEDIA/XP/VIDEO:switch(I1:O4)",
                                "0002#CALL /MEDIA/XP/VIDEO:switch(I3:O2)" }));
    QTRY_VERIFY(rig.recorder.events.contains(RouterDriverEvent::makeRouteChanged(0, 1, 2)));
    QVERIFY(rig.recorder.events.contains(RouterDriverEvent::makeRouteChanged(0, 3, 0)));
    QVERIFY(!rig.has(RouterDriverEvent::commandRefused));
    rig.driver->disconnect();
}

void TestLightwareDriver::lockAndUnlockLines()
{
    Rig rig;
    QVERIFY(rig.connectAndWait());
    QVERIFY(rig.settle());
    // Arguments are destination, level, lock flag: destination 3 becomes O4.
    QVERIFY(run([&](DriverCompletion d) { rig.driver->setLock(3, 0, true, d); }));
    QTRY_VERIFY(rig.recorder.events.contains(RouterDriverEvent::makeLockChanged(3, true)));
    QVERIFY(run([&](DriverCompletion d) { rig.driver->setLock(3, 0, false, d); }));
    QTRY_VERIFY(rig.recorder.events.contains(RouterDriverEvent::makeLockChanged(3, false)));
    QCOMPARE(rig.signedLines(),
             (QStringList { "0001#CALL /MEDIA/XP/VIDEO:lockDestination(O4)",
                            "0002#CALL /MEDIA/XP/VIDEO:unlockDestination(O4)" }));
    rig.driver->disconnect();
}

void TestLightwareDriver::renameThroughFactoryUsesReportedPrefix()
{
    Rig rig(true);
    // The part before the semicolon in the reported name is kept as a prefix when the label is
    // rewritten.
    rig.router.inputNames[2] = QStringLiteral("7;Camera");
    QVERIFY(rig.connectAndWait());
    QVERIFY(rig.settle());
    rig.recorder.events.clear();
    QVERIFY(
        run([&](DriverCompletion d) { rig.driver->setLabel("A;B\nC", 2, PortKind::source, d); }));
    QTRY_COMPARE(rig.signedLines(), QStringList { "0001#SET /MEDIA/NAMES/VIDEO.I3=7;A,B C" });
    QTRY_VERIFY(rig.recorder.events.contains(
        RouterDriverEvent::makeLabelChanged(PortKind::source, 2, "A,B C")));
    rig.driver->disconnect();
}

void TestLightwareDriver::refusedTakeIsReportedAndResynced()
{
    Rig rig;
    // Output index 1 (O2) is locked before connecting, so the router rejects the later switch.
    rig.router.locked.insert(1);
    QVERIFY(rig.connectAndWait());
    QVERIFY(rig.settle());
    rig.recorder.events.clear();
    // Clearing the log means the GET checked at the end can only come from the resync after the
    // refusal.
    rig.router.clearLog();
    // take is source, destination, level: input index 3 onto output index 1, i.e. I4:O2.
    QVERIFY(run([&](DriverCompletion d) { rig.driver->take(3, 1, 0, d); }));
    QTRY_VERIFY(rig.has(RouterDriverEvent::commandRefused));
    QVERIFY(rig.recorder.events.contains(RouterDriverEvent::makeCommandRefused(
        "Route refused: Destination is locked. Output 2 shows what the router reports.")));
    // The resync reports the lists in full, which puts back what the router kept.
    QTRY_VERIFY(rig.recorder.events.contains(RouterDriverEvent::makeRouteChanged(0, 1, 1)));
    // The lock on O2 is reported again by the resync.
    QTRY_VERIFY(rig.recorder.events.contains(RouterDriverEvent::makeLockChanged(1, true)));
    QVERIFY(rig.router.log().contains("GET /MEDIA/XP/VIDEO.*"));
    rig.driver->disconnect();
}

void TestLightwareDriver::failedSendIsReportedAndResynced()
{
    FaultySockets sockets;
    LightwareDriver::Timing timing = fast();
    timing.link.makeSocket = sockets.factory();
    Rig rig(false, timing);
    QVERIFY(rig.connectAndWait());
    QVERIFY(rig.settle());
    rig.recorder.events.clear();
    rig.router.clearLog();
    // The faulty socket rejects the write that carries this switch, and the driver passes the
    // socket's error text into the refusal.
    sockets.refuseWrites(1, "switch(I4:O2)");
    QVERIFY(run([&](DriverCompletion d) { rig.driver->take(3, 1, 0, d); }));
    QTRY_VERIFY(rig.has(RouterDriverEvent::commandRefused));
    QVERIFY(rig.recorder.events.contains(
        RouterDriverEvent::makeCommandRefused("Couldn't send the command: Broken pipe")));
    // The lists come back in full and put back what the router holds.
    QTRY_VERIFY(rig.recorder.events.contains(RouterDriverEvent::makeRouteChanged(0, 1, 1)));
    // Only the resync query reaches the router; the rejected switch never arrives.
    QTRY_COMPARE(rig.router.log(), QStringList { "GET /MEDIA/XP/VIDEO.*" });
    // The signature was written (and stays pending): the next command carries the next one.
    QVERIFY(run([&](DriverCompletion d) { rig.driver->take(2, 1, 0, d); }));
    // 0002 here because 0001 went with the write that failed.
    QTRY_COMPARE(rig.signedLines(), QStringList { "0002#CALL /MEDIA/XP/VIDEO:switch(I3:O2)" });
    rig.driver->disconnect();
}

void TestLightwareDriver::commandsBeforeReadyConsumeNoSignature()
{
    Rig rig;
    // Before connect, every command completes at once with the not-connected error.
    const DriverResult notConnected = std::unexpected(DriverError::notConnectedError());
    QCOMPARE(run([&](DriverCompletion d) {
                 rig.driver->takeAll({ Route { 0, 3, 0 } }, d);
             }),
             notConnected);
    QCOMPARE(run([&](DriverCompletion d) { rig.driver->setLock(0, 0, true, d); }), notConnected);
    QCOMPARE(run([&](DriverCompletion d) { rig.driver->setLabel("X", 0, PortKind::source, d); }),
             notConnected);
    QVERIFY(rig.connectAndWait());
    QVERIFY(run([&](DriverCompletion d) { rig.driver->takeAll({ Route { 0, 3, 0 } }, d); }));
    // The first command after connecting still carries 0001, so the rejected calls used no
    // signature.
    QTRY_COMPARE(rig.signedLines(), QStringList { "0001#CALL /MEDIA/XP/VIDEO:switch(I1:O4)" });
    rig.driver->disconnect();
}

void TestLightwareDriver::endlessLineEndsTheLink()
{
    Rig rig;
    // The fake gets no further than logging queries, so the driver never reaches connected.
    rig.router.silent = true;
    rig.driver->connect();
    // Waits for the three initial queries so the link is up before the flood.
    QTRY_VERIFY(rig.router.log().size() >= 3);
    // 5 MiB with no line ending runs past the 4 MiB line limit named in the error.
    rig.router.sendToClients(QByteArray(5 * 1024 * 1024, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(rig.has(RouterDriverEvent::error), 10000);
    QVERIFY(rig.recorder.events.contains(
        RouterDriverEvent::makeError("The router sent a line longer than 4 MiB.")));
    QTRY_VERIFY(rig.has(RouterDriverEvent::disconnected));
    QVERIFY(!rig.has(RouterDriverEvent::connected));
}

void TestLightwareDriver::disconnectBeforeQuietReportsNothingMore()
{
    // A 2x2 fake makes I2 the last status subscription.
    FakeLW3Router router(2, 2);
    QVERIFY(router.listen());
    LinkThread thread;
    LightwareDriver::Timing timing = fast();
    timing.parser = { 20ms, 5000ms }; // quiet for longer than any machine takes to get here
    // Sockets come from LinkThread, so the test can see when the link's thread has ended.
    timing.link.makeSocket = thread.factory();
    auto driver = std::make_shared<LightwareDriver>(lightwareAt(router.port()), timing);
    Recorder recorder;
    recorder.attach(driver);
    driver->connect();
    // The status queries follow the port names: the replies are in, the finalize timer runs.
    QTRY_VERIFY(router.log().contains("OPEN /MEDIA/PORTS/VIDEO/I2/STATUS"));
    driver->disconnect();
    QTRY_VERIFY(thread.ended()); // the link's thread ends, its timers with it
    QTRY_VERIFY(recorder.ended); // the last thing a stream delivers
    // The pending finalize timer dies with the thread, so no connected event follows the
    // disconnect.
    QVERIFY(!recorder.types().contains(RouterDriverEvent::connected));
}

QTEST_MAIN(TestLightwareDriver)
#include "tst_lightwaredriver.moc"
