// Opens every screen in its main states at the smallest and a large window size, with long
// names and long failure texts, and checks that no visible text is given less room than it
// needs and that the floating control bar leaves nothing behind when it changes shape.
#include "ControllerRig.h"
#include "Controllers/ConnectionStore.h"
#include "Drivers/SimulatorDriver.h"
#include "FakeServiceBrowser.h"
#include "Platform/Text.h"
#include "SteppedAnimations.h"
#include "Support/LiveFeedChecker.h"
#include "Theme/Controls.h"
#include "Views/Labels/LabelsEditor.h"
#include "Views/Matrix/CrosspointMatrixView.h"
#include "Views/Shell/AboutView.h"
#include "Views/Shell/RouterEditor.h"
#include "Views/Workspace/ControlBar.h"
#include "Views/Workspace/QuorvelView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// Window sizes used throughout: the smallest is also the central area the dialog checks require.
const QSize smallest(860, 560);
const QSize large(1400, 900);

const QString longName = QStringLiteral("Outside Broadcast Truck Seven \u2014 Main Production");
const QString longFailure = QStringLiteral(
    "The router at 127.0.0.1:9990 closed the connection while its state was being read: it may "
    "be serving another control panel, or its control port is switched off.");

// Builds a slash-joined path from the top window down to widget, using each object name or, when
// it is empty, the class name, so every failure says where it is.
QString where(const QWidget *widget)
{
    QStringList path;
    for (const QWidget *w = widget; w; w = w->parentWidget())
        path.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                               : w->objectName());
    return path.join(QLatin1Char('/'));
}

