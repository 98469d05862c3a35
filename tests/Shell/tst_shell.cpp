/*
 * Drives the main shell widgets end to end over a throw-away store. It covers the content view's
 * empty state and workspace switching, the sidebar's rows, context menu and delete confirmation,
 * the router and panel editors, the application object's windows and shortcuts, the
 * single-instance socket, and how failed or unreadable saves are reported. Each test builds a Rig,
 * whose options write the starting router list into a temporary folder and hand out fake drivers,
 * and then builds a ConnectionStore and the view under test on it. Tests count link attempts
 * through rig.drivers and push connected or error events into the newest driver to move a
 * controller's status.
 */
#include "App/ContentView.h"
#include "App/QuorvelApp.h"
#include "App/SingleInstance.h"
#include "Controllers/ConnectionStore.h"
#include "FakeRouterDriver.h"
#include "FakeServiceBrowser.h"
#include "FeedServer.h"
#include "PopupMenus.h"
#include "TestSupport.h"
#include "Support/Analytics.h"
#include "Theme/Controls.h"
#include "Theme/PaintedText.h"
#include "Theme/StatusDot.h"
#include "Theme/VendorTile.h"
#include "Views/Panels/PanelEditor.h"
#include "Views/Salvos/SalvoRow.h"
#include "Views/Salvos/SalvoSheet.h"
#include "Views/Salvos/SalvoStrip.h"
#include "Views/Shell/AboutView.h"
#include "Views/Shell/RouterSidebar.h"
#include "Views/Workspace/PanelTabStrip.h"
#include "Views/Workspace/QuorvelView.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Builds the editor options used throughout: a shared fake service-browser factory, and a resolver
// that never calls its completion, so discovery finds nothing.
RouterEditor::Options quietEditor()
{
    // No editor in these tests may browse the real network.
    static FakeServiceBrowsers browsers;
    RouterEditor::Options options;
    options.browserFactory = browsers.factory();
    options.resolver = [](const RouterDiscovery::Device &, double, QObject *,
                          RouterDiscovery::ResolveCompletion) {
    };
    return options;
}

RouterConnection router(const QString &name, RouterVendor vendor = RouterVendor::rossUltrix)
{
    RouterConnection c;
    c.name = name;
    c.vendor = vendor;
    c.host = QStringLiteral("127.0.0.1");
    c.port = vendor.defaultPort();
    return c;
}

// Store files in a throw-away folder and fake drivers: nothing here dials a router.
struct Rig
{
    // Removed together with the Rig, and with it the four store files the options point into.
    QTemporaryDir dir;
    // Creates the fake drivers. made() lists every driver created so far and last() gives the
    // newest, which is how tests count and steer link attempts.
    FakeDriverMaker drivers;

    // Writes `routers` as the saved list before the store reads it.
    ConnectionStore::Options options(const QList<RouterConnection> &routers)
    {
        // Every file path lies in the rig's folder. Usage is emptied, and the launch poll interval
        // is 1 ms, so the launch connect is not held back by a long poll.
        ConnectionStore::Options o;
        o.connectionsPath = dir.filePath(QStringLiteral("connections.json"));
        o.labelsPath = dir.filePath(QStringLiteral("labels.json"));
        o.salvosPath = dir.filePath(QStringLiteral("salvos.json"));
        o.panelsPath = dir.filePath(QStringLiteral("panels.json"));
        o.driverMaker = drivers.maker();
        o.usage = {};
        o.launchPollInterval = 1ms;
        // The list is written out before the options are returned, so a store built from them
        // reads it at construction. If the file cannot be opened, nothing is written.
        QJsonArray array;
        for (const auto &c : routers)
            array.append(c.toJson());
        QFile file(o.connectionsPath);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(array).toJson());
        return o;
    }
};

// Usage events to a closed loopback port.
Analytics::Options closedAnalytics()
{
    // Port 9 on loopback is where the usage events go; the test comments treat it as closed.
    Analytics::Options options;
    options.endpoint = QUrl(QStringLiteral("http://127.0.0.1:9/api/send"));
    return options;
}

// The application on the rig's files and drivers, the feed on a closed loopback port.
QuorvelApp::Options appOptions(Rig &rig, const QList<RouterConnection> &routers,
                               Analytics &analytics)
{
    // The analytics object is stored only as a pointer, so the caller's Analytics must outlive the
    // app built from these options.
    QuorvelApp::Options options;
    options.store = rig.options(routers);
    options.updater.feedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/updates/appcast.xml"));
    options.editor = quietEditor();
    options.analytics = &analytics;
    return options;
}

// Returns the menu's action texts in order, so a comparison checks both the entries and their
// positions.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts.append(action->text());
    return texts;
}

// Returns the sidebar's delete alert only while it is visible, so an alert that was dismissed but
// not yet deleted counts as closed.
QMessageBox *openAlert(RouterSidebar &sidebar)
{
    QMessageBox *alert = sidebar.deleteAlert();
    return alert && alert->isVisible() ? alert : nullptr;
}

// Finds a message-box button by its exact text, or returns null when no button has that text.
QAbstractButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The open dialog of that object name whose parent is `parent`, or null.
template<typename T = QDialog> T *openOver(QWidget *parent, const char *name)
{
    // Every widget is scanned because the dialogs are found by object name and parent rather than
    // held by the test. The parent check keeps a same-named dialog over another window from
    // matching.
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *dialog = qobject_cast<T *>(widget);
        if (dialog && dialog->isVisible() && dialog->parentWidget() == parent
            && dialog->objectName() == QLatin1String(name))
            return dialog;
    }
    return nullptr;
}

// Answers the "Not Saved" alert over `parent`, which must begin with `done`.
void expectNotSaved(QWidget *parent, const QString &done)
{
    QMessageBox *box = nullptr;
    // Polls until the alert appears, printing `done` if it never does. The informative text must
    // start with `done` and ", but the ", name the file, and end with the fixed sentence plus the
    // error for writing to a path that is a folder.
    QTRY_VERIFY2((box = openOver<QMessageBox>(parent, "notSavedAlert")), qPrintable(done));
    const QString text = box->informativeText();
    const QString lost = QStringLiteral(" file couldn't be written, so the change is lost when "
                                        "Quorvel quits. Filename refers to a directory.");
    QVERIFY2(text.startsWith(done + QStringLiteral(", but the ")) && text.endsWith(lost),
             qPrintable(text));
    // Clicking the first button dismisses the alert, so the next edit can raise its own.
    box->buttons().first()->click();
}

// Selects the field's text first so that typing replaces it, then accepts the prompt as Save
// would. QVERIFY returns early when the prompt or the field is missing.
void typeAndSave(QDialog *prompt, const char *field, const QString &text)
{
    auto *edit = prompt ? prompt->findChild<QLineEdit *>(QString::fromLatin1(field)) : nullptr;
    QVERIFY(edit);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    prompt->accept();
}

