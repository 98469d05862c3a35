/*
 * Tests Analytics against a loopback HTTP collector that parses each POST and answers 204 No
 * Content. Each test builds an Analytics from options that point at the collector, read the clock
 * from m_now and set a heartbeat interval. It then drives start, connected, setEnabled and the
 * counters, and checks the JSON of the captured requests. The opt-out flag lives in QSettings, and
 * init clears it before every test, so each test starts from the default, which these tests expect
 * to be enabled. The static helpers eventBody and screenText are checked directly.
 */
#include "Platform/InfoDictionary.h"
#include "Support/Analytics.h"

#include "TestSupport.h"

#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// One parsed request; body is the request's JSON object, or an empty object when the body is not a
// JSON object.
struct CapturedRequest
{
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QJsonObject body;
};

// A minimal HTTP/1.1 collector on loopback: records each request and answers 204.
class Collector final : public QObject
{
public:
    // Port 0 lets the system pick a free loopback port; a failed listen records a test failure and
    // leaves the constructor early.
    Collector()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every queued connection in one signal. Parenting each socket to the collector
            // ends it with the collector.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    QUrl endpoint() const
    {
        // The path here is the one launchRequestIsExact expects to see.
        return QUrl(QStringLiteral("http://127.0.0.1:%1/api/send").arg(m_server.serverPort()));
    }

    QList<CapturedRequest> requests;

private:
    // Keeps a buffer per socket because one request may arrive over several readyRead signals. It
    // loops because one chunk may hold more than one request.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            // Headers end at the first blank line; without one, wait for more bytes.
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            CapturedRequest request;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            // A request line such as "POST /api/send HTTP/1.1" splits on spaces; value() yields an
            // empty array for a missing part.
            const QList<QByteArray> start = lines.first().trimmed().split(' ');
            request.method = start.value(0);
            request.path = start.value(1);
            qsizetype length = 0;
            // Lines are split on '\n' only, so trimming removes the '\r' left at each line's end.
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                request.headers.insert(name, lines[i].mid(colon + 1).trimmed());
                // Without this header the length stays 0 and the body parses as an empty object.
                if (name == "content-length")
                    length = lines[i].mid(colon + 1).trimmed().toLongLong();
            }
            // Body not fully in yet: the buffer is kept whole and parsed again on the next
            // readyRead. For example, with end 100 and length 50, 154 bytes are needed.
            if (buffer.size() < end + 4 + length)
                return;
            request.body = QJsonDocument::fromJson(buffer.mid(end + 4, length)).object();
            // Dropping the consumed request lets the next loop pass start at the following one.
            buffer.remove(0, end + 4 + length);
            requests.append(request);
            // Content-Length 0 tells the client the response is complete.
            socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// nullopt removes the key so Analytics falls back to its default. sync makes the value visible to
// an Analytics constructed right after.
void setOptOut(std::optional<bool> optOut)
{
    QSettings settings(QStringLiteral("Quorvel"), QStringLiteral("Quorvel"));
    if (optOut)
        settings.setValue(QStringLiteral("analyticsOptOut"), *optOut);
    else
        settings.remove(QStringLiteral("analyticsOptOut"));
    settings.sync();
}

// A missing key yields an empty object, so comparisons fail cleanly rather than crash.
QJsonObject payload(const CapturedRequest &request)
{
    return request.body.value(QStringLiteral("payload")).toObject();
}

QJsonObject data(const CapturedRequest &request)
{
    return payload(request).value(QStringLiteral("data")).toObject();
}

} // namespace

class TestAnalytics : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test slot.
    void init() { setOptOut(std::nullopt); }

    void launchRequestIsExact();
    void optOutSendsNothing();
    void heartbeatCarriesCounters_data();
    void heartbeatCarriesCounters();
    void countersResetWhileDisabled();
    void switchingOnLaterSendsOnlyConnects();
    void enabledWritesTheUserDefault();
    void bodyOmitsEmptyData();
    void screenText_data();
    void screenText();

private:
    // Launch at 12:00; the clock reads whatever `m_now` says.
    Analytics::Options options(const Collector &collector, int heartbeatMs = 600000)
    {
        // Reset on every call, so each Analytics launches at the same instant. The lambda reads
        // m_now each time, so moving m_now later moves the clock Analytics sees; the default
        // interval of 600000 ms is ten minutes.
        m_now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc());
        Analytics::Options result;
        result.endpoint = collector.endpoint();
        result.heartbeatInterval = std::chrono::milliseconds(heartbeatMs);
        result.now = [this] {
            return m_now;
        };
        return result;
    }
    QDateTime m_now;
};

