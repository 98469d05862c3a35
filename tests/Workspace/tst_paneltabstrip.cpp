/*
 * Tests the panel tab strip, which shows an "All" tab, one tab per saved panel and a "New panel"
 * button. The strip reads its panels from a RouterController and writes the active panel back
 * through it. init() builds a controller through ControllerRig with three saved panels before
 * every test, and cleanup() drops it, so each test builds its own strip on fresh data. Edit,
 * delete and new are only reported through signals, while duplicating and choosing a tab change
 * the controller directly. checkedTabs() reads the accessibility tree to check what a screen
 * reader hears as selected, and SteppedAnimations drives scroll and underline animations by hand.
 */
#include "ControllerRig.h"
#include "PopupMenus.h"
#include "SteppedAnimations.h"

#include "Theme/Controls.h"
#include "Theme/FocusOrder.h"
#include "Views/Workspace/PanelTabStrip.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolTip>
#include <QtTest>

namespace {

// Lists the menu's entries in order, with "--" for each separator, so a whole menu can be compared
// in one QCOMPARE.
QStringList actionTexts(const QMenu &menu)
{
    QStringList texts;
    for (QAction *action : menu.actions())
        texts.append(action->isSeparator() ? QStringLiteral("--") : action->text());
    return texts;
}

// Returns the first action whose text matches exactly, or nullptr if none does.
QAction *action(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The ids of the tabs a screen reader hears as selected, "All" as an empty id. The strip reads
// as a page-tab list of its tabs in their order, then "New panel"; a wrong tree reads as a
// null id selected.
QList<std::optional<QUuid>> checkedTabs(PanelTabStrip &strip, const RouterController &c)
{
    // The leading nullopt stands for "All", so ids lines up index for index with the accessible
    // children.
    QList<std::optional<QUuid>> ids { std::nullopt };
    for (const SubPanel &panel : c.panels())
        ids.append(panel.id);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&strip);
    // A list holding a null QUuid cannot equal any expected list, so a test that gets it fails its
    // comparison.
    const QList<std::optional<QUuid>> wrong { QUuid() };
    if (list->role() != QAccessible::PageTabList || list->childCount() != ids.size() + 1
        || list->child(int(ids.size()))->text(QAccessible::Name) != QStringLiteral("New panel"))
        return wrong;
    QList<std::optional<QUuid>> selected;
    for (int i = 0; i < ids.size(); ++i) {
        QAccessibleInterface *tab = list->child(i);
        // A tab counts only if it maps back to the strip's own widget, sits at its own index under
        // the list, and reports selection instead of the checked state.
        if (tab->role() != QAccessible::PageTab || tab->object() != strip.tab(ids.at(i))
            || tab->parent() != list || list->indexOfChild(tab) != i || tab->state().checked)
            return wrong;
        if (tab->state().selected)
            selected.append(ids.at(i));
    }
    return selected;
}

} // namespace

class TestPanelTabStrip : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneTabPerPanelInStoredOrder();
    void clickingTabsSetsTheActivePanel();
    void contextMenuReportsEditAndDeleteAndDuplicates();
    void duplicateChosenInTheTabsOwnMenu();
    void newButtonAsksForANewPanel();
    void tabsFollowPanelChanges();
    void activePanelSetElsewhereScrollsIntoTheMiddle();
    void keysBringTheirTabIntoView();
    void toolTipShowsACutNameWhole();
    void underlineMovesOnTheSpring();

private:
    std::unique_ptr<ControllerRig> m_rig;
    RouterController *m_controller = nullptr;
    QList<SubPanel> m_panels;
};