// Returns an empty string when no label has that object name.
QString labelText(QWidget *root, const char *name)
{
    auto *label = root->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

} // namespace

class TestShell : public QObject
{
    Q_OBJECT

private slots:
    void emptyStoreShowsSelectARouter();
    void removingTheLastRouterBringsBackTheEmptyState();
    void selectionBuildsAFreshWorkspaceOnTheCachedController();
    void workspaceConnectsOnlyADisconnectedRouter();
    void rowsFollowTheStoreAndShowNamesLiterally();
    void ringShowsAfterKeysNotClicks();
    void namesThatDifferAtTheEndReadApart();
    void deleteMessageCounts_data();
    void deleteMessageCounts();
    void deleteMessageCountsTheRoutersOwnData();
    void contextMenuOffersDisconnectOnlyOnline();
    void deleteWaitsForConfirmation();
    void deletingTheSelectedRouterSelectsTheFirstLeft();
    void addAfterEditOpensANewRouter();
    void unchangedSaveLeavesOneLinkPerRouter();
    void rightClickOpensTheMenuWithoutSelecting();
    void launchConnectRunsWhenTheWindowIsShown();
    void launchEventGoesOutBeforeAnyWindow();
    void aboutTwiceShowsOneWindow();
    void quitKeyWorksOverSheetsAndAbout();
    void checkForUpdatesFollowsTheUpdater();
    void idleLaterLaunchesAreClosed();
    void lockPathHoldingNoLockIsTold();
    void failedWritesAreToldWhereTheEditWasMade();
    void unreadableFilesAreToldOnce();
};

// With no saved routers there is no workspace and the empty state is shown. The window's minimum
// size and the sidebar's width bounds, 240 to 360, are checked here as well.
void TestShell::emptyStoreShowsSelectARouter()
{
    Rig rig;
    ConnectionStore store(rig.options({}));
    ContentView view(store, quietEditor());
    view.show();
    QVERIFY(!view.workspace());
    QVERIFY(view.emptyState()->isVisible());
    QCOMPARE(labelText(&view, "emptyTitle"), QStringLiteral("Select a Router"));
    QCOMPARE(labelText(&view, "emptyDescription"),
             QStringLiteral("Choose a router from the sidebar, or add a new one."));
    QVERIFY(view.minimumSize().width() >= 860 && view.minimumSize().height() >= 560);
    QCOMPARE(view.sidebar()->minimumWidth(), 240);
    QCOMPARE(view.sidebar()->maximumWidth(), 360);
}

// The only router is removed through the store, not the view. The view must still drop its
// workspace and its row, so it follows changes made to the store.
void TestShell::removingTheLastRouterBringsBackTheEmptyState()
{
    Rig rig;
    const RouterConnection only = router(QStringLiteral("Only"));
    ConnectionStore store(rig.options({ only }));
    ContentView view(store, quietEditor());
    view.show();
    QVERIFY(view.workspace());
    store.remove(only);
    QVERIFY(!view.workspace());
    QVERIFY(view.emptyState()->isVisible());
    QCOMPARE(view.sidebar()->list()->count(), 0);
}

// The store keeps one controller per router. Selecting B builds a new workspace on B's controller;
// returning to A builds another workspace, yet on the very controller A had.
void TestShell::selectionBuildsAFreshWorkspaceOnTheCachedController()
{
    Rig rig;
    const RouterConnection a = router(QStringLiteral("A"));
    const RouterConnection b = router(QStringLiteral("B"));
    ConnectionStore store(rig.options({ a, b }));
    ContentView view(store, quietEditor());
    view.show();

    QPointer<QuorvelView> first = view.workspace();
    QVERIFY(first);
    const auto controllerA = first->controller();
    QCOMPARE(controllerA, store.controller(a));

    view.sidebar()->list()->setCurrentRow(1);
    QCOMPARE(store.selectedConnectionID(), std::optional<QUuid>(b.id));
    QVERIFY(view.workspace() != first.data());
    QCOMPARE(view.workspace()->controller(), store.controller(b));

    store.setSelectedConnectionID(a.id);
    QCOMPARE(view.sidebar()->list()->currentRow(), 0);
    QCOMPARE(view.workspace()->controller(), controllerA);

    // An edit of the selected router gives a workspace on the fresh controller, which it
    // connects; the window is named after the saved router.
    RouterConnection renamed = a;
    renamed.name = QStringLiteral("A renamed");
    store.update(renamed);
    QVERIFY(view.workspace()->controller() != controllerA);
    QCOMPARE(view.workspace()->controller(), store.controller(renamed));
    QCOMPARE(view.title(), QStringLiteral("A renamed"));
    // QTRY waits for the connect that the new workspace posts on the fresh controller.
    QTRY_COMPARE(store.controller(renamed)->status().kind(), ConnectionStatus::connecting);
}

// A workspace connects a controller only if it is disconnected when the view is shown. The fake
// driver count tells how many links were attempted.
void TestShell::workspaceConnectsOnlyADisconnectedRouter()
{
    Rig rig;
    const RouterConnection r = router(QStringLiteral("R"));
    ConnectionStore store(rig.options({ r }));
    auto controller = store.controller(r);

    {
        QuorvelView view(controller);
        view.show();
        QTRY_COMPARE(rig.drivers.made().size(), qsizetype(1));
        QCOMPARE(controller->status().kind(), ConnectionStatus::connecting);
    }
    // Connecting, online or failed: showing the workspace again leaves the link alone.
    // The view connects from work it posts when shown: once that has run, it has or it hasn't.
    const auto showAgain = [&] {
        QuorvelView view(controller);
        view.show();
        return TestSupport::postedEventsRan();
    };
    QVERIFY(showAgain());
    QCOMPARE(rig.drivers.made().size(), qsizetype(1));
    // The error moves the controller to failed. A failed controller is not dialed again by a new
    // view, so the count stays at one.
    rig.drivers.last()->emitEvent(RouterDriverEvent::makeError(QStringLiteral("No route")));
    QTRY_COMPARE(controller->status().kind(), ConnectionStatus::failed);
    QVERIFY(showAgain());
    QCOMPARE(rig.drivers.made().size(), qsizetype(1));

    // After an explicit disconnect, the next view dials again, making a second driver.
    controller->disconnect();
    QVERIFY(showAgain());
    QCOMPARE(rig.drivers.made().size(), qsizetype(2));
}