// Removes single '&' mnemonic markers but keeps a literal '&'. "&&" is parked as \x01 so the
// removal cannot touch it: "Save && &Quit" becomes "Save \x01 Quit", then "Save & Quit".
QString withoutMnemonics(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// Every visible text-bearing widget under `root` that is smaller than its text needs.
QStringList clippedTexts(QWidget *root)
{
    QStringList found;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : std::as_const(widgets)) {
        if (!w->isVisible() || w->size().isEmpty() || qobject_cast<ElidedLabel *>(w))
            continue;
        const QSize size = w->size();
        if (auto *label = qobject_cast<QLabel *>(w)) {
            const QString text = label->text();
            // Rich text is skipped, because measuring its raw string with font metrics would count
            // the markup.
            const bool rich = label->textFormat() == Qt::RichText
                || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
            if (text.isEmpty() || rich)
                continue;
            // A wrapping label is judged by the height its text needs at its current width.
            if (label->wordWrap()) {
                const int need = label->heightForWidth(size.width());
                if (size.height() < need)
                    found << QStringLiteral("%1 \"%2\": %3 px high, needs %4")
                                 .arg(where(w), text)
                                 .arg(size.height())
                                 .arg(need);
                continue;
            }
            // Unwrapped text needs its widest line and (lines - 1) line spacings plus one font
            // height; for example, three lines with spacing 16 and height 15 need 47 px.
            const QFontMetrics metrics(label->font());
            const QStringList lines = text.split(QLatin1Char('\n'));
            int widest = 0;
            for (const QString &line : lines)
                widest = std::max(widest, metrics.horizontalAdvance(line));
            // contentsRect leaves out margins and frame, so only the room that text can use is
            // compared.
            const QSize room = label->contentsRect().size();
            const int tall = int(lines.size() - 1) * metrics.lineSpacing() + metrics.height();
            if (room.width() < widest || room.height() < tall)
                found << QStringLiteral("%1 \"%2\": %3x%4, needs %5x%6")
                             .arg(where(w), text)
                             .arg(room.width())
                             .arg(room.height())
                             .arg(widest)
                             .arg(tall);
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            // A button that shows only its symbol keeps its words for tips and screen readers.
            if (auto *tool = qobject_cast<QToolButton *>(w);
                tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
                continue;
            // Mnemonics come out before measuring. Only the text's advance and one line's height
            // are compared; padding is not counted.
            const QString text = withoutMnemonics(button->text());
            const QFontMetrics metrics(button->font());
            if (!text.isEmpty()
                && (size.width() < metrics.horizontalAdvance(text)
                    || size.height() < metrics.height()))
                found << QStringLiteral("%1 \"%2\": %3x%4")
                             .arg(where(w), text)
                             .arg(size.width())
                             .arg(size.height());
        } else if (!w->layout() && w->hasHeightForWidth()
                   && size.height() < w->heightForWidth(size.width())) {
            // Widgets that wrap text of their own: the error banner, the control bar.
            found << QStringLiteral("%1: %2 px high, needs %3")
                         .arg(where(w))
                         .arg(size.height())
                         .arg(w->heightForWidth(size.width()));
        }
    }
    return found;
}

// Whether the operator moves `bar`: by itself, or by the mouse wheel over its area.
bool operatorScrolls(QAbstractScrollArea *area, QScrollBar *bar)
{
    // Saves the bar's value, moves it to its minimum, sends one downward wheel notch (-120) to the
    // viewport, checks whether the bar moved, and restores the value. A visible bar counts as
    // scrollable even if the wheel did nothing.
    const int kept = bar->value();
    bar->setValue(bar->minimum());
    QWheelEvent wheel({}, {}, {}, { 0, -120 }, {}, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &wheel);
    const bool moved = bar->value() != bar->minimum();
    bar->setValue(kept);
    return moved || bar->isVisible();
}

// Every visible control under `root` out of the operator's reach: one not whole in its window
// lies in a scroll area that the operator moves towards it. And every one a screen reader is
// told of wrongly: it is off screen exactly when none of it shows (Qt's own controls never
// say so; where a scroll bar shows, it tells that more lies beyond).
QStringList outOfReach(QWidget *root)
{
    QStringList found;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->window() != root->window()
            || !(qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)))
            continue;
        // The widget's full rectangle in window coordinates.
        const QRect whole(w->mapTo(w->window(), QPoint()), w->size());
        QRect shown = w->rect(); // what its window shows of it, cut by every parent
        // Each step moves the rectangle into the parent's coordinates and clips it to the parent,
        // up to the window.
        for (const QWidget *p = w; !p->isWindow(); p = p->parentWidget())
            shown = shown.translated(p->pos()) & p->parentWidget()->rect();
        QAbstractScrollArea *area = nullptr;
        // The scroll area is the parent of the nearest ancestor that lies directly in one, such as
        // its viewport.
        for (QWidget *p = w->parentWidget(); p && !area; p = p->parentWidget())
            area = qobject_cast<QAbstractScrollArea *>(p->parentWidget());
        bool reached = shown == whole, barred = false;
        if (area && !reached) {
            const QRect port(area->viewport()->mapTo(w->window(), QPoint()),
                             area->viewport()->size());
            // A direction needs scrolling only if the widget overflows the viewport that way.
            // barred means every such direction has a visible scroll bar.
            const bool across = whole.left() < port.left() || whole.right() > port.right();
            const bool down = whole.top() < port.top() || whole.bottom() > port.bottom();
            QScrollBar *h = area->horizontalScrollBar(), *v = area->verticalScrollBar();
            reached = (!across || operatorScrolls(area, h)) && (!down || operatorScrolls(area, v));
            barred = (!across || h->isVisible()) && (!down || v->isVisible());
        }
        // The accessibility offscreen flag is what a screen reader is told.
        const bool heardOff = QAccessible::queryAccessibleInterface(w)->state().offscreen;
        // A visible scroll bar excuses a mismatch between the offscreen flag and whether any of
        // the widget shows.
        if (!reached || (heardOff != shown.isEmpty() && !barred))
            found << where(w)
                    + QStringLiteral(" out of reach, or heard as shown: %1").arg(!heardOff);
    }
    return found;
}

// The no-op deleter lets the view share a controller owned by the rig or the test without ever
// deleting it.
std::shared_ptr<RouterController> shared(RouterController &controller)
{
    return { &controller, [](RouterController *) {
            } };
}

