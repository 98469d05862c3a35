/*
 * Tests the router discovery controller, mostly against fake service browsers and partly against
 * the real daemon-backed ones. Each fake-backed test hands a FakeBackend's factory to
 * RouterDiscovery, calls start(), and then drives the newest browser of a service type with
 * publish() or fail(). Those results reach the discovery through posted events, so checks wait
 * with QTRY, processEvents or TestSupport::postedEventsRan before comparing. The static members
 * resolve and hostText are tested without an instance. For the real-browser tests, initTestCase
 * points the system bus at a socket path that does not exist.
 */
#include "Controllers/RouterDiscovery.h"
#include "FakeServiceBrowser.h"
#include "TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

using FakeBrowser = FakeServiceBrowser;
using FakeBackend = FakeServiceBrowsers;

// The two service types browsed; startTwiceMakesOneBrowserPerType expects the blackmagic browser
// to be made before the videohub one.
const QString kBlackmagic = QStringLiteral("_blackmagic._tcp");
const QString kVideohub = QStringLiteral("_videohub._tcp");

// Builds one service per name, all of the given type in domain "local."; repeated names are kept,
// so tests can feed duplicates.
QList<BonjourService> services(const QStringList &names, const QString &type)
{
    QList<BonjourService> list;
    for (const QString &name : names)
        list.append({ name, type, QStringLiteral("local.") });
    return list;
}

// Reduces devices to their service names in list order, so one QCOMPARE checks both the merged
// content and its sort order.
QStringList names(const QList<RouterDiscovery::Device> &devices)
{
    QStringList list;
    for (const auto &d : devices)
        list.append(d.serviceName);
    return list;
}

} // namespace

class tst_RouterDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void startTwiceMakesOneBrowserPerType();
    void restartAfterStopBrowsesAfresh();
    void mergeAndSort_data();
    void mergeAndSort();
    void emptyUpdateClearsOnlyThatType();
    void equalResultsDoNotNotify();
    void failureSetsErrorAndKeepsBrowsing();
    void resultsPostedBeforeStopAreDropped();
    void resultsOfAnEarlierRoundAreIgnored();

    void withoutDaemonBrowsingReportsFailure();
    void withoutDaemonResolveGivesNothingOnce();
    void resolveUnderOneSecondGivesUpAtOnce();
    void hostText_data();
    void hostText();

private:
    // As a member, the directory lasts for the whole run, so the bus path stays inside a directory
    // that exists.
    QTemporaryDir m_tmp;
};

void tst_RouterDiscovery::initTestCase()
{
    // No test may reach a real daemon: the system bus is pointed at a socket that does not
    // exist.
    QVERIFY(m_tmp.isValid());
    // QtTest runs initTestCase before every other slot, so the variable is set before any real
    // browser is made.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS",
            QByteArray("unix:path=") + m_tmp.filePath(QStringLiteral("no-bus")).toUtf8());
}

void tst_RouterDiscovery::startTwiceMakesOneBrowserPerType()
{
    FakeBackend backend;
    RouterDiscovery discovery(backend.factory());
    // The spy is attached before start() so that the one change to browsing is counted.
    QSignalSpy browsing(&discovery, &RouterDiscovery::isBrowsingChanged);
    discovery.start();
    // A second start() while browsing must neither make more browsers nor notify again: the counts
    // stay at 2 browsers and 1 signal.
    discovery.start();
    QCOMPARE(backend.browsers.size(), 2);
    QCOMPARE(backend.browsers[0]->m_type, kBlackmagic);
    QCOMPARE(backend.browsers[1]->m_type, kVideohub);
    QVERIFY(backend.browsers[0]->m_started && backend.browsers[1]->m_started);
    QVERIFY(discovery.isBrowsing());
    QCOMPARE(browsing.size(), 1);
}