// Row contents come straight from the record. A name with markup and an ampersand is shown as
// typed, the endpoint as host:port, and the tile uses the record's tint when accentHue is set.
void TestShell::rowsFollowTheStoreAndShowNamesLiterally()
{
    Rig rig;
    RouterConnection marked = router(QStringLiteral("<b>Truck</b> & Co"));
    marked.accentHue = 0.33;
    ConnectionStore store(rig.options({ marked }));
    RouterSidebar sidebar(store);
    sidebar.show();

    QListWidget *list = sidebar.list();
    QCOMPARE(list->count(), 1);
    QWidget *row = list->itemWidget(list->item(0));
    auto *name = row->findChild<ElidedLabel *>(QStringLiteral("name"));
    QVERIFY(name);
    QCOMPARE(name->text(), marked.name);
    QCOMPARE(row->findChild<ElidedLabel *>(QStringLiteral("endpoint"))->text(),
             QStringLiteral("127.0.0.1:2000"));
    QCOMPARE(row->findChild<VendorTile *>()->tint(), marked.tint());

    // The dot follows the controller.
    auto *dot = row->findChild<StatusDot *>();
    QCOMPARE(dot->status().kind(), ConnectionStatus::disconnected);
    store.controller(marked)->connect();
    // connect() changes the dot without any turn of the event loop in between.
    QCOMPARE(dot->status().kind(), ConnectionStatus::connecting);

    // Edit: the row is rebuilt from the new record, with the vendor's colour back.
    RouterConnection plain = marked;
    plain.accentHue.reset();
    plain.name = QStringLiteral("Truck");
    // Second is added before the update, so the rebuild must keep the edited router in row 0.
    // Clearing accentHue makes the tile fall back to the vendor's tint.
    store.add(router(QStringLiteral("Second")));
    store.update(plain);
    QCOMPARE(list->count(), 2);
    row = list->itemWidget(list->item(0));
    QCOMPARE(row->findChild<ElidedLabel *>(QStringLiteral("name"))->text(),
             QStringLiteral("Truck"));
    QCOMPARE(row->findChild<VendorTile *>()->tint(), RouterVendor(RouterVendor::rossUltrix).tint());
}

// Compares images of the list's viewport. A click selects row 1, End on that same current row adds
// the keyboard ring and changes the image, and a second click must bring back exactly the first
// clicked image.
void TestShell::ringShowsAfterKeysNotClicks()
{
    // A click on a router drew the keyboard's ring around its row, as a key press does.
    Rig rig;
    ConnectionStore store(
        rig.options({ router(QStringLiteral("One")), router(QStringLiteral("Two")) }));
    RouterSidebar sidebar(store);
    sidebar.show();
    sidebar.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&sidebar));
    QListWidget *list = sidebar.list();
    const QPoint second = list->visualItemRect(list->item(1)).center();
    const auto look = [list] {
        return list->viewport()->grab().toImage();
    };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    QTRY_VERIFY(list->hasFocus());
    const QImage clicked = look();
    QTest::keyClick(list, Qt::Key_End); // the same row, now with its ring
    QCOMPARE(list->currentRow(), 1);
    QVERIFY(look() != clicked);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    QCOMPARE(look(), clicked);
}

void TestShell::namesThatDifferAtTheEndReadApart()
{
    // Cut at the tail, two routers both read "Studio North Main Pro…" in the sidebar, and two
    // ports "Monitor Wall Control Ro…" in the matrix and in the list: only their ends differ.
    const QString studio = QStringLiteral("Studio North Main Production Router Control Room 00");
    const QString monitor = QStringLiteral("Monitor Wall Control Room Program Preview Quad 00");
    const QString camera = QStringLiteral("Camera Crane Left Wide Shot Iso Record Primary 00");
    Rig rig;
    ConnectionStore store(rig.options({ router(studio + u'1'), router(studio + u'2') }));
    // PaintedText records each text it shortens, as a whole text and a shown text. The record is
    // cleared before the view first paints, so it only holds cuts from this test.
    PaintedText::resetElided();
    ContentView view(store, quietEditor());
    // The window is set to its minimum size, so these long names have to be cut.
    view.resize(860, 560);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(rig.drivers.last());
    RouterState state;
    for (const QChar end : { u'1', u'2' }) {
        // Adds two sources and two destinations, numbered 0 and 1, whose names differ only in
        // their final character.
        state.sources.append({ int(state.sources.size()), PortKind::source, camera + end });
        state.destinations.append(
            { int(state.destinations.size()), PortKind::destination, monitor + end });
    }
    rig.drivers.last()->emitEvent(RouterDriverEvent::makeConnected(state));
    // What was drawn of name + "1" and of name + "2": both cut, and not alike.
    const auto readApart = [&view](const QString &name) {
        view.grab();
        QHash<QString, QString> shown;
        for (const PaintedText::Cut &cut : PaintedText::cuts())
            shown.insert(cut.whole, cut.shown);
        const QString one = shown.value(name + u'1'), two = shown.value(name + u'2');
        return !one.isEmpty() && !two.isEmpty() && one != two;
    };
    RouterController &controller = *store.controller(store.connections().first());
    // Both route views are checked, in the matrix and in the list; the studio names are read from
    // the sidebar rows, which every grab also paints.
    for (const RouteViewMode mode : { RouteViewMode::matrix, RouteViewMode::list }) {
        controller.setViewMode(mode);
        QTRY_VERIFY(readApart(monitor) && readApart(camera));
    }
    QVERIFY(readApart(studio));
}

// With no panels and no salvos, the message is the short sentence. Otherwise both counts are
// listed, singular only for 1, so 0 gives "0 panels" and "0 salvos" and 2 gives "2 panels".
void TestShell::deleteMessageCounts_data()
{
    QTest::addColumn<int>("panels");
    QTest::addColumn<int>("salvos");
    QTest::addColumn<QString>("message");
    const QString tail
        = QStringLiteral(", and any custom labels for this router \u2014 none can be recovered.");
    QTest::newRow("none") << 0 << 0
                          << QStringLiteral(
                                 "Its saved settings and custom labels cannot be recovered.");
    QTest::newRow("one panel") << 1 << 0 << "Also deletes 1 panel, 0 salvos" + tail;
    QTest::newRow("one salvo") << 0 << 1 << "Also deletes 0 panels, 1 salvo" + tail;
    QTest::newRow("two and one") << 2 << 1 << "Also deletes 2 panels, 1 salvo" + tail;
    QTest::newRow("two each") << 2 << 2 << "Also deletes 2 panels, 2 salvos" + tail;
    QTest::newRow("zero and three") << 0 << 3 << "Also deletes 0 panels, 3 salvos" + tail;
}

void TestShell::deleteMessageCounts()
{
    QFETCH(int, panels);
    QFETCH(int, salvos);
    QFETCH(QString, message);
    QCOMPARE(RouterSidebar::deleteMessage(panels, salvos), message);
}