RouterState longState(int sources, int destinations, int levels)
{
    // Long labels on every port, so names wrap or elide wherever they are shown.
    RouterState state = makeState(sources, destinations, levels);
    state.model = QStringLiteral("Ultra-Wide Production Frame 288\u00d7288 with Audio Breakaway");
    for (Port &port : state.sources)
        port.label = QStringLiteral("Camera %1 Long Lens Iso Feed").arg(port.index + 1);
    for (Port &port : state.destinations) {
        port.label = QStringLiteral("Programme Monitor Wall %1").arg(port.index + 1);
        // Level 0 routes each destination from source index % sources; with 24 and 24 ports, each
        // destination takes the source of the same index. sources must be nonzero.
        state.routing[0].insert(port.index, port.index % sources);
    }
    return state;
}

// Keeps every run of text painted on it, and whether the run reads right to left.
struct TextRecorder final : QImage, QPaintEngine
{
    // Both the paint device, 3000x2000 so it can hold the large window, and its own engine.
    // render() draws into it, every call except text is discarded, and drawTextItem keeps each
    // run.
    TextRecorder()
        : QImage(3000, 2000, Format_ARGB32)
        , QPaintEngine(AllFeatures)
    { }
    QPaintEngine *paintEngine() const override { return const_cast<TextRecorder *>(this); }
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override { }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { }
    void drawPath(const QPainterPath &) override { }
    void drawTextItem(const QPointF &, const QTextItem &item) override
    {
        runs.append({ item.text(), bool(item.renderFlags() & QTextItem::RightToLeft) });
    }
    Type type() const override { return User; }
    QList<std::pair<QString, bool>> runs;
};

} // namespace

class TestLayoutAudit : public QObject
{
    Q_OBJECT

private slots:
    void workspaceInEveryStatus();
    void sheetsAndAlerts();
    void editorAndAbout();
    void controlBarLeavesNoTrail();
    void hostileNamesStayInTheirPlace();

private:
    // Settles the stepped animations before measuring, then fails once, naming the state and every
    // finding joined together.
    void check(QWidget *root, const QString &state)
    {
        m_clock.settle();
        const QStringList found = clippedTexts(root) + outOfReach(root);
        if (!found.isEmpty())
            QFAIL(qPrintable(state + QStringLiteral(": ") + found.join(QStringLiteral("; "))));
    }
    // Audits the dialog `open` brings up, then closes it. It lies in the window's content,
    // below the menu bar, and on the screen; the buttons outside its scrolling body (Cancel,
    // Done, Save…) lie whole inside it. The button named `over`, if any, opens a sheet over it.
    void checkDialog(QWidget *window, const std::function<void()> &open, const QString &state,
                     const char *over = nullptr)
    {
        // Takes the first visible dialog, then any visible dialog whose parent lies in the one
        // taken, so a sheet opened over a dialog is the one audited.
        open();
        m_clock.settle();
        QDialog *dialog = nullptr;
        for (QDialog *d : window->findChildren<QDialog *>())
            if (d->isVisible() && (!dialog || d->parentWidget()->window() == dialog))
                dialog = d;
        QVERIFY2(dialog, qPrintable(state));
        check(dialog, state);
        // Only for a main window: the dialog's frame must lie within the central widget's area,
        // cut to the screen's available geometry.
        if (auto *main = qobject_cast<QMainWindow *>(window)) {
            const QWidget *content = main->centralWidget();
            const QRect room = QRect(content->mapToGlobal(QPoint()), content->size())
                                   .intersected(window->screen()->availableGeometry());
            QVERIFY2(room.contains(dialog->frameGeometry()), qPrintable(state));
        }
        // A push button counts as scrolling if any ancestor up to the dialog is a scroll area;
        // only non-scrolling buttons must lie whole inside the dialog.
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            bool scrolls = false;
            for (QWidget *w = button; w != dialog && !scrolls; w = w->parentWidget())
                scrolls = qobject_cast<QAbstractScrollArea *>(w);
            if (button->isVisible() && button->window() == dialog && !scrolls)
                QVERIFY2(
                    dialog->rect().contains(QRect(button->mapTo(dialog, QPoint()), button->size())),
                    qPrintable(state + QStringLiteral(": ") + button->text()));
        }
        // The recursive call audits the sheet and rejects it before this dialog is closed.
        if (over)
            checkDialog(
                window, [&] { dialog->findChild<QAbstractButton *>(over)->click(); },
                state + QStringLiteral(", over it"));
        // QPointer clears itself when the dialog is deleted. Posting the deferred deletes makes
        // any deleteLater run, so the check fails when the dialog is only hidden.
        QPointer<QDialog> closing(dialog);
        dialog->reject();
        m_clock.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(!closing, qPrintable(state + QStringLiteral(" stays")));
    }

    // settle() runs before each measurement and before checking that a closed dialog is gone.
    SteppedAnimations m_clock;
};

