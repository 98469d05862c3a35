/*
 * Qt Test cases for the GlassKit widgets and the Motion helpers: level tints, the matrix zoom
 * control and its shared cell size, text wrapping, the error banner, the router backdrop, floating
 * panels, symbols, springs and transitions. Each slot builds its subject on the stack and drives
 * it with clicks, setters or grabs, then compares what it reports or paints with exact numbers.
 * The zoom tests put two controls on one MatrixCellSize, so a change made through either must show
 * in both. The animation tests create a SteppedAnimations clock first, advance it with explicit
 * step and settle calls, and then read the current values.
 */
#include "Platform/Gui/Symbols.h"
#include "SteppedAnimations.h"
#include "Theme/GlassKit.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"

#include <QAbstractButton>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace GlassKit;
using namespace std::chrono_literals;

namespace {

// Every level gets the same one-letter name, so only its index and kind tell levels apart.
RouterLevel level(int index, LevelKind kind)
{
    return RouterLevel { index, QStringLiteral("L"), kind };
}

// Presses a zoom button `times` times and returns the sizes it produced.
QList<double> press(QAbstractButton *button, MatrixCellSize &size, int times)
{
    // Records the size after each click, and stops at the first disabled button, so `times` is
    // only an upper bound: twenty presses up from 44 with a maximum of 68 record four sizes.
    QList<double> seen;
    for (int i = 0; i < times && button->isEnabled(); ++i) {
        QTest::mouseClick(button, Qt::LeftButton);
        seen.append(size.value());
    }
    return seen;
}

// A plain colour behind whatever is laid on it.
class Ground final : public QWidget
{
public:
    // The test changes this between grabs to compare the same banner pixel over two different
    // grounds.
    QColor color;

protected:
    // The whole rect is refilled on every paint, so each grab shows the colour set just before it.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), color); }
};

} // namespace

class TestGlassKit : public QObject
{
    Q_OBJECT

private slots:
    void levelTintByIndexNotPosition();

    void zoomStepsAndClamps_data();
    void zoomStepsAndClamps();
    void zoomOutsideTheBoundsClampsOnTheFirstStep();
    void zoomFollowsChangesMadeElsewhere();
    void zoomCapsuleKeepsItsInsets();
    void cellSizeIsKeptUnderItsKey();

    void wrappedLinesLimitAndElide();

    void bannerShowsTheMessageVerbatim();
    void bannerHidesWhatLiesBehindIt();
    void bannerDismissesOnClickOnce();
    void bannerWaitRunsOnlyWhileShown();
    void bannerWaitRestartsOnlyForANewText();

    void backdropWashesTheTopHalfOnly();
    void floatingPanelOutlinesInsideTheEdge();
    void kitSymbolsExist();

    void springsComeToRestWhereTheyAim_data();
    void springsComeToRestWhereTheyAim();
    void springAnimationFollowsItsSpringAndEnds();
    void transitionsMoveOnlyWhatChangedThenStop();
};

// With no levels the tint is the accent. The lookup goes by a level's index, and the first level
// carrying that index wins: index 4 is audio (green), not multi (purple). An index that no level
// has also gives the accent.
void TestGlassKit::levelTintByIndexNotPosition()
{
    RouterState state;
    QCOMPARE(levelTint(state, 0), Theme::accent());
    state.levels = { level(4, LevelKind::audio), level(1, LevelKind::data),
                     level(4, LevelKind::multi), level(2, LevelKind::video) };
    QCOMPARE(levelTint(state, 4), Theme::green()); // the first level with index 4
    QCOMPARE(levelTint(state, 1), Theme::orange());
    QCOMPARE(levelTint(state, 2), Theme::blue());
    QCOMPARE(levelTint(state, 0), Theme::accent()); // position 0 is not index 0
    state.levels.append(level(7, LevelKind::multi));
    QCOMPARE(levelTint(state, 7), Theme::purple());
}