void tst_RouterDiscovery::restartAfterStopBrowsesAfresh()
{
    FakeBackend backend;
    RouterDiscovery discovery(backend.factory());
    discovery.start();
    backend.latest(kVideohub)->publish(services({ "Hub A" }, kVideohub));
    // QTRY is needed because the published set arrives through a posted event.
    QTRY_COMPARE(discovery.devices().size(), 1);

    discovery.stop();
    // Both browsers are cancelled; after the restart, made reaches 4, which shows that two new
    // browsers were built instead of reusing the cancelled pair.
    QCOMPARE(backend.cancelled, 2);
    QVERIFY(discovery.devices().isEmpty());
    QVERIFY(!discovery.isBrowsing());

    discovery.start();
    QCOMPARE(backend.made, 4);
    QVERIFY(discovery.isBrowsing());
    QVERIFY(discovery.devices().isEmpty());
}

void tst_RouterDiscovery::mergeAndSort_data()
{
    QTest::addColumn<QStringList>("blackmagic");
    QTest::addColumn<QStringList>("videohub");
    QTest::addColumn<QStringList>("expected");

    // Plain code-unit order would put "Bravo" before "alpha"; the expected list asks for an order
    // that ignores case.
    QTest::newRow("case does not decide the order")
        << QStringList { "charlie", "alpha" } << QStringList { "Bravo" }
        << QStringList { "alpha", "Bravo", "charlie" };
    // A name published under both types, or twice under one type, must appear only once in the
    // merged list.
    QTest::newRow("seen under both types listed once")
        << QStringList { "Studio" } << QStringList { "Studio", "Edit" }
        << QStringList { "Edit", "Studio" };
    QTest::newRow("repeated within one type listed once")
        << QStringList {} << QStringList { "Hub", "Hub" } << QStringList { "Hub" };
    QTest::newRow("nothing found") << QStringList {} << QStringList {} << QStringList {};
    // "Écran" must fall between "echo" and "Zulu 10", so an accented capital is ordered with e and
    // not after z.
    QTest::newRow("digits and accents")
        << QStringList { "Zulu 10", "Écran" } << QStringList { "echo" }
        << QStringList { "echo", "Écran", "Zulu 10" };
}

void tst_RouterDiscovery::mergeAndSort()
{
    QFETCH(QStringList, blackmagic);
    QFETCH(QStringList, videohub);
    QFETCH(QStringList, expected);

    FakeBackend backend;
    RouterDiscovery discovery(backend.factory());
    discovery.start();
    backend.latest(kBlackmagic)->publish(services(blackmagic, kBlackmagic));
    backend.latest(kVideohub)->publish(services(videohub, kVideohub));
    // Two passes of the event loop deliver both posted result sets before the comparison.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(names(discovery.devices()), expected);
}

void tst_RouterDiscovery::emptyUpdateClearsOnlyThatType()
{
    FakeBackend backend;
    RouterDiscovery discovery(backend.factory());
    discovery.start();
    backend.latest(kBlackmagic)->publish(services({ "Main" }, kBlackmagic));
    backend.latest(kVideohub)->publish(services({ "Aux" }, kVideohub));
    QTRY_COMPARE(names(discovery.devices()), (QStringList { "Aux", "Main" }));

    // An empty set from one browser removes only the devices found under that type.
    backend.latest(kVideohub)->publish({});
    QTRY_COMPARE(names(discovery.devices()), QStringList { "Main" });
    // The surviving entry keeps the type it was found under.
    QCOMPARE(discovery.devices().first().type, kBlackmagic);
}

void tst_RouterDiscovery::equalResultsDoNotNotify()
{
    FakeBackend backend;
    RouterDiscovery discovery(backend.factory());
    QSignalSpy changed(&discovery, &RouterDiscovery::devicesChanged);
    discovery.start();
    backend.latest(kVideohub)->publish(services({ "Hub" }, kVideohub));
    QTRY_COMPARE(changed.size(), 1);
    // The same set again, plus an empty set for a type that had nothing, leaves the merged list
    // unchanged, so devicesChanged must still have fired only once.
    backend.latest(kVideohub)->publish(services({ "Hub" }, kVideohub));
    backend.latest(kBlackmagic)->publish({});
    QVERIFY(TestSupport::postedEventsRan());
    QCOMPARE(changed.size(), 1);
}