void TestLayoutAudit::workspaceInEveryStatus()
{
    ControllerRig rig;
    rig.connection.name = longName;
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    // Each state is checked at both sizes; the panels and salvos added inside are deleted at the
    // end, so the second size starts the same way.
    for (const QSize &size : { smallest, large }) {
        const QString at = QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height());
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        controller.disconnect();
        check(&view, QStringLiteral("offline") + at);
        controller.connect();
        check(&view, QStringLiteral("connecting") + at);
        for (const QString &failure :
             { QStringLiteral("The router didn't answer within 12 seconds."), longFailure }) {
            // The failure comes from the driver the rig made last; connect() after each one starts
            // a new attempt for the next text.
            rig.drivers.last()->emitEvent(RouterDriverEvent::makeError(failure));
            check(&view, QStringLiteral("failed") + at);
            controller.connect();
        }

        // 24 sources, 24 destinations and three levels, with long labels.
        rig.connectWith(longState(24, 24, 3));
        for (int i = 0; i < 6; ++i) // 60 characters each
            controller.savePanel(makePanel(
                QStringLiteral("Evening News Presentation Gallery %1, Vision and Camera Desks")
                    .arg(i),
                { i }, { i }));
        for (int i = 1; i <= 5; ++i)
            controller.saveSalvo(
                QStringLiteral("Evening News Opening Sequence, Studio B Gallery %1").arg(i),
                std::nullopt);
        controller.setActivePanelID(std::nullopt);
        controller.setLastError(longFailure);
        // Four combinations of view mode and take mode, each with a pending crosspoint, so the
        // control bar shows its take controls.
        for (const RouteViewMode mode : { RouteViewMode::matrix, RouteViewMode::list }) {
            controller.setViewMode(mode);
            for (const TakeMode take : { TakeMode::immediate, TakeMode::confirm }) {
                controller.setTakeMode(take);
                controller.setPendingDestination(2);
                controller.setPendingSource(5);
                check(&view, QStringLiteral("connected") + at);
            }
        }
        controller.setPendingSource(std::nullopt);
        controller.setPendingDestination(std::nullopt);
        controller.setTakeMode(TakeMode::immediate);
        controller.setLastError(std::nullopt);
        // Tabs scrolled out on both sides of the active one.
        controller.setActivePanelID(controller.panels().at(3).id);
        check(&view, QStringLiteral("a middle panel") + at);

        // A panel none of whose ports the router has.
        controller.savePanel(makePanel(QStringLiteral("Gone"), { 900 }, { 900 }));
        // The new panel's id is not returned, so it is found by name.
        for (const SubPanel &saved : controller.panels())
            if (saved.name == QStringLiteral("Gone"))
                controller.setActivePanelID(saved.id);
        check(&view, QStringLiteral("mismatch") + at);
        controller.setActivePanelID(std::nullopt);
        // Iterates over copies, because each delete changes the controller's lists.
        for (const SubPanel &saved : QList<SubPanel>(controller.panels()))
            controller.deletePanel(saved);
        for (const Salvo &salvo : QList<Salvo>(controller.salvos()))
            controller.deleteSalvo(salvo);
    }
}