void TestGlassKit::zoomStepsAndClamps_data()
{
    // Each press moves the size by 6 within 30..68, and a step that would cross a bound lands on
    // the bound: 32 - 6 = 26 gives 30, and 66 + 6 = 72 gives 68.
    QTest::addColumn<double>("start");
    QTest::addColumn<bool>("larger");
    QTest::addColumn<QList<double>>("steps");
    QTest::newRow("44 up") << 44.0 << true << QList<double> { 50, 56, 62, 68 };
    QTest::newRow("44 down, clamped at 30") << 44.0 << false << QList<double> { 38, 32, 30 };
    QTest::newRow("30 up, clamped at 68")
        << 30.0 << true << QList<double> { 36, 42, 48, 54, 60, 66, 68 };
}

void TestGlassKit::zoomStepsAndClamps()
{
    QFETCH(double, start);
    QFETCH(bool, larger);
    QFETCH(QList<double>, steps);
    // An empty key keeps the size in memory only, as cellSizeIsKeptUnderItsKey checks.
    MatrixCellSize size(QString(), start);
    MatrixZoomControl zoom(true, size, 30, 68);
    QAbstractButton *button = larger ? zoom.largerButton() : zoom.smallerButton();
    QAbstractButton *other = larger ? zoom.smallerButton() : zoom.largerButton();
    // Twenty presses is more than any row needs, so the list ends at the press that disabled the
    // button.
    QCOMPARE(press(button, size, 20), steps);
    QVERIFY(!button->isEnabled()); // at the bound
    QVERIFY(other->isEnabled());
}

void TestGlassKit::zoomOutsideTheBoundsClampsOnTheFirstStep()
{
    // A start above the maximum is left as it is, and the first smaller press steps by 6 from it
    // (100 to 94) rather than jumping to 68.
    MatrixCellSize size(QString(), 100);
    MatrixZoomControl zoom(false, size, 30, 68);
    QCOMPARE(size.value(), 100.0); // shown unchanged
    QVERIFY(!zoom.largerButton()->isEnabled());
    QTest::mouseClick(zoom.smallerButton(), Qt::LeftButton);
    QCOMPARE(size.value(), 94.0);

    // Set directly on the shared size with no click, yet the control's buttons follow it: 12 is
    // below 30, so smaller is disabled and larger goes to 18.
    size.setValue(12);
    QVERIFY(!zoom.smallerButton()->isEnabled());
    QTest::mouseClick(zoom.largerButton(), Qt::LeftButton);
    QCOMPARE(size.value(), 18.0);
}

void TestGlassKit::zoomFollowsChangesMadeElsewhere()
{
    // No bounds are given, so the control uses its defaults, and the size starts at
    // defaultMatrixCellSize.
    MatrixCellSize size { QString() };
    MatrixZoomControl first(true, size);
    MatrixZoomControl second(false, size);
    QCOMPARE(first.smallerButton()->accessibleName(), QStringLiteral("Smaller cells"));
    QCOMPARE(first.largerButton()->accessibleName(), QStringLiteral("Larger cells"));
    QCOMPARE(size.value(), defaultMatrixCellSize);

    QSignalSpy changed(&size, &MatrixCellSize::valueChanged);
    // Ten presses are asked for but only four changes arrive, because press stops once the button
    // disables at the maximum.
    press(first.largerButton(), size, 10);
    QCOMPARE(size.value(), maximumMatrixCellSize);
    QCOMPARE(changed.size(), 4); // 50, 56, 62, 68
    // The second control saw the change made through the first; its click then re-enables the
    // first control's larger button.
    QVERIFY(!second.largerButton()->isEnabled());
    QTest::mouseClick(second.smallerButton(), Qt::LeftButton);
    QVERIFY(first.largerButton()->isEnabled());
}

void TestGlassKit::zoomCapsuleKeepsItsInsets()
{
    MatrixCellSize size { QString() };
    MatrixZoomControl bare(true, size);
    MatrixZoomControl capsule(false, size);
    // The capsule adds a fixed 32 by 18 around the bare, embedded control.
    QCOMPARE(bare.sizeHint().height(), 34);
    QCOMPARE(capsule.sizeHint() - bare.sizeHint(), QSize(32, 18));
    QVERIFY(bare.isEmbedded());
    QVERIFY(!capsule.isEmbedded());
}