void tst_RouterDiscovery::failureSetsErrorAndKeepsBrowsing()
{
    FakeBackend backend;
    RouterDiscovery discovery(backend.factory());
    discovery.start();
    backend.latest(kVideohub)->publish(services({ "Hub" }, kVideohub));
    backend.latest(kBlackmagic)->fail(QStringLiteral("Daemon not running"));
    // The expected text puts the browser's message between a fixed prefix and a fixed suffix.
    const QString text = QStringLiteral("Can't search the local network (Daemon not running). "
                                        "Check that the Avahi mDNS service (avahi-daemon) is "
                                        "running and reachable.");
    QTRY_COMPARE(discovery.browseError().value_or(QString()), text);
    // A failure of one browser neither ends browsing nor drops the devices found by the other.
    QVERIFY(discovery.isBrowsing());
    QCOMPARE(names(discovery.devices()), QStringList { "Hub" });

    // The other browser keeps working.
    backend.latest(kVideohub)->publish(services({ "Hub", "Hub 2" }, kVideohub));
    QTRY_COMPARE(discovery.devices().size(), 2);

    // stop() and a new start() keep the error shown.
    discovery.stop();
    // Unlike the device list, the error stays set through stop() and the next start().
    QCOMPARE(discovery.browseError().value_or(QString()), text);
    discovery.start();
    QCOMPARE(discovery.browseError().value_or(QString()), text);
}

void tst_RouterDiscovery::resultsPostedBeforeStopAreDropped()
{
    // A result set reported just before stop() used to land after it and refill the list
    // of a discovery that was no longer browsing.
    FakeBackend backend;
    RouterDiscovery discovery(backend.factory());
    discovery.start();
    backend.latest(kVideohub)->publish(services({ "Late" }, kVideohub));
    backend.latest(kBlackmagic)->fail(QStringLiteral("late failure"));
    // The publish and the failure are still queued when stop() runs; once they are delivered,
    // neither a device nor an error may appear.
    discovery.stop();
    QVERIFY(TestSupport::postedEventsRan());
    QVERIFY(discovery.devices().isEmpty());
    QVERIFY(!discovery.browseError().has_value());
}

void tst_RouterDiscovery::resultsOfAnEarlierRoundAreIgnored()
{
    FakeBackend backend;
    RouterDiscovery discovery(backend.factory());
    discovery.start();
    // "Ghost" goes to the first round's browser; after the restart, latest() returns the new
    // browser, so only "Live" belongs to the current round.
    backend.latest(kVideohub)->publish(services({ "Ghost" }, kVideohub));
    discovery.stop();
    discovery.start();
    backend.latest(kVideohub)->publish(services({ "Live" }, kVideohub));
    QVERIFY(TestSupport::postedEventsRan());
    QCOMPARE(names(discovery.devices()), QStringList { "Live" });
}

void tst_RouterDiscovery::withoutDaemonBrowsingReportsFailure()
{
    // The default constructor uses real browsers, which cannot reach a daemon here.
    RouterDiscovery discovery; // the real daemon-backed browsers
    QSignalSpy errorChanged(&discovery, &RouterDiscovery::browseErrorChanged);
    discovery.start();
    QTRY_VERIFY_WITH_TIMEOUT(discovery.browseError().has_value(), 5000);
    const QString error = *discovery.browseError();
    QVERIFY2(error.startsWith(QStringLiteral("Can't search the local network (")),
             qPrintable(error));
    QVERIFY2(error.endsWith(QStringLiteral("). Check that the Avahi mDNS service (avahi-daemon) is "
                                           "running and reachable.")),
             qPrintable(error));
    // The message must come from the real browser's failure.
    QVERIFY2(error.contains(QStringLiteral("Daemon not running")), qPrintable(error));
    // Both browsers fail with the same text: one notification.
    QVERIFY(TestSupport::postedEventsRan()); // both failures are posted by start()
    // The two failures carry the same text, so browseErrorChanged fires once.
    QCOMPARE(errorChanged.size(), 1);
    QVERIFY(discovery.isBrowsing());
    QVERIFY(discovery.devices().isEmpty());
    discovery.stop();
    QVERIFY(!discovery.isBrowsing());
}