void TestLayoutAudit::sheetsAndAlerts()
{
    ControllerRig rig;
    rig.connection.name = longName;
    // 1024 by 1024 ports with two levels, so lists must scroll.
    RouterState state = longState(1024, 1024, 2);
    for (int i = 0; i < 8; ++i) // 52 characters each
        state.sources[i].label = state.destinations[i].label
            = QStringLiteral("Outside Broadcast Truck Seven Main Production Feed %1").arg(i);
    FakeRouterDriver &driver = rig.connectWith(state);
    RouterController &controller = *rig.controller;
    // The smallest main window: its content at the smallest size, under its menu bar.
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("Quorvel"));
    auto *workspace = new QuorvelView(shared(controller));
    window.setCentralWidget(workspace);
    QuorvelView &view = *workspace;
    window.show();
    // The menu bar's height is added so that the central widget is exactly the smallest size, as
    // checked next.
    window.resize(smallest.width(), smallest.height() + window.menuBar()->sizeHint().height());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(view.size(), smallest);

    checkDialog(
        &window, [&] { view.showSalvos(); }, QStringLiteral("salvos, none"));
    checkDialog(
        &window, [&] { view.showPanels(); }, QStringLiteral("panels, none"));
    // Ports 0 to 1023 exist, so 1000 is real and every listed port maps to a port of the router.
    controller.savePanel(makePanel(QStringLiteral("Studio B Presentation Gallery"),
                                   { 0, 99, 999, 1023 }, { 1, 1000 }));
    controller.saveSalvo(QStringLiteral("Evening News Opening Sequence"), std::nullopt);
    const SubPanel panel = controller.panels().constFirst();
    checkDialog(
        &window, [&] { view.showSalvos(); }, QStringLiteral("salvos"));
    for (int d = 0; d < 8; ++d) // the salvo now changes these, and skips the last, locked
        driver.emitEvent(RouterDriverEvent::makeRouteChanged(0, d, 7 - d));
    driver.emitEvent(RouterDriverEvent::makeLockChanged(7, true));
    checkDialog(
        &window,
        [&] {
            view.showSalvos();
            // Space on the salvo row previews it, with the changed routes and the locked
            // destination set just above.
            QTest::keyClick(window.findChild<QWidget *>(QStringLiteral("salvoRow")), Qt::Key_Space);
        },
        QStringLiteral("salvos, previewed"));
    QTemporaryDir dir;
    // The chooser returns a 200-character file name inside the temporary directory, and the next
    // line creates that file so the import has something to read.
    const LabelsEditor::Options chosen { [&dir] {
        return dir.filePath(QString(200, u'n'));
    } };
    QFile(chosen.chooseFile()).open(QIODevice::WriteOnly);
    checkDialog(
        &window,
        [&] {
            // Delete-on-close lets checkDialog's "stays" check see the editor deleted after
            // reject.
            auto *editor = new LabelsEditor(controller, chosen, &window);
            editor->setAttribute(Qt::WA_DeleteOnClose);
            editor->setWindowModality(Qt::WindowModal);
            editor->open();
            editor->findChild<QAbstractButton *>(QStringLiteral("importButton"))->click();
        },
        QStringLiteral("labels, imported"));
    // "listNewPanel" opens a second sheet over the panels list, which is audited too.
    checkDialog(
        &window, [&] { view.showPanels(); }, QStringLiteral("panels"), "listNewPanel");
    checkDialog(
        &window, [&] { view.showLabels(); }, QStringLiteral("labels"), "pasteButton");
    checkDialog(
        &window, [&] { view.editPanel(panel); }, QStringLiteral("panel editor"));
    checkDialog(
        &window, [&] { view.editPanel(controller.newPanelDraft()); }, QStringLiteral("new panel"));
    checkDialog(
        &window, [&] { view.confirmDeletePanel(panel); }, QStringLiteral("delete panel"));
    checkDialog(
        &window, [&] { controller.beginRename(PortKind::source, 3); }, QStringLiteral("rename"));
}