void TestAnalytics::launchRequestIsExact()
{
    Collector collector;
    Analytics analytics(options(collector));
    QVERIFY(analytics.enabled());
    analytics.setScreenSizeProvider([] { return QSizeF(1512, 982.5); });
    analytics.start();
    QVERIFY(analytics.isHeartbeatRunning());
    // Sending is asynchronous, so the count is polled until it is reached.
    QTRY_COMPARE(collector.requests.size(), 1);

    const CapturedRequest &request = collector.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/api/send"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    // An empty short version is expected to appear as "0".
    const QString version = InfoDictionary::shortVersion().isEmpty()
        ? QStringLiteral("0")
        : InfoDictionary::shortVersion();
    QCOMPARE(QString::fromUtf8(request.headers.value("user-agent")),
             QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 15_0) Quorvel/") + version
                 + QStringLiteral(" Safari/537.36"));
    QCOMPARE(request.body.value(QStringLiteral("type")).toString(), QStringLiteral("event"));
    // The body holds only type and payload.
    QCOMPARE(request.body.size(), 2);

    const QJsonObject p = payload(request);
    QCOMPARE(p.value(QStringLiteral("website")).toString(),
             QStringLiteral("7c3e9a14-2b6f-4d81-a5c0-e49d1f06b238"));
    QCOMPARE(p.value(QStringLiteral("hostname")).toString(),
             QUrl(InfoDictionary::webHost()).host());
    QCOMPARE(p.value(QStringLiteral("language")).toString(), QLocale::system().name());
    // 982.5 is truncated to 982, not rounded.
    QCOMPARE(p.value(QStringLiteral("screen")).toString(), QStringLiteral("1512x982"));
    QCOMPARE(p.value(QStringLiteral("title")).toString(), QStringLiteral("Quorvel"));
    QCOMPARE(p.value(QStringLiteral("url")).toString(), QStringLiteral("/app/launch"));
    QCOMPARE(p.value(QStringLiteral("name")).toString(), QStringLiteral("app_launch"));
    // Seven checked keys plus data.
    QCOMPARE(p.size(), 8);
    const QJsonObject d = data(request);
    QCOMPARE(d.value(QStringLiteral("version")).toString(), version);
    QCOMPARE(d.value(QStringLiteral("platform")).toString(), QStringLiteral("Linux"));
    QCOMPARE(d.size(), 2);

    analytics.connected(RouterVendor::genericSWP08);
    QTRY_COMPARE(collector.requests.size(), 2);
    QCOMPARE(payload(collector.requests[1]).value(QStringLiteral("url")).toString(),
             QStringLiteral("/app/connect"));
    QCOMPARE(data(collector.requests[1]),
             QJsonObject({ { QStringLiteral("vendor"), QStringLiteral("genericSWP08") } }));
}

void TestAnalytics::optOutSendsNothing()
{
    setOptOut(true);
    Collector collector;
    // A 20 ms beat would surely have fired during the wait below if the heartbeat ran while
    // disabled.
    Analytics analytics(options(collector, 20));
    QVERIFY(!analytics.enabled());
    analytics.start();
    analytics.connected(RouterVendor::simulator);
    QVERIFY(!analytics.isHeartbeatRunning());
    // Past a beat's time, then a connect once switched on: the first thing the collector gets.
    QVERIFY(TestSupport::uiTimerPassed(2 * 20ms));
    analytics.setEnabled(true);
    analytics.connected(RouterVendor::ajaKumo);
    QTRY_VERIFY(!collector.requests.isEmpty());
    // Exactly one: nothing from the disabled period was queued and sent later.
    QCOMPARE(collector.requests.size(), 1);
    QCOMPARE(data(collector.requests.first()),
             QJsonObject({ { QStringLiteral("vendor"), QStringLiteral("ajaKumo") } }));
}

void TestAnalytics::heartbeatCarriesCounters_data()
{
    QTest::addColumn<int>("takes");
    QTest::addColumn<int>("salvos");
    QTest::addColumn<QJsonObject>("expected");

    // Zero counters are left out of the beat's data; only minutes_open is always there.
    QTest::newRow("nothing counted") << 0 << 0 << QJsonObject { { "minutes_open", 10 } };
    QTest::newRow("three takes") << 3 << 0
                                 << QJsonObject { { "minutes_open", 10 }, { "takes", 3 } };
    QTest::newRow("takes and fires")
        << 1 << 2 << QJsonObject { { "minutes_open", 10 }, { "takes", 1 }, { "salvo_fires", 2 } };
}

void TestAnalytics::heartbeatCarriesCounters()
{
    QFETCH(int, takes);
    QFETCH(int, salvos);
    QFETCH(QJsonObject, expected);
    Collector collector;
    Analytics analytics(options(collector, 50));
    analytics.setTakeCount(takes);
    analytics.setSalvoCount(salvos);
    // Moves the clock 659 s past launch. The expected minutes_open of 10 means 659 s counts as
    // whole minutes: 10, not 11.
    m_now = m_now.addSecs(600 + 59); // the first beat comes ten minutes after launch
    analytics.start();
    // requests[0] is the launch event; the first beat follows it.
    QTRY_VERIFY(collector.requests.size() >= 2);
    const CapturedRequest &beat = collector.requests[1];
    QCOMPARE(payload(beat).value(QStringLiteral("name")).toString(), QStringLiteral("heartbeat"));
    QCOMPARE(payload(beat).value(QStringLiteral("url")).toString(),
             QStringLiteral("/app/heartbeat"));
    QCOMPARE(data(beat), expected);
    // Sending a beat clears both counters.
    QCOMPARE(analytics.takeCount(), 0);
    QCOMPARE(analytics.salvoCount(), 0);
}