void TestPanelTabStrip::init()
{
    // Each test gets a new controller, so panels saved or deleted in one test do not reach the
    // next.
    m_rig = std::make_unique<ControllerRig>();
    m_rig->connectWith(makeState(12, 8));
    m_controller = m_rig->controller.get();
    // The two lists are inputs then outputs: the first panel's { 0, 1, 2 } and { 0, 1, 2, 3, 4 }
    // give the help text "3 in × 5 out". The second name holds markup and an ampersand so the tab
    // text can be checked as typed.
    m_panels = { makePanel(QStringLiteral("Studio A"), { 0, 1, 2 }, { 0, 1, 2, 3, 4 }),
                 makePanel(QStringLiteral("<i>Edit & Grade</i>"), { 3 }, { 5 }),
                 makePanel(QStringLiteral("Booth"), {}, {}) };
    for (const SubPanel &panel : std::as_const(m_panels))
        m_controller->savePanel(panel);
}

void TestPanelTabStrip::cleanup()
{
    // Releases the rig and its controller after each test.
    m_rig.reset();
}

void TestPanelTabStrip::oneTabPerPanelInStoredOrder()
{
    PanelTabStrip strip(*m_controller);
    QCOMPARE(strip.accessibleName(), QStringLiteral("Panels"));
    // std::nullopt names the "All" tab, which stands for the full router.
    QAbstractButton *all = strip.tab(std::nullopt);
    QCOMPARE(all->text(), QStringLiteral("All"));
    QCOMPARE(all->accessibleName(), QStringLiteral("Full Router, all ports"));
    QVERIFY(all->accessibleDescription().isEmpty());

    int previousX = -1;
    for (const SubPanel &panel : std::as_const(m_panels)) {
        QAbstractButton *tab = strip.tab(panel.id);
        QVERIFY(tab);
        QCOMPARE(tab->text(), panel.name); // the name as typed, markup and "&" included
        QCOMPARE(tab->accessibleName(), panel.name);
        QCOMPARE(tab->accessibleDescription(), QStringLiteral("Shows only this panel's ports"));
        QCOMPARE(tab->toolTip(), PanelTabStrip::helpText(panel));
        // Each tab's x is greater than the one before, so the tabs follow the stored order of the
        // panels.
        QVERIFY(tab->geometry().x() > previousX);
        previousX = tab->geometry().x();
    }
    QCOMPARE(PanelTabStrip::helpText(m_panels[0]), QStringLiteral("3 in \u00d7 5 out"));
    QCOMPARE(PanelTabStrip::helpText(m_panels[2]), QStringLiteral("0 in \u00d7 0 out"));
    // With no panel active, only "All" is heard as selected.
    QCOMPARE(checkedTabs(strip, *m_controller), QList<std::optional<QUuid>> { std::nullopt });
}

void TestPanelTabStrip::clickingTabsSetsTheActivePanel()
{
    PanelTabStrip strip(*m_controller);
    // At 800 pixels wide all three tabs fit, so the clicks below do not need scrolling.
    strip.resize(800, strip.sizeHint().height());
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    const QUuid booth = m_panels[2].id;

    QTest::mouseClick(strip.tab(booth), Qt::LeftButton);
    QCOMPARE(m_controller->activePanelID(), std::optional<QUuid>(booth));
    QCOMPARE(checkedTabs(strip, *m_controller), QList<std::optional<QUuid>> { booth });

    QSignalSpy changed(m_controller, &RouterController::activePanelIDChanged);
    QTest::mouseClick(strip.tab(booth), Qt::LeftButton); // already active: no change
    QCOMPARE(changed.size(), 0);
    QVERIFY(strip.tab(booth)->isChecked()); // a click never unchecks it by itself

    QTest::mouseClick(strip.tab(std::nullopt), Qt::LeftButton);
    QCOMPARE(m_controller->activePanelID(), std::nullopt);
    QCOMPARE(checkedTabs(strip, *m_controller), QList<std::optional<QUuid>> { std::nullopt });
}