// Only the router's own panels and salvos count. A label for it leaves the short message, and the
// salvo added under other leaves mine at 0 salvos until two are added under mine, making 2.
void TestShell::deleteMessageCountsTheRoutersOwnData()
{
    Rig rig;
    const RouterConnection mine = router(QStringLiteral("Ultrix Main"));
    const RouterConnection other = router(QStringLiteral("Other"));
    ConnectionStore store(rig.options({ mine, other }));
    RouterSidebar sidebar(store);

    QCOMPARE(RouterSidebar::deleteTitle(mine), QStringLiteral("Delete \u201CUltrix Main\u201D?"));
    // Labels alone do not count.
    store.labels().set(QStringLiteral("Cam 1"), PortKind::source, 0, mine.id);
    QCOMPARE(sidebar.deleteMessage(mine),
             QStringLiteral("Its saved settings and custom labels cannot be recovered."));

    store.panelStore().upsert(SubPanel { QUuid::createUuid(), QStringLiteral("P"), { 0 }, { 0 } },
                              mine.id);
    store.salvoStore().add(Salvo { QUuid::createUuid(), QStringLiteral("S1"), {}, {}, {} },
                           other.id);
    QVERIFY(
        sidebar.deleteMessage(mine).startsWith(QStringLiteral("Also deletes 1 panel, 0 salvos,")));
    store.salvoStore().add(Salvo { QUuid::createUuid(), QStringLiteral("S2"), {}, {}, {} },
                           mine.id);
    store.salvoStore().add(Salvo { QUuid::createUuid(), QStringLiteral("S3"), {}, {}, {} },
                           mine.id);
    QVERIFY(
        sidebar.deleteMessage(mine).startsWith(QStringLiteral("Also deletes 1 panel, 2 salvos,")));
}

// Disconnect must be offered only while the controller is connected: not while disconnected,
// connecting or failed. The menu is rebuilt from the current status on each call, and the tests
// pick its actions by position.
void TestShell::contextMenuOffersDisconnectOnlyOnline()
{
    Rig rig;
    const RouterConnection r = router(QStringLiteral("R & D"));
    ConnectionStore store(rig.options({ r }));
    RouterSidebar sidebar(store);
    auto controller = store.controller(r);
    const QStringList withoutDisconnect { QStringLiteral("Edit\u2026"),
                                          QStringLiteral("Delete\u2026") };
    const auto menuTexts = [&] {
        std::unique_ptr<QMenu> menu(sidebar.contextMenu(r, &sidebar));
        return actionTexts(menu.get());
    };

    QCOMPARE(menuTexts(), withoutDisconnect); // disconnected
    controller->connect();
    QCOMPARE(menuTexts(), withoutDisconnect); // connecting
    rig.drivers.last()->emitEvent(RouterDriverEvent::makeConnected(RouterState {}));
    QTRY_VERIFY(controller->status().isConnected());
    QCOMPARE(menuTexts(),
             (QStringList { QStringLiteral("Edit\u2026"), QStringLiteral("Disconnect"),
                            QStringLiteral("Delete\u2026") }));

    // Disconnect tears the link down and keeps the router and the selection.
    std::unique_ptr<QMenu> menu(sidebar.contextMenu(r, &sidebar));
    // Triggering Disconnect takes effect at once, with the router still listed and still selected.
    menu->actions().at(1)->trigger();
    QCOMPARE(controller->status().kind(), ConnectionStatus::disconnected);
    QCOMPARE(store.connections().size(), qsizetype(1));
    QCOMPARE(store.selectedConnectionID(), std::optional<QUuid>(r.id));

    controller->connect();
    rig.drivers.last()->emitEvent(RouterDriverEvent::makeError(QStringLiteral("Refused")));
    QTRY_COMPARE(controller->status().kind(), ConnectionStatus::failed);
    QCOMPARE(menuTexts(), withoutDisconnect); // failed

    // "Edit…" asks for the editor with this router.
    QSignalSpy editor(&sidebar, &RouterSidebar::editorRequested);
    // The editor request carries the router as a std::optional, which is what the spy's first
    // argument converts back to.
    menu.reset(sidebar.contextMenu(r, &sidebar));
    menu->actions().first()->trigger();
    QCOMPARE(editor.size(), 1);
    QCOMPARE(editor.first().first().value<std::optional<RouterConnection>>(),
             std::optional<RouterConnection>(r));
}

// Deleting goes through an alert whose text format is plain, so a name with markup shows
// literally. sidebar.deleting() holds the pending router until the alert closes. Cancel and Escape
// both clear it and leave everything in place; only the Delete button removes the router along
// with its panels.
void TestShell::deleteWaitsForConfirmation()
{
    Rig rig;
    const RouterConnection a = router(QStringLiteral("A"));
    const RouterConnection b = router(QStringLiteral("B"));
    ConnectionStore store(rig.options({ a, b }));
    store.panelStore().upsert(SubPanel { QUuid::createUuid(), QStringLiteral("P"), { 0 }, { 0 } },
                              b.id);
    RouterSidebar sidebar(store);
    sidebar.show();

    // "Delete…" from the menu only asks.
    std::unique_ptr<QMenu> menu(sidebar.contextMenu(b, &sidebar));
    menu->actions().last()->trigger();
    QMessageBox *alert = openAlert(sidebar);
    QVERIFY(alert);
    QCOMPARE(sidebar.deleting(), std::optional<RouterConnection>(b));
    QCOMPARE(alert->text(), QStringLiteral("Delete \u201CB\u201D?"));
    QCOMPARE(alert->textFormat(), Qt::PlainText);
    QVERIFY(alert->informativeText().startsWith(QStringLiteral("Also deletes 1 panel, 0 salvos")));
    QCOMPARE(store.connections().size(), qsizetype(2));

    // Cancel keeps everything.
    button(alert, QStringLiteral("Cancel"))->click();
    QTRY_VERIFY(!openAlert(sidebar));
    QVERIFY(!sidebar.deleting());
    QCOMPARE(store.connections().size(), qsizetype(2));
    QCOMPARE(store.panelStore().panels(b.id).size(), qsizetype(1));

    // Escape is a dismissal like Cancel.
    sidebar.confirmDelete(b);
    alert = openAlert(sidebar);
    QVERIFY(alert);
    QTest::keyClick(alert, Qt::Key_Escape);
    QTRY_VERIFY(!openAlert(sidebar));
    QVERIFY(!sidebar.deleting());
    QCOMPARE(store.connections().size(), qsizetype(2));

    // The list's delete key asks for the first selected row; "Delete" removes it and its data.
    sidebar.list()->setCurrentRow(1);
    // The list's Delete key asks about the current row, here B.
    QTest::keyClick(sidebar.list(), Qt::Key_Delete);
    alert = openAlert(sidebar);
    QVERIFY(alert);
    QCOMPARE(sidebar.deleting(), std::optional<RouterConnection>(b));
    button(alert, QStringLiteral("Delete"))->click();
    QTRY_VERIFY(!openAlert(sidebar));
    QVERIFY(!sidebar.deleting());
    QCOMPARE(store.connections().size(), qsizetype(1));
    QCOMPARE(store.connections().first().id, a.id);
    QVERIFY(store.panelStore().panels(b.id).isEmpty());
    QCOMPARE(sidebar.list()->count(), 1);
}

