/*
 * Tests the update feed on its own and against a loopback HTTP server. It covers how versions are
 * ordered, how the first item's version, build and date are read from appcast XML, how RFC 822
 * dates are parsed, and which phase the live checker reaches after one request. Each data-driven
 * test pairs a `_data` method that fills a table with a method that fetches one row and compares
 * it. The server tests give a FeedServer a status, a body and an optional delay, point a
 * LiveFeedChecker at its URL, call check() and then wait on phase(), which starts at checking.
 */
#include "FeedServer.h"

#include "Support/AppcastLatestItem.h"
#include "Support/LiveFeedChecker.h"
#include "Support/VersionOrder.h"

#include <QSignalSpy>
#include <QtTest>

// Lets QTest columns and QFETCH hold VersionOrder values, so the expected order can sit in the
// data table.
Q_DECLARE_METATYPE(VersionOrder)

namespace {

// Wraps item XML in an RSS header that declares the sparkle prefix and opens a channel with its
// own pubDate. The rss and channel elements are left open here, so each caller either appends the
// closing tags or leaves the document cut off on purpose.
QByteArray feed(const QByteArray &items)
{
    // The channel's pubDate is in 2024 and the item's is in 2026. A live phase dated 2026
    // therefore shows that the date came from the item and not from the channel.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/"
           "sparkle\">\n<channel>\n<title>Quorvel</title>\n"
           "<pubDate>Mon, 01 Jan 2024 00:00:00 +0000</pubDate>\n"
           + items;
}

// A complete item used as the expected winner: short version 1.4.2, build 142 and pubDate 10:00
// UTC on 8 Dec 2026 are the values that the parse and server tests compare against.
const QByteArray firstItem = "<item><title>Quorvel 1.4.2</title>"
                             "<pubDate>Tue, 08 Dec 2026 10:00:00 +0000</pubDate>"
                             "<sparkle:version>142</sparkle:version>"
                             "<sparkle:shortVersionString>1.4.2</sparkle:shortVersionString>"
                             "</item>\n";

} // namespace

class TestFeed : public QObject
{
    Q_OBJECT

private slots:
    void compareVersions_data();
    void compareVersions();
    void parse_data();
    void parse();
    void rfc822_data();
    void rfc822();
    void checkAgainstServer_data();
    void checkAgainstServer();
    void slowReplyIsUnavailable();
    void requestBypassesCaches();
    void refusedConnectionIsUnavailable();
    void oversizedFeedIsUnavailable();
};

// Each row gives a, b and how a orders against b, where ascending means a is older. For example,
// "1.10" against "1.9" compares 1 with 1 and then 10 with 9 as numbers, so a is newer
// (descending); a plain text compare would have put "1.10" first.
void TestFeed::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<VersionOrder>("expected");
    QTest::newRow("trailing zero") << "1.2" << "1.2.0" << VersionOrder::same;
    QTest::newRow("numeric not textual") << "1.10" << "1.9" << VersionOrder::descending;
    QTest::newRow("2 vs 10") << "2" << "10" << VersionOrder::ascending;
    QTest::newRow("letters in piece") << "1.2a" << "1.2b" << VersionOrder::ascending;
    QTest::newRow("both empty") << "" << "" << VersionOrder::same;
    QTest::newRow("filler before beta") << "1.2" << "1.2.beta" << VersionOrder::ascending;
    QTest::newRow("leading zero") << "1.2" << "1.02" << VersionOrder::same;
    QTest::newRow("empty pieces dropped") << "1..2" << ".1.2." << VersionOrder::same;
    QTest::newRow("signed pieces") << "1.+2" << "1.-3" << VersionOrder::descending;
    // Twenty digits exceed the 64-bit range, so, as the row name says, this piece is compared as
    // text, and it still comes out newer than "9".
    QTest::newRow("beyond 64 bits is text") << "99999999999999999999" << "9"
                                            << VersionOrder::descending;
    // An em dash, which has no version pieces, is still expected to order as newer than "1.0".
    QTest::newRow("dash against version") << "\u2014" << "1.0" << VersionOrder::descending;
    QTest::newRow("older install") << "1.0.0" << "1.4.2" << VersionOrder::ascending;
}

void TestFeed::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(VersionOrder, expected);
    // A row fails whenever Versions::compare returns a different order, including the symmetric
    // rows such as both empty.
    QCOMPARE(Versions::compare(a, b), expected);
}