void TestGlassKit::cellSizeIsKeptUnderItsKey()
{
    const QString key = QStringLiteral("test/cellSize");
    // A non-numeric value is written under the key first, so the constructor has to reject what it
    // reads and fall back to the default.
    QSettings settings(QStringLiteral("Quorvel"), QStringLiteral("Quorvel"));
    settings.setValue(key, QStringLiteral("wide"));
    settings.sync();
    {
        // This object is destroyed at the end of the block, so the 56 that `again` reads comes
        // back through the settings store.
        MatrixCellSize stored(key);
        QCOMPARE(stored.value(), defaultMatrixCellSize); // not a number: the default
        stored.setValue(56);
        stored.setValue(qQNaN()); // refused
        QCOMPARE(stored.value(), 56.0);
    }
    MatrixCellSize again(key);
    QCOMPARE(again.value(), 56.0);
    // With an empty key nothing is stored: a fresh object with the same start reads 38, not 62.
    MatrixCellSize memoryOnly(QString(), 38);
    memoryOnly.setValue(62);
    QVERIFY(!settings.contains(QString()));
    QCOMPARE(MatrixCellSize(QString(), 38).value(), 38.0);
}

void TestGlassKit::wrappedLinesLimitAndElide()
{
    // The arguments are text, font, line width and maximum line count.
    const QFont font = Theme::font(Theme::TextStyle::callout);
    const QFontMetricsF metrics(font);
    QCOMPARE(wrappedLines(QStringLiteral("Short"), font, 400, 2), QStringList { "Short" });
    QVERIFY(wrappedLines(QString(), font, 400, 2).isEmpty());

    const QString words = QStringLiteral("Destination Stage Left Program is locked and cannot "
                                         "take a new source until it is unlocked again");
    // At width 160 the text needs more than two lines, so the last kept line ends in an ellipsis
    // (U+2026). The half-pixel margin allows for fractional advances.
    const QStringList two = wrappedLines(words, font, 160, 2);
    QCOMPARE(two.size(), 2);
    QVERIFY(two.last().endsWith(QChar(0x2026)));
    for (const QString &line : two)
        QVERIFY2(metrics.horizontalAdvance(line) <= 160.5, qPrintable(line));
    // With room for five lines, joining and simplifying gives back the original text, so no word
    // is dropped or altered.
    QCOMPARE(wrappedLines(words, font, 160, 5).join(' ').simplified(), words);

    // A break in the text starts a new line; one word wider than a line is split.
    QCOMPARE(wrappedLines(QStringLiteral("One\nTwo"), font, 400, 3),
             (QStringList { "One", "Two" }));
    // Sixty W's cannot fit in 80 units; the pieces concatenate back to the word, so nothing is
    // added at the breaks.
    const QString longWord(60, QLatin1Char('W'));
    const QStringList split = wrappedLines(longWord, font, 80, 20);
    QVERIFY(split.size() > 1);
    QCOMPARE(split.join(QString()), longWord);
}

void TestGlassKit::bannerShowsTheMessageVerbatim()
{
    // Markup and an entity that must be kept as literal text.
    const QString message = QStringLiteral("<b>Stage &amp; Screen</b> is locked.");
    ErrorBanner banner(message);
    QCOMPARE(banner.message(), message);
    QCOMPARE(banner.accessibleName(), message);
    banner.resize(banner.sizeHint());
    QCOMPARE(banner.lines(), QStringList { message }); // markup stays text, on one line

    // 200 copies of "word ", 1000 characters, still come out as two lines at width 300, while the
    // height for that width stays above a one-line banner's.
    banner.setMessage(QString(200, QLatin1Char('x')).replace(QLatin1Char('x'), "word "));
    banner.resize(300, banner.heightForWidth(300));
    QCOMPARE(banner.lines().size(), 2);
    QVERIFY(banner.heightForWidth(300) > ErrorBanner(QStringLiteral("Short.")).heightForWidth(300));
}

