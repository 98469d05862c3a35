/*
 * Tests the shared visual pieces and the updater's front end. Status dots and pills must show one
 * word and one colour per connection state, and the dot must pulse only while connecting and on
 * screen. Every symbol name the app uses must draw something in the colour asked for. Updater must
 * drive its check dialog and its can-check flag from a FeedServer. The updater tests fill Options
 * with a feed URL and an installed version, call checkForUpdates() and wait on checkFinished or on
 * canCheckForUpdates, so they rely on the event loop reaching the loopback server.
 */
#include "FeedServer.h"

#include "Platform/Gui/Symbols.h"
#include "Support/Gui/Updater.h"
#include "Theme/Controls.h"
#include "Theme/StatusDot.h"
#include "Theme/Theme.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The smallest feed these tests serve: one item with only a shortVersionString, no namespace
// declaration and no build or date.
QByteArray feedWith(const QByteArray &version)
{
    return "<rss><channel><item><sparkle:shortVersionString>" + version
        + "</sparkle:shortVersionString></item></channel></rss>";
}

// Collects the text of every non-empty label that is visible within root, so a test can look for a
// title without knowing the dialog's layout. Labels that are hidden under root are left out.
QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    for (auto *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

} // namespace

class TestKit : public QObject
{
    Q_OBJECT

private slots:
    void statusPresentation_data();
    void statusPresentation();
    void pulseRingFollowsConnectingAndVisibility();
    void dotKeepsItsSizeWhilePulsing();
    void everyUsedSymbolHasADrawing_data();
    void everyUsedSymbolHasADrawing();
    void symbolsTakeTheirColourAtPaintTime();
    void updaterCanCheckFollowsStartAndRunningCheck();
    void updaterReports_data();
    void updaterReports();
    void secondCheckWhileRunningIsHarmless();
    void escapedMnemonicDoublesAmpersands();
};

// Each connection kind maps to one word and one theme colour. The failure's message contains
// markup and is expected never to reach the label, which reads only "Error".
void TestKit::statusPresentation_data()
{
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QColor>("color");
    QTest::newRow("connected") << ConnectionStatus(ConnectionStatus::connected) << "Online"
                               << Theme::green();
    QTest::newRow("connecting") << ConnectionStatus(ConnectionStatus::connecting)
                                << "Connecting\u2026" << Theme::orange();
    QTest::newRow("disconnected") << ConnectionStatus() << "Offline" << Theme::secondaryLabel();
    QTest::newRow("failed, message never shown")
        << ConnectionStatus::failure(QStringLiteral("<b>boom</b>")) << "Error" << Theme::red();
}

// The dot, the pill and Theme::statusColor are checked against the same row, so all three must
// agree for every state.
void TestKit::statusPresentation()
{
    QFETCH(ConnectionStatus, status);
    QFETCH(QString, label);
    QFETCH(QColor, color);
    StatusDot dot(status);
    StatusPill pill(status);
    QCOMPARE(dot.accessibleName(), label);
    QCOMPARE(pill.text(), label);
    QCOMPARE(pill.accessibleName(), label);
    QCOMPARE(Theme::statusColor(status), color);
}

// Pulsing needs both the connecting state and a dot on screen. It is checked before show, after
// the window is exposed, across a status change each way and after hide.
void TestKit::pulseRingFollowsConnectingAndVisibility()
{
    QWidget window;
    auto *dot = new StatusDot(ConnectionStatus::connecting, &window);
    QVERIFY(!dot->isPulsing()); // not on screen yet
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(dot->isPulsing());
    dot->setStatus(ConnectionStatus::connected);
    QVERIFY(!dot->isPulsing());
    dot->setStatus(ConnectionStatus::connecting);
    QVERIFY(dot->isPulsing());
    window.hide();
    QVERIFY(!dot->isPulsing());
}

// Switching to connecting must change neither the dot's size nor its size hint, so the layout
// around it does not move when pulsing starts.
void TestKit::dotKeepsItsSizeWhilePulsing()
{
    StatusDot dot(ConnectionStatus::disconnected);
    dot.show();
    const QSize before = dot.size();
    dot.setStatus(ConnectionStatus::connecting);
    QCOMPARE(dot.size(), before);
    QCOMPARE(dot.sizeHint(), before);
}