void tst_RouterDiscovery::withoutDaemonResolveGivesNothingOnce()
{
    QObject context;
    int calls = 0;
    // got starts with a value, so the test can tell that the callback replaced it with nullopt.
    std::optional<RouterDiscovery::Endpoint> got { RouterDiscovery::Endpoint { "x", 1 } };
    // Started first, with the resolution's own limit: it fires after the resolution's
    // time-out would, so the answer must come before it.
    bool timedOut = false;
    QTimer::singleShot(5s, Qt::PreciseTimer, [&] { timedOut = true; });
    RouterDiscovery::resolve({ "Hub", "_videohub._tcp", "local" }, 5.0, &context,
                             [&](std::optional<RouterDiscovery::Endpoint> endpoint) {
                                 ++calls;
                                 got = endpoint;
                             });
    QCOMPARE(calls, 0); // never from inside the call
    // The loop also ends when the timer fires, but the next check still requires exactly one call
    // by then.
    QTRY_VERIFY_WITH_TIMEOUT(calls > 0 || timedOut, 10000);
    QCOMPARE(calls, 1);
    QVERIFY(!got.has_value());
    // Once posted events have run, there is still only one answer.
    QVERIFY(TestSupport::postedEventsRan());
    QCOMPARE(calls, 1);
}

void tst_RouterDiscovery::resolveUnderOneSecondGivesUpAtOnce()
{
    QObject context;
    int calls = 0;
    // Starts true, so a nullopt answer visibly flips it.
    bool hadValue = true;
    // A timer of 0.9 s started first would fire before a 0.9 s wait of the resolution.
    bool waited = false;
    QTimer::singleShot(900ms, Qt::PreciseTimer, [&] { waited = true; });
    // With a limit of 0.9 s the answer must arrive before the 900 ms timer; otherwise calls would
    // still be 0 when the loop ends.
    RouterDiscovery::resolve({ "Hub", "_videohub._tcp", "local" }, 0.9, &context,
                             [&](std::optional<RouterDiscovery::Endpoint> endpoint) {
                                 ++calls;
                                 hadValue = endpoint.has_value();
                             });
    QCOMPARE(calls, 0);
    QTRY_VERIFY_WITH_TIMEOUT(calls > 0 || waited, 10000);
    QCOMPARE(calls, 1);
    QVERIFY(!hadValue);

    // A context that goes away first gets nothing, and nothing crashes.
    calls = 0;
    {
        // shortLived is destroyed at the end of the block, before any answer is delivered, so its
        // callback must never run.
        QObject shortLived;
        RouterDiscovery::resolve({ "Hub", "_videohub._tcp", "local" }, 2.0, &shortLived,
                                 [&](std::optional<RouterDiscovery::Endpoint>) { ++calls; });
    }
    // One asked afterwards gives up the same way: the first would have been told by then.
    bool later = false;
    RouterDiscovery::resolve({ "Hub", "_videohub._tcp", "local" }, 2.0, &context,
                             [&](std::optional<RouterDiscovery::Endpoint>) { later = true; });
    QTRY_VERIFY_WITH_TIMEOUT(later, 10000);
    // By the time the later request has answered, the first one would have answered too, so a
    // count of 0 shows it was dropped.
    QCOMPARE(calls, 0);
}

void tst_RouterDiscovery::hostText_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected");
    // In these rows an IPv4 address loses a "%scope" suffix, while IPv6 keeps it, and host names
    // or a lone scope stay unchanged.
    QTest::newRow("ipv4") << "192.0.2.7"
                          << "192.0.2.7";
    QTest::newRow("ipv4 with scope") << "192.0.2.7%eth0"
                                     << "192.0.2.7";
    QTest::newRow("ipv6 keeps scope") << "fe80::1%eth0"
                                      << "fe80::1%eth0";
    QTest::newRow("name unchanged") << "hub.local"
                                    << "hub.local";
    QTest::newRow("only a scope") << "%eth0"
                                  << "%eth0";
}

void tst_RouterDiscovery::hostText()
{
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QCOMPARE(RouterDiscovery::hostText(host), expected);
}

// GUI-less main: only a core application is needed.
QTEST_GUILESS_MAIN(tst_RouterDiscovery)
#include "tst_routerdiscovery.moc"