// The banner was a 15 % wash only: over the device header, its texts and controls showed
// through and ran into the message.
void TestGlassKit::bannerHidesWhatLiesBehindIt()
{
    Ground ground;
    ground.resize(420, 80);
    // The banner is a child of the ground, so grabbing the ground paints both.
    auto *banner = new ErrorBanner(QStringLiteral("Dest 3 is locked."), &ground);
    banner->setGeometry(10, 10, 400, banner->heightForWidth(400));
    // 120 units right of the centre, clear of the text, so only the banner's own fill is sampled.
    const QPoint inside = banner->geometry().center() + QPoint(120, 0); // right of the text
    ground.color = Qt::black;
    const QColor overBlack = ground.grab().toImage().pixelColor(inside);
    ground.color = Qt::white;
    const QColor overWhite = ground.grab().toImage().pixelColor(inside);
    // Equal colours over black and over white mean nothing of the ground shows through at this
    // point.
    QCOMPARE(overBlack, overWhite);
    // Still the red wash over the window colour.
    QVERIFY(overWhite.red() > overWhite.green());
}

void TestGlassKit::bannerDismissesOnClickOnce()
{
    // A ten-minute wait cannot end during the test, so the only dismissal can come from the click.
    ErrorBanner banner(QStringLiteral("Link dropped."), nullptr, 10min);
    QSignalSpy dismissed(&banner, &ErrorBanner::dismissRequested);
    banner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    // The test takes the banner's QTimer child to be its dismissal wait.
    auto *wait = banner.findChild<QTimer *>();
    QVERIFY(wait->isActive());
    QTest::mouseClick(&banner, Qt::LeftButton, {}, banner.rect().center());
    QCOMPARE(dismissed.size(), 1);
    QVERIFY(!wait->isActive()); // the tap ends the wait: no second dismissal
}