void TestAnalytics::countersResetWhileDisabled()
{
    Collector collector;
    Analytics analytics(options(collector, 30));
    analytics.setTakeCount(3);
    analytics.setSalvoCount(1);
    analytics.start(); // the launch event is on its way
    analytics.setEnabled(false);
    // The spy is made after disabling and still sees one change, so the counters are cleared after
    // setEnabled(false) returns, not inside it.
    QSignalSpy reset(&analytics, &Analytics::takeCountChanged);
    QTRY_COMPARE(analytics.takeCount(), 0);
    QCOMPARE(analytics.salvoCount(), 0);
    QCOMPARE(reset.count(), 1);
    analytics.connected(RouterVendor::lightware);
    // Switched on again, the next beat goes out: a connect sent while off would come before.
    analytics.setEnabled(true);
    QTRY_VERIFY(collector.requests.size() >= 2);
    QCOMPARE(payload(collector.requests.first()).value(QStringLiteral("name")).toString(),
             QStringLiteral("app_launch"));
    QCOMPARE(payload(collector.requests[1]).value(QStringLiteral("name")).toString(),
             QStringLiteral("heartbeat"));
}

// Opted out at start, so enabling later neither sends a launch nor starts the heartbeat; only
// connects go out.
void TestAnalytics::switchingOnLaterSendsOnlyConnects()
{
    setOptOut(true);
    Collector collector;
    Analytics analytics(options(collector, 20));
    analytics.start();
    analytics.setEnabled(true);
    QVERIFY(!analytics.isHeartbeatRunning());
    analytics.connected(RouterVendor::ajaKumo);
    analytics.connected(RouterVendor::ajaKumo); // a reconnect is another event
    // Past a beat's time, then one more connect: no beat came in between.
    QVERIFY(TestSupport::uiTimerPassed(2 * 20ms));
    analytics.connected(RouterVendor::ajaKumo);
    // Three connects and no beat, even though a 20 ms interval has passed.
    QTRY_COMPARE(collector.requests.size(), 3);
    for (const CapturedRequest &request : std::as_const(collector.requests))
        QCOMPARE(payload(request).value(QStringLiteral("name")).toString(),
                 QStringLiteral("connect"));
}

void TestAnalytics::enabledWritesTheUserDefault()
{
    Collector collector;
    Analytics analytics(options(collector));
    QSignalSpy changed(&analytics, &Analytics::enabledChanged);
    QSettings settings(QStringLiteral("Quorvel"), QStringLiteral("Quorvel"));

    analytics.setEnabled(true); // same value: stored, not announced
    settings.sync();
    // Stored as opt-out, the inverse of enabled.
    QCOMPARE(settings.value(QStringLiteral("analyticsOptOut")), QVariant(false));
    QCOMPARE(changed.count(), 0);

    analytics.setEnabled(false);
    settings.sync();
    QCOMPARE(settings.value(QStringLiteral("analyticsOptOut")), QVariant(true));
    QCOMPARE(changed.count(), 1);
    // A new instance reads the stored opt-out, so it starts disabled.
    Analytics next(options(collector));
    QVERIFY(!next.enabled());
}

void TestAnalytics::bodyOmitsEmptyData()
{
    // An empty data argument must leave the key out rather than send an empty object.
    const QJsonObject bare
        = QJsonDocument::fromJson(Analytics::eventBody(QStringLiteral("n"), QStringLiteral("/u"),
                                                       {}, QStringLiteral("0x0")))
              .object();
    QVERIFY(!bare.value(QStringLiteral("payload")).toObject().contains(QStringLiteral("data")));
    QCOMPARE(bare.value(QStringLiteral("payload"))[QStringLiteral("screen")].toString(),
             QStringLiteral("0x0"));
}

void TestAnalytics::screenText_data()
{
    QTest::addColumn<std::optional<QSizeF>>("size");
    QTest::addColumn<QString>("expected");
    // No screen, a fractional size and a negative or infinite size: fractions are truncated, and
    // anything unusable becomes "0x0".
    QTest::newRow("no screen") << std::optional<QSizeF>() << "0x0";
    QTest::newRow("fraction dropped") << std::optional<QSizeF>(QSizeF(1512.9, 982.5)) << "1512x982";
    QTest::newRow("nonsense size") << std::optional<QSizeF>(QSizeF(-5, qInf())) << "0x0";
}

void TestAnalytics::screenText()
{
    QFETCH(std::optional<QSizeF>, size);
    QFETCH(QString, expected);
    QCOMPARE(Analytics::screenText(size), expected);
}

// The tests need no GUI, only a core event loop for the sockets and timers.
QTEST_GUILESS_MAIN(TestAnalytics)
#include "tst_analytics.moc"