void TestLayoutAudit::editorAndAbout()
{
    QTemporaryDir dir;
    ConnectionStore::Options options;
    // Every store file lives in the temporary directory, and each driver is a simulator.
    options.connectionsPath = dir.filePath(QStringLiteral("connections.json"));
    options.labelsPath = dir.filePath(QStringLiteral("labels.json"));
    options.salvosPath = dir.filePath(QStringLiteral("salvos.json"));
    options.panelsPath = dir.filePath(QStringLiteral("panels.json"));
    options.driverMaker = [](const RouterConnection &connection) -> RouterDriverPtr {
        return std::make_shared<SimulatorDriver>(connection, SimulatorDriver::Timing {});
    };
    options.usage = RouterController::UsageHooks {};
    ConnectionStore store(options);
    FakeServiceBrowsers browsers;
    RouterEditor::Options editorOptions;
    editorOptions.browserFactory = browsers.factory();
    // The resolver never calls its completion, so resolving never finishes.
    editorOptions.resolver = [](const RouterDiscovery::Device &, double, QObject *,
                                RouterDiscovery::ResolveCompletion) {
    };

    // The store's first connection is edited with a long name; the loop then shows the editor both
    // without one (adding) and with it (editing).
    RouterConnection saved = store.connections().constFirst();
    saved.name = longName;
    for (const std::optional<RouterConnection> &existing :
         { std::optional<RouterConnection>(), std::optional(saved) }) {
        RouterEditor editor(store, existing, editorOptions);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        check(&editor, existing ? QStringLiteral("edit router") : QStringLiteral("add router"));
    }

    // The about view gets a feed checker on an empty URL.
    AboutView about({}, new LiveFeedChecker(QUrl(), 1000), nullptr);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    check(&about, QStringLiteral("about"));
}

void TestLayoutAudit::controlBarLeavesNoTrail()
{
    ControllerRig rig;
    rig.connectWith(longState(24, 24, 3));
    RouterController &controller = *rig.controller;
    QuorvelView view(shared(controller));
    view.resize(large);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *bar = view.findChild<ControlBar *>();

    // Wide with the take cluster, then narrow: what the old frame covered must be repainted.
    controller.setTakeMode(TakeMode::confirm);
    // Confirm mode with a pending destination makes the bar wide; going back to immediate narrows
    // it again.
    controller.setPendingDestination(2);
    m_clock.settle();
    controller.setTakeMode(TakeMode::immediate);
    m_clock.settle();

    // Pixels of the bar's band on screen that differ from a fresh paint. The window repaints
    // on its own frame timer: what is stale now must be repainted soon after.
    const auto stale = [&] {
        // Grabs the window as shown on screen and a fresh paint of the view. In the bar's band it
        // counts pixels whose summed RGB difference exceeds 12: a difference of (5, 5, 5) sums to
        // 15 and counts. A size mismatch returns -1.
        const QImage shown = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(
            QImage::Format_RGB32);
        const QImage fresh = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (shown.size() != fresh.size())
            return -1;
        const QRect band = QRect(0, bar->geometry().top(), view.width(), bar->height());
        int count = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x) {
                const QColor a = shown.pixelColor(x, y), b = fresh.pixelColor(x, y);
                count += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
                        + std::abs(a.blue() - b.blue())
                    > 12;
            }
        return count;
    };
    // Retries until no pixel is stale, since the repaint may come on a later frame.
    QTRY_COMPARE(stale(), 0);

    // Scrolled to the end, the last row stands clear above the bar at both sizes; so does the
    // row or cell the keyboard is on, which the list left under the bar.
    auto *matrix = view.findChild<CrosspointMatrixView *>();
    auto *list = view.findChild<QListView *>(QStringLiteral("destinations"));
    for (const QSize &size : { large, smallest }) {
        view.resize(size);
        for (QAbstractScrollArea *keys : QList<QAbstractScrollArea *> { list, matrix }) {
            controller.setViewMode(keys == list ? RouteViewMode::list : RouteViewMode::matrix);
            m_clock.settle();
            keys->setFocus(Qt::TabFocusReason);
            // 24 Up presses, then 24 Down presses; only the Down presses are checked, and after
            // each one the focused row or cell must end above the bar's top.
            for (int row = -24; row < 24; ++row) {
                QTest::keyClick(keys, row < 0 ? Qt::Key_Up : Qt::Key_Down);
                // The matrix's keyboard cell is read in both modes, but the list uses its own
                // current index.
                const QPoint cell = matrix->keyboardCell().value_or(QPoint());
                const QRect ring = keys == list ? list->visualRect(list->currentIndex())
                                                : matrix->cellRect(cell.x(), cell.y());
                QVERIFY(row < 0
                        || ring.translated(keys->viewport()->mapTo(&view, QPoint())).bottom()
                            < bar->geometry().top());
            }
        }
        // Scrolls the matrix to its end, then checks that the header of the last of the 24
        // destination rows clears the bar.
        matrix->verticalScrollBar()->setValue(matrix->verticalScrollBar()->maximum());
        QApplication::processEvents();
        const QRect last = matrix->destinationHeaderRect(23).translated(
            matrix->viewport()->mapTo(&view, QPoint()));
        QVERIFY2(last.bottom() < bar->geometry().top(),
                 qPrintable(QStringLiteral("row ends at %1, bar starts at %2")
                                .arg(last.bottom())
                                .arg(bar->geometry().top())));
    }
}