void TestPanelTabStrip::contextMenuReportsEditAndDeleteAndDuplicates()
{
    PanelTabStrip strip(*m_controller);
    m_controller->setActivePanelID(m_panels[0].id);
    QSignalSpy edit(&strip, &PanelTabStrip::editRequested);
    QSignalSpy remove(&strip, &PanelTabStrip::deleteRequested);
    // The target is the second panel, not the active one, so the actions act on the menu's panel
    // rather than the active one.
    const SubPanel target = m_controller->panels().at(1);

    std::unique_ptr<QMenu> menu(strip.contextMenu(target, &strip));
    QCOMPARE(actionTexts(*menu),
             (QStringList { QStringLiteral("Edit Panel\u2026"), QStringLiteral("Duplicate"),
                            QStringLiteral("--"), QStringLiteral("Delete\u2026") }));
    action(*menu, QStringLiteral("Edit Panel\u2026"))->trigger();
    QCOMPARE(edit.size(), 1);
    // Each signal carries the whole panel; only its id is compared.
    QCOMPARE(edit.first().first().value<SubPanel>().id, target.id);

    action(*menu, QStringLiteral("Delete\u2026"))->trigger();
    QCOMPARE(remove.size(), 1);
    QCOMPARE(remove.first().first().value<SubPanel>().id, target.id);
    QCOMPARE(m_controller->panels().size(), 3); // deleting is the creator's, after confirming

    action(*menu, QStringLiteral("Duplicate"))->trigger();
    // Duplicating saves at once: the copy, named after the original with " Copy" added, becomes
    // the fourth panel and gets its own tab.
    QCOMPARE(m_controller->panels().size(), 4);
    const SubPanel copy = m_controller->panels().last();
    QCOMPARE(copy.name, target.name + QStringLiteral(" Copy"));
    QVERIFY(strip.tab(copy.id));
    QCOMPARE(strip.tab(copy.id)->text(), copy.name);
    // The duplicate does not change which panel is active.
    QCOMPARE(m_controller->activePanelID(), std::optional<QUuid>(m_panels[0].id));
    QCOMPARE(checkedTabs(strip, *m_controller), QList<std::optional<QUuid>> { m_panels[0].id });
}

void TestPanelTabStrip::duplicateChosenInTheTabsOwnMenu()
{
    // Used to delete the tab, and the menu parented to it, inside the menu's mouse release.
    PanelTabStrip strip(*m_controller);
    strip.resize(800, strip.sizeHint().height());
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    const SubPanel target = m_controller->panels().at(1);
    // The second round opens a menu on the same tab again, after the first copy has rebuilt the
    // strip, and copies the same panel once more.
    for (int round = 0; round < 2; ++round) {
        QAbstractButton *tab = strip.tab(target.id);
        QMenu *menu = PopupMenus::rightClick(tab, tab->rect().center());
        QVERIFY(menu);
        QVERIFY(PopupMenus::choose(menu, QStringLiteral("Duplicate"), tab));
        // Three panels to start, so four after the first round and five after the second.
        QCOMPARE(m_controller->panels().size(), 4 + round);
        QCOMPARE(strip.tab(m_controller->panels().last().id)->text(),
                 target.name + QStringLiteral(" Copy"));
    }
}

void TestPanelTabStrip::newButtonAsksForANewPanel()
{
    PanelTabStrip strip(*m_controller);
    strip.show();
    QSignalSpy wanted(&strip, &PanelTabStrip::newRequested);
    QCOMPARE(strip.newButton()->accessibleName(), QStringLiteral("New panel"));
    QTest::mouseClick(strip.newButton(), Qt::LeftButton);
    QCOMPARE(wanted.size(), 1);
    // Clicking only emits the signal; no panel is added.
    QCOMPARE(m_controller->panels().size(), 3);
}

void TestPanelTabStrip::tabsFollowPanelChanges()
{
    PanelTabStrip strip(*m_controller);
    m_controller->setActivePanelID(m_panels[1].id);
    SubPanel renamed = m_panels[1];
    renamed.name = QStringLiteral("Grade");
    m_controller->savePanel(renamed);
    QCOMPARE(strip.tab(renamed.id)->text(), QStringLiteral("Grade"));
    // Renaming the active panel keeps its tab checked.
    QVERIFY(strip.tab(renamed.id)->isChecked()); // rebuilt tabs keep the active mark

    // Deleting the active panel makes the full router active again, so "All" alone is selected.
    m_controller->deletePanel(renamed); // the active one: back to the full router
    QVERIFY(!strip.tab(renamed.id));
    QCOMPARE(checkedTabs(strip, *m_controller), QList<std::optional<QUuid>> { std::nullopt });
}