// Rows give the raw document, whether an item is found and, when one is found, its short version,
// its build and whether a pubDate parsed. The rows expect only the first item to be read, whatever
// was read before malformed or undecodable bytes to be kept, and a non-blank shortVersionString
// element to be required.
void TestFeed::parse_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("build");
    QTest::addColumn<bool>("hasDate");

    QTest::newRow("several items, first wins")
        << feed(firstItem
                + "<item><sparkle:shortVersionString>9.9</sparkle:shortVersionString></item>"
                  "</channel></rss>")
        << true << "1.4.2" << "142" << true;
    // The second item is cut off mid-tag. The first item was already complete, so it is still
    // returned in full.
    QTest::newRow("broken after the first item")
        << feed(firstItem + "<item><sparkle:shortVersionString>9.9</sparkle:short") << true
        << "1.4.2" << "142" << true;
    // Used to give no item: the reader dropped the whole document at the undecodable byte.
    QTest::newRow("undecodable byte C0 9D after the first item")
        << feed(firstItem + "<item>\xC0\x9D</item>") << true << "1.4.2" << "142" << true;
    // The document breaks inside the first item after its version. The version already read is
    // kept, with no build and no date.
    QTest::newRow("broken inside the first item")
        << feed("<item><sparkle:shortVersionString>2.0</sparkle:shortVersionString><oops")
        << true << "2.0" << "" << false;
    // A build alone is not enough: without a short version, no item is returned.
    QTest::newRow("build but no short version")
        << feed("<item><sparkle:version>142</sparkle:version></item></channel></rss>") << false
        << "" << "" << false;
    // A short version made only of whitespace counts as missing once it is trimmed.
    QTest::newRow("empty short version")
        << feed("<item><sparkle:shortVersionString>  \n </sparkle:shortVersionString></item>")
        << false << "" << "" << false;
    QTest::newRow("no build, no date")
        << feed("<item><sparkle:shortVersionString>1.5</sparkle:shortVersionString></item>")
        << true << "1.5" << "" << false;
    // The first value is wrapped in whitespace and is then replaced by the second element, so the
    // result is 1.1 rather than 1.0.
    QTest::newRow("values trimmed, later element replaces")
        << feed("<item><sparkle:shortVersionString>\n  1.0 </sparkle:shortVersionString>"
                "<sparkle:shortVersionString>1.1</sparkle:shortVersionString></item>")
        << true << "1.1" << "" << false;
    // Only element text is read: a version given as an attribute on the enclosure leaves the item
    // without a version.
    QTest::newRow("attribute only is not seen")
        << feed("<item><enclosure sparkle:shortVersionString=\"3.0\" url=\"x\"/></item>")
        << false << "" << "" << false;
    // There is no item at all, and a shortVersionString directly under the channel does not count.
    QTest::newRow("channel elements before the item are ignored")
        << QByteArray("<rss><channel><sparkle:shortVersionString>7</sparkle:shortVersionString>"
                      "</channel></rss>")
        << false << "" << "" << false;
    // The prefix is never declared, yet the prefixed element name is still matched.
    QTest::newRow("undeclared prefix still read")
        << QByteArray("<rss><item><sparkle:shortVersionString>1.3</sparkle:shortVersionString>"
                      "</item></rss>")
        << true << "1.3" << "" << false;
    // Passing the length 10 keeps the leading NUL byte in the array instead of stopping at it.
    QTest::newRow("not xml") << QByteArray("\x00\xff garbage", 10) << false << "" << "" << false;
    QTest::newRow("empty") << QByteArray() << false << "" << "" << false;
}

// The remaining columns are fetched only when an item is expected, because a row with found false
// has nothing further to compare.
void TestFeed::parse()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, found);
    const auto item = AppcastLatestItem::parse(document);
    QCOMPARE(item.has_value(), found);
    if (!found)
        return;
    QFETCH(QString, version);
    QFETCH(QString, build);
    QFETCH(bool, hasDate);
    QCOMPARE(item->shortVersion, version);
    QCOMPARE(item->build, build);
    QCOMPARE(item->pubDate.has_value(), hasDate);
}

// Every valid row denotes 10:00 UTC on 8 Dec 2026. "11:30:00 +0130" minus one and a half hours
// lands there, and so does "05:00:00 -0500" plus five hours. An invalid QDateTime marks text that
// must be rejected: ISO 8601, a missing day name, an unknown month, 31 November, hour 25 and the
// empty string.
void TestFeed::rfc822_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime tenAm(QDate(2026, 12, 8), QTime(10, 0), Qt::UTC);
    QTest::newRow("utc") << "Tue, 08 Dec 2026 10:00:00 +0000" << tenAm;
    QTest::newRow("offset") << "Tue, 08 Dec 2026 11:30:00 +0130" << tenAm;
    QTest::newRow("negative offset") << "Tue, 08 Dec 2026 05:00:00 -0500" << tenAm;
    QTest::newRow("iso 8601") << "2026-12-08T10:00:00Z" << QDateTime();
    QTest::newRow("no day name") << "08 Dec 2026 10:00:00 +0000" << QDateTime();
    QTest::newRow("bad month") << "Tue, 08 Dez 2026 10:00:00 +0000" << QDateTime();
    QTest::newRow("day 31 of november") << "Tue, 31 Nov 2026 10:00:00 +0000" << QDateTime();
    QTest::newRow("hour 25") << "Tue, 08 Dec 2026 25:00:00 +0000" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestFeed::rfc822()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    // A valid expected QDateTime doubles as the expected has_value(), so one table covers both
    // accepted and rejected text.
    const auto date = AppcastLatestItem::parseRfc822(text);
    QCOMPARE(date.has_value(), expected.isValid());
    if (date)
        QCOMPARE(*date, expected);
}