// When the selected first router is deleted, B, now first, becomes selected in the store, current
// in the list and shown in the workspace.
void TestShell::deletingTheSelectedRouterSelectsTheFirstLeft()
{
    Rig rig;
    const RouterConnection a = router(QStringLiteral("A"));
    const RouterConnection b = router(QStringLiteral("B"));
    const RouterConnection c = router(QStringLiteral("C"));
    ConnectionStore store(rig.options({ a, b, c }));
    ContentView view(store, quietEditor());
    view.show();
    RouterSidebar *sidebar = view.sidebar();

    sidebar->list()->setCurrentRow(0);
    sidebar->confirmDelete(a);
    button(openAlert(*sidebar), QStringLiteral("Delete"))->click();
    QTRY_COMPARE(store.connections().size(), qsizetype(2));
    QCOMPARE(store.selectedConnectionID(), std::optional<QUuid>(b.id));
    QCOMPARE(sidebar->list()->currentRow(), 0);
    QCOMPARE(view.workspace()->controller()->id(), b.id);
}

// The editor is window-modal. Opened from Edit, it carries the router and the edit title. The add
// button then opens it with no router and the add title, so nothing from the closed edit carries
// over.
void TestShell::addAfterEditOpensANewRouter()
{
    Rig rig;
    const RouterConnection r = router(QStringLiteral("R"));
    ConnectionStore store(rig.options({ r }));
    ContentView view(store, quietEditor());
    view.show();

    std::unique_ptr<QMenu> menu(view.sidebar()->contextMenu(r, view.sidebar()));
    menu->actions().first()->trigger();
    QVERIFY(view.showingEditor());
    QCOMPARE(view.editing(), std::optional<RouterConnection>(r));
    QCOMPARE(view.editor()->model().title(), QStringLiteral("Edit Router"));
    QCOMPARE(view.editor()->windowModality(), Qt::WindowModal);
    view.editor()->reject();
    QTRY_VERIFY(!view.showingEditor());

    auto *add = view.sidebar()->findChild<QToolButton *>(QStringLiteral("addRouter"));
    QVERIFY(add);
    add->click();
    QVERIFY(view.showingEditor());
    QVERIFY(!view.editing());
    QCOMPARE(view.editor()->model().title(), QStringLiteral("Add Router"));
    view.editor()->reject();
}

// An unchanged Save dropped the controller but the equal list notified no one: the workspace
// and the row kept the orphan, and Connect plus reselecting opened two links to one router.
void TestShell::unchangedSaveLeavesOneLinkPerRouter()
{
    Rig rig;
    // Simulators, which the launch connect leaves alone: only the views connect here.
    const RouterConnection r = router(QStringLiteral("R"), RouterVendor::simulator);
    const RouterConnection b = router(QStringLiteral("B"), RouterVendor::simulator);
    ConnectionStore store(rig.options({ r, b }));
    ContentView view(store, quietEditor());
    view.show();
    // Simulators are left alone by the launch connect, so the single driver comes from R's
    // workspace.
    QTRY_COMPARE(rig.drivers.made().size(), qsizetype(1)); // R, by its workspace alone
    rig.drivers.last()->emitEvent(RouterDriverEvent::makeConnected(RouterState {}));
    QTRY_VERIFY(store.controller(r)->status().isConnected());

    // Saving with nothing changed still replaces R's controller. The first driver gets one
    // disconnect, and the fresh controller, connected by the rebuilt workspace, makes a second
    // driver.
    view.presentEditor(r);
    QVERIFY(view.editor());
    auto *save = view.editor()->findChild<QPushButton *>(QStringLiteral("saveButton"));
    QVERIFY(save);
    QTest::mouseClick(save, Qt::LeftButton);
    QTRY_VERIFY(!view.showingEditor());

    // The views follow the fresh controller, which the workspace connects.
    QCOMPARE(view.workspace()->controller(), store.controller(r));
    QTRY_COMPARE(rig.drivers.made().size(), qsizetype(2));
    QTRY_COMPARE(rig.drivers.made().first()->count(FakeRouterDriver::Command::disconnect), 1);
    rig.drivers.last()->emitEvent(RouterDriverEvent::makeConnected(RouterState {}));
    QTRY_VERIFY(store.controller(r)->status().isConnected());
    // The row's dot and the context menu must both follow the fresh controller, showing connected
    // and offering Disconnect.
    QWidget *row = view.sidebar()->list()->itemWidget(view.sidebar()->list()->item(0));
    QTRY_COMPARE(row->findChild<StatusDot *>()->status().kind(), ConnectionStatus::connected);
    std::unique_ptr<QMenu> menu(view.sidebar()->contextMenu(r, view.sidebar()));
    QVERIFY(actionTexts(menu.get()).contains(QStringLiteral("Disconnect")));

    // Away and back: no new link for R.
    view.sidebar()->list()->setCurrentRow(1);
    QTRY_COMPARE(rig.drivers.made().size(), qsizetype(3)); // B
    view.sidebar()->list()->setCurrentRow(0);
    QVERIFY(TestSupport::postedEventsRan()); // the workspace's posted connect has run
    QCOMPARE(rig.drivers.made().size(), qsizetype(3));
    // A driver counts as live while it has received no disconnect. R's first driver was
    // disconnected on save, so R's second driver and B's driver remain.
    int live = 0;
    for (const auto &driver : rig.drivers.made())
        live += driver->count(FakeRouterDriver::Command::disconnect) == 0 ? 1 : 0;
    QCOMPARE(live, 2); // one for R, one for B
}

