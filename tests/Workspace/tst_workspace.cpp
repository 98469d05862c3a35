/*
 * Qt Test suite that drives a QuorvelView against a RouterController built by ControllerRig and
 * checks what the workspace shows as the connection status, panels, renames, panel deletion and
 * very long names change. Each test builds a rig, makes its controller, hands the view a
 * non-owning shared_ptr to it, shows the view, and then either changes the controller or clicks
 * widgets. The widgets are found by object name, and the test compares what they show. The helpers
 * in the anonymous namespace do those object-name lookups, so a renamed widget makes a test fail
 * rather than silently pass.
 */
#include "App/ContentView.h"
#include "ControllerRig.h"
#include "PopupMenus.h"
#include "TestSupport.h"
#include "Theme/Controls.h"
#include "Theme/PaintedText.h"
#include "Theme/StatusDot.h"
#include "Theme/Theme.h"
#include "Views/Workspace/ControlBar.h"
#include "Views/Workspace/DeviceHeader.h"
#include "Views/Workspace/PanelTabStrip.h"
#include "Views/Workspace/QuorvelView.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleHints>
#include <QToolButton>
#include <QtTest>

namespace {

// Wraps the reference in a shared_ptr whose deleter does nothing, so the view can share it without
// ever deleting it; the controller must therefore outlive every view built from it.
std::shared_ptr<RouterController> shared(RouterController &controller)
{
    return { &controller, [](RouterController *) {
            } }; // the rig owns it
}

// Tries an ElidedLabel of that name first, then a QLabel, and yields an empty string when neither
// exists, so a missing label shows up as a failed comparison.
QString labelText(QWidget *root, const char *name)
{
    if (auto *elided = root->findChild<ElidedLabel *>(QString::fromLatin1(name)))
        return elided->text();
    auto *label = root->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// True only when the widget exists and isVisible(), which in Qt also needs every ancestor shown,
// so hidden parents count as not showing.
bool shows(QWidget *root, const char *name)
{
    auto *widget = root->findChild<QWidget *>(QString::fromLatin1(name));
    return widget && widget->isVisible();
}

// Returns the first button whose text matches exactly, or null when none does.
QAbstractButton *buttonIn(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TestWorkspace : public QObject
{
    Q_OBJECT

private slots:
    void subtitleJoinsModelAndProgress();
    void promptFollowsTheStatus();
    void onlineShowsTheRoutingLayoutAndToolbar();
    void bannerOnlyWhileOnline();
    void mismatchedPanelShowsThePlaceholder();
    void panelShortcutsAnswerInEveryStatus();
    void panelShortcutAfterATapKeepsTheTap();
    void clearanceFollowsTheControlBar();
    void renameAlertSavesOrLeavesThePort();
    void deletePanelAsksFirst();
    void panelEditorKnowsNewFromEdited();
    void ordinaryLongNamesAreShownWhole();
    void hugeNamesKeepTheWindowUsable();
};

// Model and progress are joined with " · " only when both are non-empty; either one alone is
// returned as is, and two empty strings give an empty subtitle. The rename title depends only on
// the port kind, not on its index.
void TestWorkspace::subtitleJoinsModelAndProgress()
{
    QCOMPARE(QuorvelView::subtitle(QStringLiteral("Smart 40"), QString()),
             QStringLiteral("Smart 40"));
    QCOMPARE(QuorvelView::subtitle(QString(), QStringLiteral("Reading router state\u2026")),
             QStringLiteral("Reading router state\u2026"));
    QCOMPARE(QuorvelView::subtitle(QStringLiteral("Smart 40"), QStringLiteral("Busy")),
             QStringLiteral("Smart 40 \u00B7 Busy"));
    QCOMPARE(QuorvelView::subtitle(QString(), QString()), QString());
    QCOMPARE(QuorvelView::renameTitle(PortRef { PortKind::source, 0 }),
             QStringLiteral("Rename Source"));
    QCOMPARE(QuorvelView::renameTitle(PortRef { PortKind::destination, 3 }),
             QStringLiteral("Rename Destination"));
}

void TestWorkspace::promptFollowsTheStatus()
{
    ControllerRig rig;
    // The name carries markup; the title is later compared equal to this raw string, so the markup
    // reaches the label text unchanged.
    rig.connection.name = QStringLiteral("Truck <b>A</b>");
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    auto *pill = view.findChild<StatusPill *>();
    auto *button = view.findChild<QPushButton *>(QStringLiteral("promptButton"));

    // Before it is shown nothing dials; showing it connects the disconnected router once.
    QCOMPARE(pill->text(), QStringLiteral("Offline"));
    QCOMPARE(button->text(), QStringLiteral("Connect"));
    view.show();
    // Connecting starts from the event loop after show(), so the status is polled rather than read
    // at once.
    QTRY_COMPARE(controller.status().kind(), ConnectionStatus::connecting);
    // Showing the view created exactly one driver.
    QCOMPARE(rig.drivers.made().size(), qsizetype(1));
    QCOMPARE(labelText(&view, "promptTitle"), rig.connection.name);
    QCOMPARE(labelText(&view, "promptDescription"),
             QStringLiteral("Blackmagic Videohub \u00B7 127.0.0.1:9990"));
    QCOMPARE(pill->text(), QStringLiteral("Connecting\u2026"));
    QCOMPARE(button->text(), QStringLiteral("Cancel"));
    QVERIFY(!shows(&view, "promptFailure"));
    // Without a failure no empty line stands between the pill and the button.
    QWidget *promptPill = view.findChild<QWidget *>("connectPrompt")->findChild<StatusPill *>();
    // Polled because the layout settles after show(); a gap under one line plus 16 means no hidden
    // failure label is still holding space.
    QTRY_VERIFY(button->y() - promptPill->geometry().bottom()
                < promptPill->fontMetrics().lineSpacing() + 16);

    button->click(); // Cancel disconnects
    QCOMPARE(controller.status().kind(), ConnectionStatus::disconnected);
    QCOMPARE(button->text(), QStringLiteral("Connect"));

    // Reconnecting makes a second driver, and the error is emitted from that newest one.
    button->click();
    const QString failure = QStringLiteral("The router didn't answer within 12 seconds.");
    rig.drivers.last()->emitEvent(RouterDriverEvent::makeError(failure));
    QTRY_COMPARE(controller.status().kind(), ConnectionStatus::failed);
    QCOMPARE(pill->text(), QStringLiteral("Error"));
    QVERIFY(shows(&view, "promptFailure"));
    QCOMPARE(labelText(&view, "promptFailure"), failure);
    QCOMPARE(button->text(), QStringLiteral("Connect"));
    // After a failure it waits for the operator.
    QVERIFY(TestSupport::postedEventsRan());
    QCOMPARE(rig.drivers.made().size(), qsizetype(2));
}

void TestWorkspace::onlineShowsTheRoutingLayoutAndToolbar()
{
    ControllerRig rig;
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    view.resize(1000, 700);
    view.show();
    // The view-mode picker stays hidden while offline.
    QVERIFY(!shows(&view, "viewModePicker"));
    QVERIFY(shows(&view, "connectPrompt"));

    rig.connectWith(makeState(4, 4));
    QVERIFY(shows(&view, "connectedLayout"));
    QVERIFY(!shows(&view, "connectPrompt"));
    QVERIFY(shows(&view, "viewModePicker"));
    QCOMPARE(labelText(&view, "windowTitle"), rig.connection.name);
    QCOMPARE(labelText(&view, "windowSubtitle"), QStringLiteral("Model"));

    auto *list = view.findChild<QAbstractButton *>(QStringLiteral("listMode"));
    // The binding works both ways: the button sets the controller's mode, and setting the mode on
    // the controller checks the matching button.
    list->click();
    QCOMPARE(controller.viewMode(), RouteViewMode::list);
    controller.setViewMode(RouteViewMode::matrix);
    QVERIFY(view.findChild<QAbstractButton *>(QStringLiteral("matrixMode"))->isChecked());

    // Disconnecting brings the prompt back and hides the picker.
    controller.disconnect();
    QVERIFY(shows(&view, "connectPrompt"));
    QVERIFY(!shows(&view, "viewModePicker"));
}

void TestWorkspace::bannerOnlyWhileOnline()
{
    ControllerRig rig;
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    view.show();
    QTRY_COMPARE(controller.status().kind(), ConnectionStatus::connecting);
    auto *banner = view.findChild<QWidget *>(QStringLiteral("errorBanner"));
    QVERIFY(banner);
    // An error set while still connecting must not raise the banner.
    controller.setLastError(QStringLiteral("Take refused"));
    QVERIFY(banner->isHidden());

    rig.drivers.last()->emitEvent(RouterDriverEvent::makeConnected(makeState(2, 2)));
    QTRY_VERIFY(controller.status().isConnected());
    // Once connected, the same error shows the banner, and clearing it with nullopt hides the
    // banner again.
    controller.setLastError(QStringLiteral("Take refused"));
    QVERIFY(!banner->isHidden());
    controller.setLastError(std::nullopt);
    QVERIFY(banner->isHidden());
}

void TestWorkspace::mismatchedPanelShowsThePlaceholder()
{
    ControllerRig rig;
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    view.resize(1000, 700);
    view.show();
    rig.connectWith(makeState(4, 4));

    // Ports 40 and 41 do not exist on the 4×4 router, so activating this panel must show the
    // mismatch placeholder.
    const SubPanel beyond = makePanel(QStringLiteral("Far"), { 40, 41 }, { 0 });
    controller.savePanel(beyond);
    controller.setActivePanelID(beyond.id);
    QVERIFY(shows(&view, "panelMismatch"));
    // The placeholder's button clears the active panel, which brings back the full router.
    view.findChild<QPushButton *>(QStringLiteral("showFullRouter"))->click();
    QCOMPARE(controller.activePanelID(), std::nullopt);
    QVERIFY(!shows(&view, "panelMismatch"));
}

void TestWorkspace::panelShortcutsAnswerInEveryStatus()
{
    ControllerRig rig;
    RouterController &controller = rig.make();
    QList<SubPanel> panels;
    // Twelve panels, more than the digit shortcuts can reach.
    for (int i = 0; i < 12; ++i) {
        panels.append(makePanel(QStringLiteral("P%1").arg(i + 1), { 0 }, { 0 }));
        controller.savePanel(panels.last());
    }
    QuorvelView view(shared(controller));
    view.show();
    // Shortcuts reach the view only once its window is active, and the controller is still
    // disconnected at this point.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QVERIFY(!controller.status().isConnected()); // the prompt is up

    // Ctrl+3 picks the third panel (index 2), Ctrl+9 the ninth (index 8), and Ctrl+0 clears the
    // panel.
    QTest::keyClick(&view, Qt::Key_3, Qt::ControlModifier);
    QCOMPARE(controller.activePanelID(), std::optional<QUuid>(panels.at(2).id));
    QTest::keyClick(&view, Qt::Key_9, Qt::ControlModifier);
    QCOMPARE(controller.activePanelID(), std::optional<QUuid>(panels.at(8).id));
    QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(controller.activePanelID(), std::nullopt);
}

// A tap waits out the double-click interval; a panel shortcut pressed meanwhile used to prune
// the selected destination first, so the take went nowhere.
void TestWorkspace::panelShortcutAfterATapKeepsTheTap()
{
    QStyleHints *hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(60000); // only the next input runs the tap
    // Restores the system interval when the test leaves, even if it fails.
    const auto restore = qScopeGuard([=] { hints->setMouseDoubleClickInterval(interval); });
    ControllerRig rig;
    RouterController &controller = rig.make();
    controller.savePanel(makePanel(QStringLiteral("Desk"), { 0, 1, 2 }, { 1 }));
    controller.setViewMode(RouteViewMode::list);
    QuorvelView view(shared(controller));
    view.resize(1000, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowActive(&view));
    rig.connectWith(makeState(4, 4, 1));
    ControllerRig::settle();

    auto *sources = view.findChild<QListView *>(QStringLiteral("sources"));
    // Centre of row 2, the third source in the list.
    const QPoint third = sources->visualRect(sources->model()->index(2, 0)).center();
    QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, third);
    // The panel shortcut arrives while the tap is still pending.
    QTest::keyClick(&view, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(controller.activePanelID(), std::optional<QUuid>(controller.panels().first().id));
    // Source 2 is now on the first crosspoint, so the pending tap still made its take after the
    // panel changed.
    QCOMPARE(controller.state().source(0, 0), std::optional<int>(2));
}

void TestWorkspace::clearanceFollowsTheControlBar()
{
    ControllerRig rig;
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    view.resize(1000, 700);
    // Before it is shown, the view reports the initial bar height.
    QCOMPARE(view.controlBarHeight(), QuorvelView::initialControlBarHeight);
    view.show();
    rig.connectWith(makeState(4, 4, 1));
    // Measured once shown: the bar with its 10-point bottom inset.
    auto *bar = view.findChild<ControlBar *>();
    QTRY_COMPARE(view.controlBarHeight(), bar->height() + 10);

    // List mode with immediate take leaves the bar with no content, so it hides and the clearance
    // drops to 0.
    controller.setViewMode(RouteViewMode::list);
    controller.setTakeMode(TakeMode::immediate);
    QCOMPARE(ControlBar::hasContent(controller, false), false);
    QCOMPARE(view.controlBarClearance(), 0);
    QVERIFY(bar->isHidden());
    QVERIFY(view.controlBarHeight() > 10); // a hidden bar keeps its last height
    // Back in matrix mode the bar has content again, and the clearance is its height plus 16.
    controller.setViewMode(RouteViewMode::matrix);
    QVERIFY(!bar->isHidden());
    QVERIFY(ControlBar::hasContent(controller, false));
    QCOMPARE(view.controlBarClearance(), view.controlBarHeight() + 16);
}

void TestWorkspace::renameAlertSavesOrLeavesThePort()
{
    ControllerRig rig;
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    view.show();
    rig.connectWith(makeState(4, 4));

    controller.beginRename(PortKind::source, 1);
    QDialog *alert = view.renameAlert();
    QVERIFY(alert && alert->isVisible());
    QCOMPARE(alert->windowTitle(), QStringLiteral("Rename Source"));
    auto *field = alert->findChild<QLineEdit *>(QStringLiteral("renameField"));
    // The field starts with the port's current label.
    QCOMPARE(field->text(), QStringLiteral("S2"));
    QCOMPARE(field->placeholderText(), QStringLiteral("Name"));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Camera 2"));
    // The draft follows each keystroke, before anything is saved.
    QCOMPARE(controller.renameDraft(), QStringLiteral("Camera 2"));
    // Return saves the name: the alert closes, the target clears and the source label changes.
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY(!view.renameAlert());
    QCOMPARE(controller.renameTarget(), std::nullopt);
    QCOMPARE(controller.state().sources.at(1).label, QStringLiteral("Camera 2"));

    controller.beginRename(PortKind::destination, 0);
    alert = view.renameAlert();
    QCOMPARE(alert->windowTitle(), QStringLiteral("Rename Destination"));
    QTest::keyClicks(alert->findChild<QLineEdit *>(QStringLiteral("renameField")),
                     QStringLiteral("x"));
    // Rejecting closes the alert, clears the target and leaves the destination label as it was.
    alert->reject();
    QTRY_VERIFY(!view.renameAlert());
    QCOMPARE(controller.renameTarget(), std::nullopt);
    QCOMPARE(controller.state().destinations.at(0).label, QStringLiteral("D1"));

    // A workspace rebuilt under an open alert left the target set, so renaming that port
    // again changed nothing and opened nothing.
    {
        QuorvelView gone(shared(controller));
        gone.show();
        // This second view is destroyed with its alert open, which must clear the rename target;
        // the check just after the scope confirms it.
        controller.beginRename(PortKind::source, 3);
    }
    QCOMPARE(controller.renameTarget(), std::nullopt);
    // The same port can then be renamed again, and the surviving view opens its alert.
    controller.beginRename(PortKind::source, 3);
    QVERIFY(view.renameAlert() && view.renameAlert()->isVisible());
}

void TestWorkspace::deletePanelAsksFirst()
{
    // Zero salvos gives the short message; 1 uses the singular "salvo" and 3 the plural.
    QCOMPARE(QuorvelView::deletePanelMessage(0),
             QStringLiteral("Routing is not affected \u2014 only this saved panel layout is "
                            "removed."));
    QCOMPARE(QuorvelView::deletePanelMessage(1),
             QStringLiteral("Routing is not affected. Also deletes 1 salvo saved for this panel "
                            "\u2014 they cannot be recovered."));
    QCOMPARE(QuorvelView::deletePanelMessage(3),
             QStringLiteral("Routing is not affected. Also deletes 3 salvos saved for this panel "
                            "\u2014 they cannot be recovered."));

    ControllerRig rig;
    RouterController &controller = rig.make();
    // The name holds curly quotes of its own, to show that the alert wraps it in quotes literally.
    const SubPanel panel = makePanel(QStringLiteral("Studio “A”"), { 0 }, { 0 });
    controller.savePanel(panel);
    QuorvelView view(shared(controller));
    view.show();

    view.confirmDeletePanel(panel);
    QMessageBox *alert = view.deletePanelAlert();
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("Delete \u201CStudio “A”\u201D?"));
    // Plain-text format keeps any markup in a panel name from being rendered.
    QCOMPARE(alert->textFormat(), Qt::PlainText);
    // Cancel closes the alert, leaves no panel pending deletion and keeps the panel.
    buttonIn(alert, QStringLiteral("Cancel"))->click();
    QTRY_VERIFY(!view.deletePanelAlert());
    QVERIFY(!view.deletingPanel());
    QCOMPARE(controller.panels().size(), qsizetype(1));

    // From the tab's own menu, as the operator asks: deleting rebuilds the tabs, the panel
    // shortcuts and the toolbar under that menu.
    rig.connectWith(makeState(4, 4));
    auto *strip = view.findChild<PanelTabStrip *>();
    QAbstractButton *tab = strip->tab(panel.id);
    QVERIFY(tab && tab->isVisible());
    // Opens the tab's context menu at its centre and chooses Delete from it, as an operator would.
    QMenu *menu = PopupMenus::rightClick(tab, tab->rect().center());
    QVERIFY(PopupMenus::choose(menu, QStringLiteral("Delete…"), strip));
    buttonIn(view.deletePanelAlert(), QStringLiteral("Delete"))->click();
    QTRY_VERIFY(!view.deletePanelAlert());
    QVERIFY(controller.panels().isEmpty());
    // With no panels left, the tab strip hides.
    QVERIFY(!strip->isVisible());
}

// A panel the router has not stored opens as new (made active once saved), a stored one not.
void TestWorkspace::panelEditorKnowsNewFromEdited()
{
    ControllerRig rig;
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    const SubPanel panel = makePanel(QStringLiteral("Desk"), { 0 }, { 0 });
    // The first pass runs before the panel is stored and expects "New Panel"; once savePanel has
    // run, the second expects "Edit Panel".
    for (const char *title : { "New Panel", "Edit Panel" }) { // before it is stored, and after
        view.editPanel(panel);
        // The unique_ptr deletes each dialog, so the next pass's findChild cannot return the
        // earlier one.
        QCOMPARE(std::unique_ptr<QDialog>(view.findChild<QDialog *>())->windowTitle(), title);
        controller.savePanel(panel);
    }
}

// Generates main(), which runs every private slot declared in the class above, including the two
// defined below it.
QTEST_MAIN(TestWorkspace)
// Panel tabs and salvo chips stopped at 320 points, cutting names of ordinary length.
void TestWorkspace::ordinaryLongNamesAreShownWhole()
{
    const QString name = QStringLiteral("MAIN STUDIO WIDE SHOT CAMERA LEFT MONITOR OUT"); // 45
    ControllerRig rig;
    rig.connection.name = QStringLiteral("Studio B Videohub 40\u00d740");
    const SubPanel panel = makePanel(name, { 0, 1 }, { 0, 1 });
    rig.panels.upsert(panel, rig.connection.id);
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    view.setFont(Theme::font(Theme::TextStyle::body)); // the application's, which is larger
    // The view's width is what the smallest window leaves beside the ideal sidebar.
    view.resize(860 - ContentView::sidebarIdealWidth, 560); // the smallest window
    view.show();
    RouterState state = makeState(4, 4);
    state.routing[0].insert(0, 1);
    rig.connectWith(state);
    // Saves a salvo with the same 45-character name and no panel.
    controller.saveSalvo(name, std::nullopt);
    ControllerRig::settle();

    // Clears the elided-text record; grab() then forces a full paint, after which the name must
    // not appear in that record.
    PaintedText::resetElided();
    view.grab();
    QVERIFY(!PaintedText::elidedTexts().contains(name));
    const QFont tabFont = Theme::font(Theme::TextStyle::callout);
    QVERIFY(view.findChild<PanelTabStrip *>()->tab(panel.id)->width()
            >= QFontMetricsF(tabFont).horizontalAdvance(name));
    const auto *chip = view.findChild<QPushButton *>(QStringLiteral("salvoChip"));
    // Allows 10 points of padding on each side of the chip's text.
    QVERIFY(chip->width() - 2 * 10 >= QFontMetricsF(chip->font()).horizontalAdvance(name));
    // The router's name in the toolbar read "Stu…", then "Full Router" read "Full …": the
    // toolbar's buttons give way first, down to their symbols.
    const auto *title = view.findChild<ElidedLabel *>(QStringLiteral("windowTitle"));
    QVERIFY(title->width() >= title->sizeHint().width());
    auto *panelMenu = view.findChild<QToolButton *>(QStringLiteral("panelMenu"));
    // The panel menu either drops to its icon or shows "Full Router" whole, never a cut-off label.
    QVERIFY(panelMenu->toolButtonStyle() == Qt::ToolButtonIconOnly
            || panelMenu->text() == QStringLiteral("Full Router"));

    // With room for it, as in a 1180-point window, the panel menu shows the panel's name whole.
    controller.setActivePanelID(panel.id);
    // In a window 1180 wide minus the minimum sidebar, the active panel's name fits in full.
    view.resize(1180 - ContentView::sidebarMinimumWidth, 760);
    ControllerRig::settle();
    QCOMPARE(panelMenu->text(), name);
}

void TestWorkspace::hugeNamesKeepTheWindowUsable()
{
    // Files keep names whole, however long; every view shows one line of them.
    const QString huge = QStringLiteral("Name ").repeated(200000);
    ControllerRig rig;
    rig.connection.name = huge;
    const SubPanel panel = makePanel(huge, { 0, 1 }, { 0, 1 });
    rig.panels.upsert(panel, rig.connection.id);
    RouterController &controller = rig.make();
    QuorvelView view(shared(controller));
    view.resize(1000, 700);
    view.show();
    RouterState state = makeState(4, 4);
    // The device name and model are cut to maxShownNameLength, while the connection, panel and
    // salvo keep the full string.
    state.deviceName = state.model = huge.left(maxShownNameLength); // as long as a router sends
    state.routing[0].insert(0, 1);
    rig.connectWith(state);
    controller.setActivePanelID(panel.id);
    controller.saveSalvo(huge, panel.id);
    ControllerRig::settle();

    // However long the names are, they must not force the window wider than 1000.
    QVERIFY(view.minimumSizeHint().width() <= 1000);
    const auto *header = view.findChild<DeviceHeader *>();
    // The status dot stays inside the header's capsule.
    QVERIFY(header->capsuleRect().contains(header->findChild<StatusDot *>()->geometry()));
    QVERIFY(!view.grab().isNull()); // every view paints its names once
    auto *title = view.findChild<ElidedLabel *>(QStringLiteral("windowTitle"));
    // The title keeps the whole text but stays narrower than the window, and its tooltip is
    // shortened to under twice maxShownNameLength.
    QCOMPARE(title->text(), huge);
    QVERIFY(title->width() < 1000);
    QVERIFY(title->toolTip().contains(QStringLiteral("Name Name")));
    QVERIFY(title->toolTip().size() < 2 * maxShownNameLength);
    const auto *chip = view.findChild<QPushButton *>(QStringLiteral("salvoChip"));
    QVERIFY(chip);
    const auto *chips = view.findChild<QWidget *>(QStringLiteral("salvoStrip"));
    // The salvo chip's preferred width stays below the viewport of the strip's scroll area.
    QVERIFY(chip->sizeHint().width() < chips->findChild<QScrollArea *>()->viewport()->width());
    // This checks every button in the view, not only the tabs.
    for (const auto *tab : view.findChildren<QAbstractButton *>())
        QVERIFY(tab->sizeHint().width() < 1000);
}

#include "tst_workspace.moc"