void TestGlassKit::bannerWaitRunsOnlyWhileShown()
{
    // A zero delay would fire on the first event pass if the wait were running.
    ErrorBanner banner(QStringLiteral("Link dropped."), nullptr, 0ms);
    QSignalSpy dismissed(&banner, &ErrorBanner::dismissRequested);
    QCoreApplication::processEvents();
    QCOMPARE(dismissed.size(), 0); // never shown, never waits

    banner.show();
    // Hidden before any events are processed, so a wait started by show must be stopped by hide.
    banner.hide(); // gone before the wait ends: cancelled
    QCoreApplication::processEvents();
    QCOMPARE(dismissed.size(), 0);

    banner.show();
    // Shown again, the zero wait runs and requests dismissal exactly once.
    QTRY_COMPARE(dismissed.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(dismissed.size(), 1); // one wait, one dismissal
}

void TestGlassKit::bannerWaitRestartsOnlyForANewText()
{
    const auto delay = 10min;
    ErrorBanner banner(QStringLiteral("First."), nullptr, delay);
    // Ten minutes become an interval of 600000 ms.
    QCOMPARE(banner.findChild<QTimer *>()->interval(),
             int(std::chrono::milliseconds(delay).count()));
    banner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    auto *wait = banner.findChild<QTimer *>();
    // Waits until more than 100 ms have passed, so a restart shows up as a larger remaining time.
    QTRY_VERIFY(wait->remainingTime() < wait->interval() - 100); // it has been running a while
    const int left = wait->remainingTime();
    banner.setMessage(QStringLiteral("First."));
    QVERIFY(wait->remainingTime() <= left); // same text: the wait goes on
    banner.setMessage(QStringLiteral("Second."));
    QVERIFY(wait->remainingTime() > left); // new text: waits afresh
    QTRY_VERIFY(wait->remainingTime() < left);
    // Unlike setMessage with the same text, report with the same text restarts the wait.
    banner.report(QStringLiteral("Second.")); // the same failure again: waits afresh too
    QVERIFY(wait->remainingTime() > left);
    QCOMPARE(banner.message(), QStringLiteral("Second."));
    // A default-constructed banner waits 4000 ms.
    QCOMPARE(ErrorBanner().findChild<QTimer *>()->interval(), 4000);
}

void TestGlassKit::backdropWashesTheTopHalfOnly()
{
    const QColor tint(255, 0, 0);
    RouterBackdrop backdrop(tint);
    backdrop.resize(200, 400);
    // A 200 by 400 grab: row 0 is in the top half, and rows 201 and 399 are below the middle.
    const QImage image = backdrop.grab().toImage();
    const QColor window = Theme::windowBackground();
    const QColor top = image.pixelColor(100, 0);
    QVERIFY(top.red() >= window.red());
    QVERIFY(top.green() < window.green()); // red laid over the window colour
    QCOMPARE(image.pixelColor(100, 399), window);
    QCOMPARE(image.pixelColor(100, 201), window);

    // An invalid colour removes the wash, leaving the window colour even at the top.
    backdrop.setTint(QColor());
    QCOMPARE(backdrop.grab().toImage().pixelColor(100, 0), window);
}

void TestGlassKit::floatingPanelOutlinesInsideTheEdge()
{
    // The panel is 30 high in a 40-high image, leaving rows 30 to 39 below the panel's bounds free
    // for the check at (60, 36).
    QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::green, 5));
    paintFloatingPanel(painter, QRectF(0, 0, 120, 30));
    // The pen set before the call is still in place afterwards.
    QCOMPARE(painter.pen().color(), QColor(Qt::green)); // painter left as it was
    painter.end();
    // With the default radius the panel has fully round ends, so the corner pixel stays empty.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0); // a capsule: round ends
    QVERIFY(qAlpha(image.pixel(60, 15)) > 0);
    QCOMPARE(qAlpha(image.pixel(60, 36)), 0); // nothing drawn outside the bounds' shadow

    image.fill(Qt::transparent);
    QPainter corners(&image);
    // A radius of 4 instead of the default.
    paintFloatingPanel(corners, QRectF(0, 0, 120, 30), 4.0);
    corners.end();
    QVERIFY(qAlpha(image.pixel(3, 3)) > 0); // a small radius fills most of the corner
}

void TestGlassKit::kitSymbolsExist()
{
    // The symbol names the kit uses; each must be known to Symbols.
    for (const char *name : { "minus", "plus", "square.grid.3x3", "exclamationmark.triangle.fill" })
        QVERIFY2(Symbols::exists(QString::fromLatin1(name)), name);
}

void TestGlassKit::springsComeToRestWhereTheyAim_data()
{
    QTest::addColumn<double>("response");
    QTest::addColumn<double>("damping");
    QTest::addColumn<double>("peak"); // the highest value on the way
    QTest::addColumn<int>("settleFrom"); // ms, bounds of the settle time
    QTest::addColumn<int>("settleTo");
    // Damping below 1 overshoots to 1.0063; damping of 1.0 and above has a peak of exactly 1, with
    // no overshoot.
    QTest::newRow("selection spring: overshoots under 1 %") << 0.5 << 0.85 << 1.0063 << 450 << 700;
    QTest::newRow("crosspoint spring: critically damped") << 0.28 << 1.0 << 1.0 << 350 << 450;
    QTest::newRow("overdamped creeps in") << 0.3 << 1.5 << 1.0 << 500 << 1500;
}