// A right click made the row current, switching the workspace, before the menu opened.
void TestShell::rightClickOpensTheMenuWithoutSelecting()
{
    Rig rig;
    const RouterConnection a = router(QStringLiteral("A"));
    const RouterConnection b = router(QStringLiteral("B"));
    ConnectionStore store(rig.options({ a, b }));
    ContentView view(store, quietEditor());
    view.resize(900, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QPointer<QuorvelView> workspace = view.workspace();
    QListWidget *list = view.sidebar()->list();
    const QPoint onB = list->visualItemRect(list->item(1)).center();

    // Through the window, as the platform delivers it: the context menu event is made there.
    QTest::mouseClick(view.windowHandle(), Qt::RightButton, {},
                      list->viewport()->mapTo(&view, onB));
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QCOMPARE(actionTexts(menu),
             (QStringList { QStringLiteral("Edit…"), QStringLiteral("Delete…") }));
    // After the right click, the selection, the current row and the workspace must all still be on
    // A.
    QCOMPARE(store.selectedConnectionID(), std::optional<QUuid>(a.id));
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(view.workspace(), workspace.data());

    // The menu acts on the row clicked: "Edit…" edits B.
    QSignalSpy editor(view.sidebar(), &RouterSidebar::editorRequested);
    // Choosing Edit in the menu requests the editor for B, the row that was clicked, while A stays
    // selected.
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(menu->actions().first()).center());
    QTRY_COMPARE(editor.size(), 1);
    QCOMPARE(editor.first().first().value<std::optional<RouterConnection>>()->id, b.id);
    QCOMPARE(store.selectedConnectionID(), std::optional<QUuid>(a.id));
    QVERIFY(view.editor());
    view.editor()->reject();
    QTRY_VERIFY(!view.showingEditor());

    // A left click still selects.
    QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(&view, onB));
    QCOMPARE(store.selectedConnectionID(), std::optional<QUuid>(b.id));
    // Clicks that would leave no row highlighted used to blank it while B stayed on screen.
    const QPoint below(onB.x(), list->viewport()->height() - 4);
    // A Ctrl-click on the selected row and a click on empty space below the rows would each clear
    // the selection. Both must leave row 1 alone selected.
    for (const auto &[at, modifiers] :
         { std::pair { onB, Qt::ControlModifier }, std::pair { below, Qt::NoModifier } }) {
        QTest::mouseClick(view.windowHandle(), Qt::LeftButton, modifiers,
                          list->viewport()->mapTo(&view, at));
        QCOMPARE(list->selectedItems(), QList<QListWidgetItem *> { list->item(1) });
    }

    // The menu's grab hides from the list that the pointer went from A to where the menu
    // was left, outside the list.
    QWidget *away = view.workspace();
    // Moves the pointer over the workspace, outside the list.
    QTest::mouseMove(view.windowHandle(), away->mapTo(&view, away->rect().center()));
    const QRect rowA = list->visualItemRect(list->item(0));
    const QPoint besideA(rowA.center().x(), rowA.bottom() - 3); // only the background there
    const auto fillOfA = [list, besideA] {
        return list->viewport()->grab().toImage().pixelColor(besideA);
    };
    const QColor idle = fillOfA();
    // A synthetic hover-enter on A must change the sampled pixel, so the comparison after the menu
    // tells something. Once Escape closes the menu, the pixel must be back to idle even though the
    // list got no event for the pointer leaving.
    QHoverEvent hover(QEvent::HoverEnter, rowA.center(), rowA.center(), QPointF(-1, -1));
    QApplication::sendEvent(list->viewport(), &hover);
    QVERIFY(fillOfA() != idle);
    QContextMenuEvent request(QContextMenuEvent::Mouse, rowA.center(),
                              list->viewport()->mapToGlobal(rowA.center()));
    QApplication::sendEvent(list->viewport(), &request);
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    // The row used to keep its hover fill after the menu, until the pointer passed again.
    QCOMPARE(fillOfA(), idle);
}

// Building the view dials nothing; showing it does. The selected simulator is dialed by its
// workspace and the hub by the launch connect, making two drivers. Hiding and showing again must
// add none.
void TestShell::launchConnectRunsWhenTheWindowIsShown()
{
    Rig rig;
    const RouterConnection demo = router(QStringLiteral("Demo"), RouterVendor::simulator);
    const RouterConnection hub = router(QStringLiteral("Hub"), RouterVendor::blackmagicVideohub);
    ConnectionStore store(rig.options({ demo, hub }));
    ContentView view(store, quietEditor());
    // Building the window lists the routers but dials nothing.
    QCOMPARE(rig.drivers.made().size(), qsizetype(0));
    view.show();
    QTRY_COMPARE(store.controller(hub)->status().kind(), ConnectionStatus::connecting);
    // The selected simulator is connected by its workspace, the saved router by the launch.
    QTRY_COMPARE(rig.drivers.made().size(), qsizetype(2));
    view.hide();
    view.show();
    QVERIFY(TestSupport::postedEventsRan()); // what showing the window posts has run
    QCOMPARE(rig.drivers.made().size(), qsizetype(2));
}

// With analytics enabled, building QuorvelApp starts the heartbeat and sends one POST to the
// collector's path, all before any main window exists. The collector answers 200 with an empty
// body.
void TestShell::launchEventGoesOutBeforeAnyWindow()
{
    Rig rig;
    FeedServer collector;
    collector.respond(200, {});
    Analytics::Options analyticsOptions;
    analyticsOptions.endpoint = collector.url(QStringLiteral("/api/send"));
    Analytics analytics(analyticsOptions);
    analytics.setEnabled(true);

    QuorvelApp app(appOptions(rig, {}, analytics));
    QVERIFY(analytics.isHeartbeatRunning());
    QVERIFY(!app.mainWindow());
    QTRY_COMPARE(collector.requests(), 1);
    QVERIFY(collector.lastRequest().startsWith("POST /api/send "));
    analytics.setEnabled(false);
}

void TestShell::aboutTwiceShowsOneWindow()
{
    Rig rig;
    Analytics analytics(closedAnalytics());
    analytics.setEnabled(false);
    QuorvelApp app(
        appOptions(rig, { router(QStringLiteral("R"), RouterVendor::simulator) }, analytics));
    MainWindow *window = app.showMainWindow();
    // The main window opens at 1180 by 760.
    QCOMPARE(window->size(), QSize(1180, 760));

    QCOMPARE(window->aboutAction()->text(), QStringLiteral("About Quorvel"));
    window->aboutAction()->trigger();
    QPointer<QWidget> about = app.aboutWindow();
    QVERIFY(about);
    QCOMPARE(about->windowTitle(), QStringLiteral("About Quorvel"));
    // A second trigger must reuse the live About window. Counting the visible top-level windows
    // that hold an AboutView confirms that only one is on screen.
    window->aboutAction()->trigger();
    QCOMPARE(app.aboutWindow(), about.data());
    QCOMPARE(app.aboutWindow()->findChildren<AboutView *>().size(), qsizetype(1));
    int aboutWindows = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        aboutWindows += top->isVisible() && top->findChild<AboutView *>() ? 1 : 0;
    QCOMPARE(aboutWindows, 1);

    // Closed, it is built again on the next request, checking the feed afresh.
    about->close();
    // Waiting on the QPointer means waiting until the window has been deleted, not merely hidden.
    QTRY_VERIFY(!about);
    window->aboutAction()->trigger();
    QVERIFY(app.aboutWindow());

    // Esc and Ctrl+W close it, like any other window.
    for (const QKeySequence &keys :
         { QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W) }) {
        about = app.showAbout();
        QVERIFY(QTest::qWaitForWindowActive(about));
        QTest::keySequence(about, keys);
        QTRY_VERIFY(!about);
    }
}