// Rows come from each vendor's systemImage plus the names the shell uses directly, so a symbol
// added to either set without a drawing fails here.
void TestKit::everyUsedSymbolHasADrawing_data()
{
    QTest::addColumn<QString>("name");
    for (const RouterVendor vendor : RouterVendor::allCases())
        QTest::newRow(qPrintable(vendor.rawValue())) << vendor.systemImage();
    const char *shell[] = {"plus", "pencil", "bolt.slash", "trash", "wifi.exclamationmark",
                           "antenna.radiowaves.left.and.right", "arrow.down.doc.fill",
                           "sparkles", "wifi.slash", "bolt.fill", "xmark",
                           "point.3.connected.trianglepath.dotted"};
    for (const char *name : shell)
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Drawn at 24 px in black, a symbol passes only if more than 10 of its 576 pixels have alpha above
// 128, which rules out a blank or nearly blank image.
void TestKit::everyUsedSymbolHasADrawing()
{
    QFETCH(QString, name);
    QVERIFY2(Symbols::exists(name), qPrintable(name));
    const QImage image = Symbols::pixmap(name, 24, Qt::black).toImage();
    QCOMPARE(image.size(), QSize(24, 24));
    int inked = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            inked += qAlpha(image.pixel(x, y)) > 128;
    QVERIFY2(inked > 10, qPrintable(name)); // something is actually drawn
}

// An unknown name is reported as missing and gives a null icon. A plus drawn in red has a pure red
// centre pixel, which shows that the colour passed to pixmap is the colour painted.
void TestKit::symbolsTakeTheirColourAtPaintTime()
{
    QVERIFY(!Symbols::exists(QStringLiteral("no.such.symbol")));
    QVERIFY(Symbols::icon(QStringLiteral("no.such.symbol")).isNull());
    const QImage red = Symbols::pixmap(QStringLiteral("plus"), 24, Qt::red).toImage();
    const QColor centre = red.pixelColor(12, 12);
    QCOMPARE(centre.red(), 255);
    QCOMPARE(centre.green(), 0);
    QVERIFY(!Symbols::applicationIcon().isNull());
}

// The 300 ms server delay keeps the check running long enough for canCheckForUpdates to be seen
// false. Three changes are expected: false to true on startUpdater, true to false as the check
// begins, and back to true when it ends.
void TestKit::updaterCanCheckFollowsStartAndRunningCheck()
{
    FeedServer server;
    server.respond(200, feedWith("1.0.0"), 300);
    Updater::Options options;
    options.feedUrl = server.url();
    options.installedVersion = QStringLiteral("1.0.0");
    Updater updater(false, nullptr, options);
    QVERIFY(!updater.canCheckForUpdates());
    QSignalSpy changed(&updater, &Updater::canCheckForUpdatesChanged);
    updater.startUpdater();
    QVERIFY(updater.canCheckForUpdates());
    updater.checkForUpdates();
    QVERIFY(!updater.canCheckForUpdates());
    QTRY_VERIFY(updater.canCheckForUpdates());
    QCOMPARE(changed.count(), 3);
}

// The installed version is 1.2 in every row. Live 1.2.0 equals it, 1.1 is older, and 1.10 is newer
// because its second piece 10 exceeds 2. A 404 is expected to give unreachable whatever the body
// says.
void TestKit::updaterReports_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("live");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("title");
    QTest::newRow("same version") << 200 << QByteArray("1.2.0") << int(Updater::Outcome::upToDate)
                                  << "Quorvel is up to date";
    QTest::newRow("installed ahead") << 200 << QByteArray("1.1") << int(Updater::Outcome::upToDate)
                                     << "Quorvel is up to date";
    QTest::newRow("newer live") << 200 << QByteArray("1.10")
                                << int(Updater::Outcome::updateAvailable)
                                << "Quorvel 1.10 is available";
    QTest::newRow("feed missing") << 404 << QByteArray("9") << int(Updater::Outcome::unreachable)
                                  << "Couldn\u2019t check for updates";
}

// The dialog must already exist and show the checking text when checkForUpdates() returns, before
// any reply. After checkFinished, its outcome must match the row and its labels must include the
// row's title; on failure the visible labels are printed joined by "|".
void TestKit::updaterReports()
{
    QFETCH(int, status);
    QFETCH(QByteArray, live);
    QFETCH(int, outcome);
    QFETCH(QString, title);
    FeedServer server;
    server.respond(status, feedWith(live));
    Updater::Options options;
    options.feedUrl = server.url();
    options.installedVersion = QStringLiteral("1.2");
    // The download page is a loopback URL, so the updater's window can be built without any
    // outside address.
    options.downloadPage = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    Updater updater(true, nullptr, options);
    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.checkForUpdates();
    QVERIFY(updater.window());
    QVERIFY(labelTexts(updater.window()).contains(QStringLiteral("Checking for updates\u2026")));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(int(finished.at(0).at(0).value<Updater::Outcome>()), outcome);
    QVERIFY2(labelTexts(updater.window()).contains(title),
             qPrintable(labelTexts(updater.window()).join(QLatin1Char('|'))));
}

// With a 200 ms server delay, the second call arrives while the first check is still running. It
// must reuse the same window and send no request, so one finish and one request are counted.
void TestKit::secondCheckWhileRunningIsHarmless()
{
    FeedServer server;
    server.respond(200, feedWith("1.0"), 200);
    Updater::Options options;
    options.feedUrl = server.url();
    Updater updater(true, nullptr, options);
    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.checkForUpdates();
    QDialog *window = updater.window();
    updater.checkForUpdates();
    QCOMPARE(updater.window(), window);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(server.requests(), 1);
    // A check made afterwards is the next to finish and the next the feed hears.
    updater.checkForUpdates();
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(server.requests(), 2);
}

void TestKit::escapedMnemonicDoublesAmpersands()
{
    // escapedMnemonic doubles each ampersand so that a button shows it literally instead of taking
    // it as a shortcut marker: "R&D Router" becomes "R&&D Router".
    QCOMPARE(escapedMnemonic(QStringLiteral("R&D Router")), QStringLiteral("R&&D Router"));
    QPushButton button(escapedMnemonic(QStringLiteral("A&B")));
    QCOMPARE(button.text(), QStringLiteral("A&&B"));
}

// Creates a full QApplication, because these tests show widgets and wait for windows to be
// exposed.
QTEST_MAIN(TestKit)
#include "tst_kit.moc"