// Only status 200 with a version that parses gives live. Statuses 201, 304, 404 and 500 give
// unavailable even when the body holds a good feed, and a 200 whose item has no version is
// unavailable too.
void TestFeed::checkAgainstServer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("phase");
    QTest::newRow("200 with a feed") << 200 << feed(firstItem) << int(LiveFeedChecker::Phase::live);
    QTest::newRow("200 without a version")
        << 200 << feed("<item/>") << int(LiveFeedChecker::Phase::unavailable);
    QTest::newRow("304") << 304 << feed(firstItem) << int(LiveFeedChecker::Phase::unavailable);
    QTest::newRow("404") << 404 << feed(firstItem) << int(LiveFeedChecker::Phase::unavailable);
    QTest::newRow("500") << 500 << QByteArray() << int(LiveFeedChecker::Phase::unavailable);
    QTest::newRow("201 is not 200")
        << 201 << feed(firstItem) << int(LiveFeedChecker::Phase::unavailable);
}

// The checker must report checking before check(), and then exactly one phaseChanged. A live phase
// must carry the item's version, build and its own pubDate.
void TestFeed::checkAgainstServer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, phase);
    FeedServer server;
    server.respond(status, body);
    LiveFeedChecker checker(server.url(), LiveFeedChecker::defaultTimeoutMs);
    QCOMPARE(checker.phase().kind, LiveFeedChecker::Phase::checking);
    QSignalSpy changed(&checker, &LiveFeedChecker::phaseChanged);
    checker.check();
    // QTRY_COMPARE spins the event loop until the single signal arrives, or until the default wait
    // runs out.
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(int(checker.phase().kind), phase);
    if (phase == LiveFeedChecker::Phase::live) {
        QCOMPARE(checker.phase().build.version, QStringLiteral("1.4.2"));
        QCOMPARE(checker.phase().build.build, QStringLiteral("142"));
        QCOMPARE(checker.phase().build.date,
                 QDateTime(QDate(2026, 12, 8), QTime(10, 0), Qt::UTC));
    }
}

void TestFeed::slowReplyIsUnavailable()
{
    // The production limit is 10 s; the same rule with a 300 ms limit and a server that takes
    // 30 s, so that only the limit can end the wait, however slow the machine.
    FeedServer server;
    // The server holds its reply for 30000 ms, far longer than both the 300 ms limit and the
    // test's 10000 ms wait.
    server.respond(200, feed(firstItem), 30000);
    LiveFeedChecker checker(server.url(), 300);
    checker.check();
    // The 10000 ms bound is only how long the test will poll. The 300 ms limit should end the
    // check far sooner.
    QTRY_COMPARE_WITH_TIMEOUT(checker.phase().kind, LiveFeedChecker::Phase::unavailable, 10000);
}

// Checks the request the checker sends: its path, and a header that asks caches not to answer for
// the server.
void TestFeed::requestBypassesCaches()
{
    FeedServer server;
    server.respond(200, feed(firstItem));
    LiveFeedChecker checker(server.url(), LiveFeedChecker::defaultTimeoutMs);
    checker.check();
    QTRY_COMPARE(checker.phase().kind, LiveFeedChecker::Phase::live);
    // The captured request is lowercased before matching, so header and method case do not affect
    // the checks.
    const QByteArray request = server.lastRequest().toLower();
    QVERIFY2(request.startsWith("get /updates/appcast.xml "), request.constData());
    QVERIFY2(request.contains("cache-control: no-cache"), request.constData());
}

void TestFeed::refusedConnectionIsUnavailable()
{
    quint16 port = 0;
    {
        QTcpServer probe;
        // Listening on port 0 lets the system choose a free port, which the probe then gives up
        // when it goes out of scope.
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    } // closed again: nothing listens there now
    // With nothing bound at that port, the connection is refused rather than left waiting; the
    // 2000 ms limit only bounds the case where it is not refused.
    LiveFeedChecker checker(QUrl(QStringLiteral("http://127.0.0.1:%1/feed").arg(port)), 2000);
    checker.check();
    QTRY_COMPARE(checker.phase().kind, LiveFeedChecker::Phase::unavailable);
}

void TestFeed::oversizedFeedIsUnavailable()
{
    FeedServer server;
    // A valid feed followed by maximumFeedBytes spaces is still valid XML. The body exceeds the
    // limit by the feed's own length, so only the size limit can make this unavailable.
    server.respond(200, feed(firstItem) + QByteArray(LiveFeedChecker::maximumFeedBytes, ' '));
    LiveFeedChecker checker(server.url(), 5000);
    checker.check();
    QTRY_COMPARE(checker.phase().kind, LiveFeedChecker::Phase::unavailable);
}

// Runs the tests without a GUI application, since nothing in this file shows widgets.
QTEST_GUILESS_MAIN(TestFeed)
#include "tst_feed.moc"