void TestGlassKit::springsComeToRestWhereTheyAim()
{
    QFETCH(double, response);
    QFETCH(double, damping);
    QFETCH(double, peak);
    QFETCH(int, settleFrom);
    QFETCH(int, settleTo);
    const Motion::Spring spring { response, damping };
    QCOMPARE(Motion::springValue(spring, 0), 0.0);
    double highest = 0;
    // Samples every millisecond up to three seconds to find the highest value reached.
    for (int ms = 1; ms < 3000; ++ms)
        highest = std::max(highest, Motion::springValue(spring, ms / 1000.0));
    QVERIFY2(qAbs(highest - peak) < 0.0005, qPrintable(QString::number(highest, 'f', 5)));
    const int settle = int(Motion::settleTime(spring).count());
    QVERIFY2(settle >= settleFrom && settle <= settleTo, qPrintable(QString::number(settle)));
    // From the settle time on, sampled every 7 ms for two more seconds, the value must stay within
    // 0.001 of the target.
    for (int ms = settle; ms < settle + 2000; ms += 7)
        QVERIFY(qAbs(1 - Motion::springValue(spring, ms / 1000.0)) < 0.001);
    // Nonsense parameters jump to the end instead of dividing by zero.
    QCOMPARE(Motion::springValue({ 0, 0.85 }, 0.1), 1.0);
    // A negative response gives a settle time of 1 ms.
    QCOMPARE(Motion::settleTime({ -1, 0 }).count(), 1);
}

void TestGlassKit::springAnimationFollowsItsSpringAndEnds()
{
    SteppedAnimations clock;
    Motion::SpringAnimation move(Motion::standardSpring);
    // The animation's duration is the spring's settle time in whole milliseconds.
    QCOMPARE(move.duration(), int(Motion::settleTime(Motion::standardSpring).count()));
    move.setStartValue(0.0);
    move.setEndValue(100.0);
    move.start();
    clock.step(96);
    QCOMPARE(move.currentTime(), 96);
    // Start 0 and end 100, so the value at 96 ms is 100 times the unit spring's value at 0.096 s.
    QCOMPARE(move.currentValue().toDouble(),
             100 * Motion::springValue(Motion::standardSpring, move.currentTime() / 1000.0));
    // Runs the clock until the animation is done; it must stop exactly on its end value.
    clock.settle();
    QCOMPARE(move.state(), QAbstractAnimation::Stopped);
    QCOMPARE(move.currentValue().toDouble(), 100.0);
}

void TestGlassKit::transitionsMoveOnlyWhatChangedThenStop()
{
    SteppedAnimations clock;
    Motion::Transitions transitions;
    QSignalSpy frames(&transitions, &Motion::Transitions::frame);
    const auto spring = Motion::Timing::of(Motion::standardSpring);
    const auto hover = Motion::Timing::easedOut(Motion::hoverDuration);
    // First reads stand where they aim.
    QCOMPARE(transitions.value(1, 1, spring), 1.0);
    QCOMPARE(transitions.value(2, 0, hover), 0.0);
    // For a key that has never been read, current returns the fallback it was given.
    QCOMPARE(transitions.current(3, 0.5), 0.5);
    QVERIFY(!transitions.isMoving());

    // A new target for a known key returns the old value and starts a motion from it.
    QCOMPARE(transitions.value(2, 1, hover), 0.0); // starts where it stood
    QVERIFY(transitions.isMoving(2));
    clock.step(48);
    // A fallback of -1 could not pass the range check, so a missing key would show.
    const double partway = transitions.current(2, -1);
    QVERIFY2(partway > 0.4 && partway < 1, qPrintable(QString::number(partway)));
    // After 148 ms in all, the eased hover has arrived and nothing moves.
    clock.step(100);
    QCOMPARE(transitions.current(2, -1), 1.0);
    QVERIFY(!transitions.isMoving());
    QSet<quint64> moved;
    for (const QList<QVariant> &frame : std::as_const(frames))
        moved.insert(frame.first().toULongLong());
    QCOMPARE(moved, QSet<quint64> { 2 }); // the key at rest never asked for a repaint

    // A new target midway starts from where the value stands.
    transitions.start(1, 1, 0, spring);
    clock.step(64);
    const double between = transitions.current(1, -1);
    // Asking again for the same target during the motion returns the current value and does not
    // restart the motion.
    QCOMPARE(transitions.value(1, 1, spring), between);
    clock.settle();
    // Settling brings the key to its target of 1, and nothing is moving afterwards.
    QCOMPARE(transitions.current(1, -1), 1.0);
    QVERIFY(!transitions.isMoving());
}

QTEST_MAIN(TestGlassKit)
#include "tst_glasskit.moc"