void TestPanelTabStrip::activePanelSetElsewhereScrollsIntoTheMiddle()
{
    // Animations advance only when this clock is stepped or settled.
    SteppedAnimations clock;
    for (int i = 0; i < 12; ++i)
        m_controller->savePanel(
            makePanel(QStringLiteral("Remote production gallery %1").arg(i + 1), { i }, { 0 }));
    PanelTabStrip strip(*m_controller);
    strip.resize(420, strip.sizeHint().height());
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    QScrollBar *bar = strip.scrollArea()->horizontalScrollBar();
    QVERIFY(bar->maximum() > 0); // names are never truncated: the row scrolls
    QCOMPARE(bar->value(), 0);

    // Index 8 is the sixth panel added here, after the three from init().
    const SubPanel middle = m_controller->panels().at(8);
    m_controller->setActivePanelID(middle.id); // as a shortcut or the toolbar menu would
    // Measured again on every try: the active tab takes its width in the strong weight once
    // the row is laid out again, which on a loaded machine can take more than one turn.
    const auto middleOfRow = [&] {
        // The scroll value that puts the tab's centre at the middle of the viewport.
        return strip.tab(middle.id)->geometry().center().x()
            - strip.scrollArea()->viewport()->width() / 2;
    };
    // At rest once the spring has had its time, not passing through on the way.
    const auto settledAt = [&](auto target) {
        clock.settle();
        const int value = bar->value();
        clock.step(100);
        // After settling, another 100 ms step must leave the value where it was, and the value
        // must equal the target.
        return bar->value() == value && value == target();
    };
    QTRY_VERIFY_WITH_TIMEOUT(settledAt(middleOfRow), 5000);
    // The target lies strictly inside the scroll range, so centring it was not clamped at either
    // end.
    QVERIFY(middleOfRow() > 0 && middleOfRow() < bar->maximum());

    const int scrolled = bar->value();
    m_controller->setActivePanelID(std::nullopt); // "All" is not in the scrolling part
    clock.settle();
    // The scroll position stays where the previous panel left it.
    QCOMPARE(bar->value(), scrolled);

    m_controller->setActivePanelID(m_controller->panels().last().id);
    // As near the middle as the row allows.
    QTRY_VERIFY_WITH_TIMEOUT(settledAt([&] { return bar->maximum(); }), 5000);
}

void TestPanelTabStrip::keysBringTheirTabIntoView()
{
    // With long names "+" lay past the strip's end, and a tab the keyboard entered from "All"
    // or "+" stayed out of sight.
    for (int i = 0; i < 6; ++i)
        m_controller->savePanel(makePanel(QString(60, QChar(u'a' + i)), { i }, { 0 }));
    PanelTabStrip strip(*m_controller);
    strip.resize(600, strip.sizeHint().height());
    // Applies the focus order so Tab moves through the strip's stops.
    FocusOrder::apply(&strip);
    strip.show();
    strip.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&strip));
    // The pointer last, so that the next window's first focus wears no ring.
    const auto pointer = qScopeGuard([&] { QTest::mouseClick(&strip, Qt::LeftButton); });
    QWidget *port = strip.scrollArea()->viewport();
    const auto inView = [&](QWidget *w) { // whole where the strip shows it, and so heard
        // A widget inside the scrolling viewport must lie wholly within the viewport; one outside
        // it, such as "All", must lie within the strip.
        const QRect room = port->isAncestorOf(w)
            ? QRect(port->mapTo(&strip, QPoint()), port->size())
            : strip.rect();
        return room.contains(QRect(w->mapTo(&strip, QPoint()), w->size()))
            && !QAccessible::queryAccessibleInterface(w)->state().offscreen;
    };
    // The stops are every tab, "All" first, then the "+" button.
    const QList<QAbstractButton *> stops = strip.tabs() << strip.newButton();
    QScrollBar *bar = strip.scrollArea()->horizontalScrollBar();
    // Runs the same walk twice: once with Tab and Backtab, once with the arrow keys.
    for (const auto &[forward, back] :
         { std::pair { Qt::Key_Tab, Qt::Key_Backtab }, { Qt::Key_Right, Qt::Key_Left } }) {
        QTRY_VERIFY(bar->maximum() > 0);
        // Scrolling to the end first hides the first tabs, so moving onto them must bring them
        // back into view.
        bar->setValue(bar->maximum()); // the first tabs out of sight
        stops.first()->setFocus(Qt::TabFocusReason);
        // Walks forward through every stop, then back to index 0; the loop ends once i drops to
        // -1.
        for (qsizetype i = 1, step = 1; i >= 0; i += step) {
            QTest::keyClick(QApplication::focusWidget(), step > 0 ? forward : back);
            // After every key press the focused stop and the "+" button must both be wholly
            // visible.
            QTRY_VERIFY(stops.at(i)->hasFocus() && inView(stops.at(i))
                        && inView(strip.newButton()));
            if (i == stops.size() - 1) { // and back from "+", the last tabs out of sight
                step = -1;
                bar->setValue(0);
            }
        }
    }
}