// The menu's Ctrl+Q reached only the main window: over a sheet or in About it did nothing.
void TestShell::quitKeyWorksOverSheetsAndAbout()
{
    Rig rig;
    Analytics analytics(closedAnalytics());
    analytics.setEnabled(false);
    QuorvelApp app(
        appOptions(rig, { router(QStringLiteral("R"), RouterVendor::simulator) }, analytics));
    // Each pass shows the main window again, since Ctrl+Q leaves it not visible. The first pass
    // aims the key at a window-modal message box over the main window, the second at the About
    // window.
    for (const bool overSheet : { true, false }) {
        MainWindow *window = app.showMainWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QPointer<QWidget> target = app.showAbout();
        if (overSheet) {
            target->close();
            auto *sheet = new QMessageBox(QMessageBox::Information, QStringLiteral("Sheet"),
                                          QString(), QMessageBox::Ok, window);
            sheet->setWindowModality(Qt::WindowModal);
            // Deleting the box on close lets target become null once Ctrl+Q closes it.
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
            target = sheet;
        }
        QVERIFY(QTest::qWaitForWindowActive(target));
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!target);
        QVERIFY(!window->isVisible());
    }
}

void TestShell::checkForUpdatesFollowsTheUpdater()
{
    Rig rig;
    Analytics analytics(closedAnalytics());
    analytics.setEnabled(false);
    QuorvelApp::Options options = appOptions(rig, {}, analytics);
    // A 200 ms timeout bounds the check in case the refusal does not arrive.
    options.updater.timeoutMs = 200;
    QuorvelApp app(options);
    MainWindow *window = app.showMainWindow();
    // The action follows canCheckForUpdates: it is disabled as soon as it is triggered and enabled
    // again when the check ends. Any dialog the updater opened is then closed.
    QAction *check = window->checkForUpdatesAction();
    QCOMPARE(check->text(), QStringLiteral("Check for Updates\u2026"));
    QVERIFY(check->isEnabled());

    check->trigger(); // the closed loopback port answers at once with a refusal
    QVERIFY(!check->isEnabled());
    QTRY_VERIFY(check->isEnabled());
    if (QDialog *dialog = app.updater().window())
        dialog->close();
}

// The single-instance socket kept any number of idle connections open.
void TestShell::idleLaterLaunchesAreClosed()
{
    using Sockets = std::vector<std::unique_ptr<QLocalSocket>>;
    // Starts `count` connections to the instance server for that folder without waiting; the
    // caller then polls their states.
    const auto open = [](const QString &folder, int count) {
        Sockets sockets;
        for (int i = 0; i < count; ++i) {
            sockets.push_back(std::make_unique<QLocalSocket>());
            sockets.back()->connectToServer(SingleInstance::serverName(folder));
        }
        return sockets;
    };
    QTemporaryDir quick;
    // With a 20 ms idle limit, connections that send nothing are closed by the primary instance,
    // so all three end up unconnected.
    SingleInstance idleOut(quick.path(), nullptr, 20ms);
    QCOMPARE(idleOut.claim(), SingleInstance::Role::primary);
    for (const auto &socket : open(quick.path(), 3))
        QTRY_COMPARE(socket->state(), QLocalSocket::UnconnectedState);

    // Past the cap a connection is closed at once; a freed place takes the next launch.
    QTemporaryDir patient;
    SingleInstance instance(patient.path(), nullptr, 1h);
    QCOMPARE(instance.claim(), SingleInstance::Role::primary);
    // With a one-hour idle limit, maxConnections idle sockets stay open. One more is closed at
    // once because it is past the cap.
    Sockets held = open(patient.path(), SingleInstance::maxConnections);
    for (const auto &socket : held)
        QTRY_COMPARE(socket->state(), QLocalSocket::ConnectedState);
    const Sockets extra = open(patient.path(), 1);
    QTRY_COMPARE(extra.front()->state(), QLocalSocket::UnconnectedState);
    // Dropping one held socket frees a place, but only after the server has seen it close.
    held.pop_back();
    QSignalSpy shown(&instance, &SingleInstance::showRequested);
    // The place is free once the server has seen the close; a launch before that is closed.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const Sockets asking = open(patient.path(), 1);
            QLocalSocket *socket = asking.front().get();
            socket->write("show\n");
            return QTest::qWaitFor(
                       [&] {
                           return socket->canReadLine()
                               || socket->state() == QLocalSocket::UnconnectedState;
                       },
                       5000)
                && socket->readLine() == "shown\n";
        }(),
        15000);
    QVERIFY(shown.count() >= 1);
    // The held sockets that remain are not disturbed by the new launch.
    QCOMPARE(held.front()->state(), QLocalSocket::ConnectedState);
}

// A FIFO at the lock's path froze the launch; an empty file read as an unreachable instance.
void TestShell::lockPathHoldingNoLockIsTold()
{
    // Both a FIFO and an empty regular file at the lock's path must make claim() return blocked.
    // The FIFO is made with POSIX mkfifo and mode 0600.
    for (const bool fifo : { true, false }) {
        QTemporaryDir folder;
        const QString lock = folder.filePath(QStringLiteral("instance.lock"));
        QVERIFY(fifo ? ::mkfifo(QFile::encodeName(lock).constData(), 0600) == 0
                     : QFile(lock).open(QIODevice::WriteOnly));
        QCOMPARE(SingleInstance(folder.path()).claim(), SingleInstance::Role::blocked);
    }
}