void TestLayoutAudit::hostileNamesStayInTheirPlace()
{
    // Substituted twice, "%1%2" would be eaten; the stray PDI would close its isolate early,
    // and the override left open would then turn everything after the name around.
    const QString hostile = QStringLiteral("\u0298%1%2\u2069\u202Ezz");
    ControllerRig rig;
    // The same string serves as both name and host, so every place either is shown gets audited.
    rig.connection.name = rig.connection.host = hostile;
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    view.resize(large);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QStringList found;
    // Renders root into a TextRecorder and reads every text run it painted.
    const auto sweep = [&](QWidget *root, const QString &scene) {
        m_clock.settle();
        TextRecorder recorder;
        root->render(&recorder);
        int shown = 0;
        for (const auto &[painted, rightToLeft] : recorder.runs) {
            QString text = Text::spoken(painted);
            // Counts runs that carry the name's leading character; each such run must still hold
            // the literal "%1%2".
            if (text.contains(u'\u0298') && ++shown && !text.contains(u"\u0298%1%2"))
                found << scene + QStringLiteral(": substituted in ") + text;
            // A run painted right to left may hold only the name's trailing z's or an ellipsis;
            // any other text in it counts as turned around.
            if (rightToLeft && !text.remove(u'z').remove(u'\u2026').isEmpty())
                found << scene + QStringLiteral(": turned around ") + text;
        }
        // Each scene must show the name at least once.
        if (shown == 0)
            found << scene + QStringLiteral(": no name shown");
    };
    sweep(&view, QStringLiteral("offline"));

    RouterState state = makeState(4, 4);
    // The name also goes into the device name, the model, the level name and a label on each side.
    state.deviceName = state.model = state.levels[0].name = hostile;
    state.sources[1].label = state.destinations[1].label = hostile;
    state.lockedDestinations = { 1 };
    rig.connectWith(state);
    controller.savePanel(makePanel(hostile, { 0, 1 }, { 0, 1 }));
    const SubPanel panel = controller.panels().constFirst();
    controller.setActivePanelID(panel.id);
    // The take gives the salvo a route to save, and a refused take follows, so its failure text is
    // on screen too.
    controller.take(0, 0);
    controller.saveSalvo(hostile, panel.id);
    controller.take(1, 1); // refused: the destination is locked
    controller.setTakeMode(TakeMode::confirm);
    controller.setPendingDestination(1);
    controller.setPendingSource(1);
    // Both view modes are swept with a pending crosspoint in confirm mode.
    for (const RouteViewMode mode : { RouteViewMode::matrix, RouteViewMode::list }) {
        controller.setViewMode(mode);
        sweep(&view, QStringLiteral("connected ") + rawValue(mode));
    }
    // Every finding from every scene is reported together.
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

QTEST_MAIN(TestLayoutAudit)
#include "tst_layoutaudit.moc"