void TestPanelTabStrip::toolTipShowsACutNameWhole()
{
    // A tab cut to the strip's width told only its port counts.
    const QString longName = QString(60, u'W');
    m_controller->savePanel(makePanel(longName, { 0 }, { 0 }));
    PanelTabStrip strip(*m_controller);
    // At 300 pixels wide the 60-letter name cannot fit, so its tab is shown cut.
    strip.resize(300, strip.sizeHint().height());
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    // Sends the hover event by hand and returns the shown tooltip's text, or an empty string if
    // none opened.
    const auto tipOf = [](QAbstractButton *tab) {
        const QPoint at = tab->rect().center();
        QHelpEvent hover(QEvent::ToolTip, at, tab->mapToGlobal(at));
        QApplication::sendEvent(tab, &hover);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const SubPanel cut = m_controller->panels().last();
    QCOMPARE(cut.name, longName);
    QTRY_COMPARE(tipOf(strip.tab(cut.id)),
                 wholeNameToolTip(longName, PanelTabStrip::helpText(cut)));
    // "Studio A" fits, so its tooltip has no whole-name part, only the port counts.
    QTRY_COMPARE(tipOf(strip.tab(m_panels[0].id)),
                 wholeNameToolTip({}, PanelTabStrip::helpText(m_panels[0])));
}

void TestPanelTabStrip::underlineMovesOnTheSpring()
{
    SteppedAnimations clock;
    PanelTabStrip strip(*m_controller);
    strip.resize(600, strip.sizeHint().height());
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    // The underline's opacity, read at the middle of a tab's bottom edge.
    const auto underline = [](QAbstractButton *tab) {
        // Renders onto a transparent image so the bottom pixel's alpha is the underline's alone.
        QImage image(tab->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        tab->render(&image, {}, {}, QWidget::DrawChildren);
        // Reads the bottom row at the middle of the tab's width.
        return image.pixelColor(image.width() / 2, image.height() - 1).alphaF();
    };
    QAbstractButton *all = strip.tab(std::nullopt);
    QAbstractButton *studio = strip.tab(m_panels.first().id);
    const qreal full = underline(all);
    QVERIFY(full > 0.9);
    // Only the active tab, "All" at first, shows an underline.
    QCOMPARE(underline(studio), 0.0);

    QTest::mouseClick(studio, Qt::LeftButton);
    // After 64 ms the underline is moving: both tabs are partly drawn, neither empty nor full.
    clock.step(64);
    QVERIFY(underline(studio) > 0.05 && underline(studio) < full);
    QVERIFY(underline(all) > 0.05 && underline(all) < full);
    clock.settle();
    // Once settled, the clicked tab has the full underline and "All" has none.
    QCOMPARE(underline(studio), full);
    QCOMPARE(underline(all), 0.0);
}

QTEST_MAIN(TestPanelTabStrip)
#include "tst_paneltabstrip.moc"