// Every edit looked saved while its file could not be written; only standard output said
// "save failed", and the edit was gone at the next launch.
void TestShell::failedWritesAreToldWhereTheEditWasMade()
{
    // R connects with one video level and one destination. Every store file is then replaced by a
    // folder of the same name, so every later save fails. Each kind of edit must still apply in
    // memory and must raise the not-saved alert over the window where it was made.
    Rig rig;
    const RouterConnection r = router(QStringLiteral("R"), RouterVendor::simulator);
    ConnectionStore store(rig.options({ r }));
    const SubPanel panel { QUuid::createUuid(), QStringLiteral("P"), { 0 }, { 0 } };
    store.panelStore().upsert(panel, r.id);
    store.salvoStore().add(
        Salvo { QUuid::createUuid(), QStringLiteral("S"), { Route { 0, 0, 0 } }, 1.0, {} }, r.id);
    ContentView view(store, quietEditor());
    view.show();
    QTRY_COMPARE(rig.drivers.made().size(), qsizetype(1));
    RouterState state;
    state.levels = { RouterLevel { 0, QStringLiteral("Video"), LevelKind::video } };
    state.destinations = { Port { 0, PortKind::destination, QStringLiteral("Out 1") } };
    state.routing[0].insert(0, 0);
    rig.drivers.last()->emitEvent(RouterDriverEvent::makeConnected(state));
    const ConnectionStore::ControllerPtr controller = store.controller(r);
    QTRY_VERIFY(controller->status().isConnected());
    QuorvelView *workspace = view.workspace();
    QWidget *window = view.window();

    // A folder where each file goes: every write from here on fails.
    for (const char *name : { "connections.json", "labels.json", "salvos.json", "panels.json" }) {
        // The file is removed first so that mkdir can create a folder under the same name.
        QFile::remove(rig.dir.filePath(QString::fromLatin1(name)));
        QVERIFY(QDir(rig.dir.path()).mkdir(QString::fromLatin1(name)));
    }

    controller->beginRename(PortKind::destination, 0);
    typeAndSave(workspace->renameAlert(), "renameField", QStringLiteral("Cam"));
    expectNotSaved(window, QStringLiteral("Destination 1 was renamed"));
    // The rename still applies in memory even though its save failed.
    QCOMPARE(controller->state().destinations.first().label, QStringLiteral("Cam"));

    workspace->findChild<SalvoStrip *>()->findChild<QPushButton *>("newSalvoButton")->click();
    typeAndSave(openOver(window, "newSalvoPrompt"), "nameField", QStringLiteral("Two"));
    expectNotSaved(window, QStringLiteral("Salvo \u201CTwo\u201D was captured"));

    workspace->showSalvos();
    auto *sheet = openOver<SalvoSheet>(window, "salvoSheet");
    QVERIFY(sheet);
    SalvoRow *row = sheet->findChildren<SalvoRow *>().first();
    // The salvo's old name is read before the rename, because the alert's message quotes it.
    const QString was = row->salvo().name;
    QVERIFY(PopupMenus::choose(PopupMenus::rightClick(row, { 10, 10 }),
                               QStringLiteral("Rename\u2026"), row));
    typeAndSave(openOver(sheet, "renamePrompt"), "nameField", QStringLiteral("T"));
    expectNotSaved(sheet,
                   QStringLiteral("Salvo \u201C") + was
                       + QStringLiteral("\u201D was renamed \u201CT\u201D"));
    sheet->accept();

    QAbstractButton *tab = nullptr;
    // The tab is matched by its accessible name, the panel's name P; if several match, the loop
    // keeps the last.
    for (QAbstractButton *button :
         workspace->findChild<PanelTabStrip *>()->findChildren<QAbstractButton *>())
        tab = button->accessibleName() == QLatin1String("P") ? button : tab;
    QVERIFY(tab);
    QVERIFY(PopupMenus::choose(PopupMenus::rightClick(tab, { 5, 5 }), QStringLiteral("Duplicate"),
                               tab));
    expectNotSaved(window, QStringLiteral("Panel \u201CP\u201D was duplicated"));

    workspace->editPanel(panel);
    auto *editor = view.findChild<PanelEditor *>();
    QVERIFY(editor && editor->isVisible());
    editor->findChild<QPushButton *>("saveButton")->click();
    expectNotSaved(editor, QStringLiteral("Panel \u201CP\u201D was changed"));
    QTRY_VERIFY(!editor->isVisible());

    // The panel shown is set by many controls: the workspace's banner tells it.
    controller->setActivePanelID(panel.id);
    QVERIFY(controller->lastError().value_or(QString()).contains(
        QStringLiteral("couldn't be written, so the change is lost when Quorvel quits.")));

    view.presentEditor(r);
    view.editor()->findChild<QPushButton *>("saveButton")->click();
    expectNotSaved(view.editor(), QStringLiteral("\u201CR\u201D was changed"));
    QTRY_VERIFY(!view.showingEditor());
    // Passing nullopt opens the add editor, so the name typed here becomes a new router.
    view.presentEditor(std::nullopt);
    QTest::keyClicks(view.editor()->findChild<QLineEdit *>("nameField"), QStringLiteral("New"));
    view.editor()->findChild<QPushButton *>("saveButton")->click();
    expectNotSaved(view.editor(), QStringLiteral("\u201CNew\u201D was added"));
    QTRY_VERIFY(!view.showingEditor());
    view.sidebar()->confirmDelete(store.connections().first());
    button(openAlert(*view.sidebar()), QStringLiteral("Delete"))->click();
    expectNotSaved(window, QStringLiteral("\u201CR\u201D was deleted"));
}

// An unreadable file started the app empty, with the reason on standard output only.
void TestShell::unreadableFilesAreToldOnce()
{
    // labels.json holds only "[" and a stray ".saving-backup" file sits beside it. When the view
    // is shown, it must first tell about the kept backup, then about the unreadable file, which
    // was moved to ".corrupt" with the parser's reason and offset.
    Rig rig;
    ConnectionStore::Options options = rig.options({ router(QStringLiteral("R")) });
    QFile junk(options.labelsPath);
    // write returns the number of bytes written, which is 1 for "[".
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("[") == 1);
    junk.close();
    // So was a file of a save's temporary name deleted without a word.
    QVERIFY(QFile(options.labelsPath + QStringLiteral(".saving-backup")).open(QFile::WriteOnly));
    ConnectionStore store(options);
    ContentView view(store, quietEditor());
    view.show();
    QMessageBox *box = nullptr;
    QTRY_VERIFY((box = openOver<QMessageBox>(&view, "outsideChangeAlert")));
    QCOMPARE(box->text(),
             QStringLiteral("A version of \u201Clabels.json\u201D was kept beside it"));
    box->accept();
    QTRY_VERIFY((box = openOver<QMessageBox>(&view, "unreadableFilesAlert")));
    QCOMPARE(box->text(), QStringLiteral("Quorvel couldn't read \u201Clabels.json\u201D"));
    QCOMPARE(
        box->informativeText(),
        QStringLiteral("\u201Clabels.json\u201D was moved to \u201C%1\u201D, and Quorvel started "
                       "without it (unterminated array at offset 1).")
            .arg(QDir::toNativeSeparators(options.labelsPath + QStringLiteral(".corrupt"))));
    box->accept();

    // A version written by someone else while the app ran was replaced without a word.
    const QUuid id = store.connections().first().id;
    store.labels().set(QStringLiteral("Cam"), PortKind::source, 0, id);
    // Writing "{}  " between two saves makes the file differ from what the store last wrote. The
    // next save must keep that outside version as ".outside" and tell about it.
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("{}  ") == 4);
    junk.close();
    store.labels().set(QStringLiteral("Cam 2"), PortKind::source, 0, id);
    QTRY_VERIFY((box = openOver<QMessageBox>(&view, "outsideChangeAlert")));
    QCOMPARE(box->text(), QStringLiteral("\u201Clabels.json\u201D was changed outside Quorvel"));
    QVERIFY(box->informativeText().contains(
        QDir::toNativeSeparators(options.labelsPath + QStringLiteral(".outside"))));
    box->accept();

    // Where a save can't swap the file in, that is told once for the folder.
    for (int twice = 0; twice < 2; ++twice)
        emit store.outsideEditsUnguarded(rig.dir.path());
    QTRY_VERIFY((box = openOver<QMessageBox>(&view, "unguardedFolderAlert")));
    box->accept();
    // Once the first alert is accepted, no second alert for that folder is open.
    QVERIFY(!openOver<QMessageBox>(&view, "unguardedFolderAlert"));
}

// Creates a full QApplication, because these tests show windows, menus and dialogs.
QTEST_MAIN(TestShell)
#include "tst_shell.moc"
