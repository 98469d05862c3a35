/*
 * Checks the salvo texts and widgets: the shared helpers that propose names, word relative times
 * and phrase the Fire title, button and message, then the Fire confirmation box and the salvo row.
 * Each test builds a SalvoRig around a router state from routedState or makeState, adds locked
 * destinations or panels, and starts a controller before any view is made from it. Views read the
 * controller as they are built, and later changes (take, toggleLock, disconnect, savePanel) reach
 * them only after ControllerRig::settle(). Expected texts are read back through the object names
 * the views give their children, such as "statusLine", "changePreview" and "fireButton". Routes
 * are written as { level, destination, source }, and the UI shows destination and source numbers
 * one higher.
 */
#include "SalvoRig.h"
#include "Theme/PaintedText.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Decodes the literal as UTF-8, so that the em dashes and curly quotes in the expected texts
// arrive as single characters and compare equal to what the views produce.
QString dash(const char *text)
{
    return QString::fromUtf8(text);
}

// The row's status line and preview as lines of text.
QString statusOf(SalvoRow &row)
{
    // Each visible widget in the status line becomes one entry. Joining them with '|' keeps the
    // widget boundaries visible in the expected strings, as in "1 change|· 3 hours ago".
    return layoutLines(named(&row, "statusLine")).join(QLatin1Char('|'));
}

QStringList previewOf(SalvoRow &row)
{
    // Every visible widget in the preview's layout gives one line. A widget with no label text
    // gives an empty line.
    QStringList lines = layoutLines(named(&row, "changePreview"));
    if (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst(); // the divider
    return lines;
}

} // namespace

// Each slot is a QtTest case, and a _data slot feeds rows to the case of the same name.
class TestSalvoRow : public QObject
{
    Q_OBJECT

private slots:
    // Shared rules and texts
    void proposedName_data();
    void proposedName();
    void relativeTime_data();
    void relativeTime();
    void fireTexts_data();
    void fireTexts();
    void fireScopeSentence();
    // Confirmation
    void confirmationCancelFiresNothing();
    void confirmationFires();
    void confirmationWaitsForTheRouter();
    void confirmationFollowsRouting();
    // Row
    void statusLine_data();
    void statusLine();
    void activeRowButtons();
    void fireIsDrawnWhole();
    void offlineRowCountsRoutesAndKeepsFireDisabled();
    void previewListsAtMostTwelveChanges();
    void previewLines();
    void changeLineNamesLevelsOnlyWhenSeveral();
    void panelDropLine();
    void clicksReachOwner();
    void screenReaderSeesOneElementWithItsActions();
    void keyboardTogglesTheHeader();
};

// The proposal counts the salvos given and starts at that count plus one. It then steps past any
// "Salvo n" already in use, ignoring case. With { "Salvo 2", "salvo 3" }: the count is 2, so it
// tries 3, finds it taken and proposes "Salvo 4". With { "Cams", "Wide" } it starts at 3, which is
// free.
void TestSalvoRow::proposedName_data()
{
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<QString>("proposal");
    QTest::newRow("none") << QStringList {} << "Salvo 1";
    QTest::newRow("taken in any case") << QStringList { "Salvo 1", "SALVO 2" } << "Salvo 3";
    QTest::newRow("starts at count plus one") << QStringList { "Salvo 2", "salvo 3" } << "Salvo 4";
    QTest::newRow("other names ignored") << QStringList { "Cams", "Wide" } << "Salvo 3";
}

void TestSalvoRow::proposedName()
{
    QFETCH(QStringList, visible);
    QList<Salvo> salvos;
    for (const QString &name : visible)
        salvos.append(makeSalvo(name, {}));
    QFETCH(QString, proposal);
    QCOMPARE(SalvoViews::proposedName(salvos), proposal);
}

void TestSalvoRow::relativeTime_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("text");
    QTest::newRow("now") << qint64(0) << "now";
    QTest::newRow("seconds") << qint64(30) << "30 seconds ago";
    QTest::newRow("one minute") << qint64(60) << "1 minute ago";
    QTest::newRow("minutes") << qint64(59 * 60) << "59 minutes ago";
    // Partial units round down: 2 hours and 5 seconds still reads "2 hours ago".
    QTest::newRow("hours") << qint64(2 * 3600 + 5) << "2 hours ago";
    // At 30 hours the text is "yesterday", not "30 hours ago".
    QTest::newRow("yesterday") << qint64(30 * 3600) << "yesterday";
    QTest::newRow("days") << qint64(3 * 86400) << "3 days ago";
    QTest::newRow("last week") << qint64(8 * 86400) << "last week";
    QTest::newRow("last year") << qint64(400 * 86400) << "last year";
    QTest::newRow("years") << qint64(800 * 86400) << "2 years ago";
    QTest::newRow("ahead") << qint64(-120) << "in 2 minutes";
    QTest::newRow("tomorrow") << qint64(-86400) << "tomorrow";
}

void TestSalvoRow::relativeTime()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, text);
    // A fixed "now" makes every expected text independent of the clock. A negative secondsAgo puts
    // the time in the future, so -120 reads "in 2 minutes".
    const QDateTime now(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);
    QCOMPARE(SalvoViews::relativeTime(now.addSecs(-secondsAgo), now), text);
}

// Each row gives the salvo's routes, the destinations to lock, the expected button text and the
// expected message.
void TestSalvoRow::fireTexts_data()
{
    // Two levels; destinations 0…2 fed by the source of the same number on both.
    QTest::addColumn<QList<Route>>("routes");
    QTest::addColumn<QList<int>>("locked");
    QTest::addColumn<QString>("button"); // empty: no Fire button
    QTest::addColumn<QString>("message");

    // Both routes feed destinations from the sources routedState(2) already gives them, so nothing
    // changes and firing only re-asserts the crosspoints.
    QTest::newRow("all match") << QList<Route> { { 0, 0, 0 }, { 1, 1, 1 } } << QList<int> {}
                               << dash("Fire — Re-assert 2 Routes")
                               << dash(
                                      "Routing already matches — firing re-asserts 2 crosspoints.");
    QTest::newRow("one match") << QList<Route> { { 0, 0, 0 } } << QList<int> {}
                               << dash("Fire — Re-assert 1 Route")
                               << dash("Routing already matches — firing re-asserts 1 crosspoint.");
    QTest::newRow("one change") << QList<Route> { { 0, 4, 1 } } << QList<int> {}
                                << dash("Fire — 1 Change") << "Changes 1 crosspoint.";
    // { 0, 0, 5 } and { 1, 4, 1 } differ from the routing, while { 0, 1, 1 } already holds. The
    // result is 2 changes with 1 already matching.
    QTest::newRow("changes and a match")
        << QList<Route> { { 0, 0, 5 }, { 1, 4, 1 }, { 0, 1, 1 } } << QList<int> {}
        << dash("Fire — 2 Changes") << "Changes 2 crosspoints (1 already match).";
    // { 0, 3, 1 } and { 1, 3, 2 } both land on locked destination 3, which is named once as D4. {
    // 0, 9, 0 } is past the 6 destinations, and { 7, 1, 1 } is past the 2 levels, which gives the
    // 2 out-of-range routes. No route is left, so no Fire button is expected.
    QTest::newRow("nothing applies")
        << QList<Route> { { 0, 3, 1 }, { 1, 3, 2 }, { 0, 9, 0 }, { 7, 1, 1 } } << QList<int> { 3 }
        << QString()
        << dash("Nothing to fire — no route in this salvo applies right now. Skipping D4 "
                "(locked). 2 out-of-range routes ignored.");
    QTest::newRow("three locked named")
        << QList<Route> { { 0, 0, 4 }, { 0, 1, 4 }, { 0, 2, 4 } } << QList<int> { 0, 1, 2 }
        << QString()
        << dash("Nothing to fire — no route in this salvo applies right now. Skipping D1, D2, "
                "D3 (locked).");
    // Four destinations are locked, but only three are named, followed by "+1 more". The one
    // unlocked route, { 0, 5, 5 }, still gives a single change.
    QTest::newRow("four locked, one more")
        << QList<Route> { { 0, 3, 4 }, { 0, 1, 4 }, { 0, 2, 4 }, { 0, 0, 4 }, { 0, 5, 5 } }
        << QList<int> { 0, 1, 2, 3 } << dash("Fire — 1 Change")
        << "Changes 1 crosspoint. Skipping D1, D2, D3 +1 more (locked).";
    // { 0, 4, 6 } names source 6, and the state has only sources 0 to 5.
    QTest::newRow("one out of range")
        << QList<Route> { { 0, 4, 1 }, { 0, 4, 6 } } << QList<int> {} << dash("Fire — 1 Change")
        << "Changes 1 crosspoint. 1 out-of-range route ignored.";
}

void TestSalvoRow::fireTexts()
{
    QFETCH(QList<Route>, routes);
    QFETCH(QList<int>, locked);
    QFETCH(QString, button);
    // Two levels match the level indices used in the rows above. Locks are added before start(),
    // so the controller sees them from the first state on.
    RouterState state = routedState(2);
    for (int destination : locked)
        state.lockedDestinations.insert(destination);
    SalvoRig s;
    RouterController &c = s.start({}, {}, state);
    const Salvo salvo = makeSalvo(QStringLiteral("Wide & Tight"), routes);

    QCOMPARE(SalvoViews::fireTitle(salvo), dash("Fire “Wide & Tight”?"));
    // An absent button title stands for "no Fire button" and is compared as an empty string.
    QCOMPARE(SalvoViews::fireButtonTitle(c.diff(salvo)).value_or(QString()), button);
    QFETCH(QString, message);
    QCOMPARE(SalvoViews::fireMessage(c, salvo), message);
}

void TestSalvoRow::fireScopeSentence()
{
    // The panel "Gone" is never stored, so a salvo pointing at its id refers to no known panel.
    const SubPanel cams = makePanel(QStringLiteral("Cams"), { 0, 1 }, { 0, 1 });
    const SubPanel gone = makePanel(QStringLiteral("Gone"), {}, {});
    SalvoRig s;
    RouterController &c = s.start({}, { cams });
    const Salvo full = makeSalvo(QStringLiteral("Full"), { { 0, 0, 0 } });
    const Salvo own = makeSalvo(QStringLiteral("Own"), { { 0, 0, 0 } }, cams.id);
    const Salvo orphan = makeSalvo(QStringLiteral("Orphan"), { { 0, 0, 0 } }, gone.id);
    const QString base = dash("Routing already matches — firing re-asserts 1 crosspoint.");

    // With no active panel, a salvo tied to an unknown panel reads the same as a full-router
    // salvo. Only a salvo from a stored panel gets the scope sentence.
    QCOMPARE(SalvoViews::fireMessage(c, full), base);
    QCOMPARE(SalvoViews::fireMessage(c, orphan), base);
    QCOMPARE(SalvoViews::fireMessage(c, own),
             base + dash(" Changes only destinations captured from “Cams”."));

    // Once a panel is active, firing a full or orphaned salvo gets a warning that ports hidden by
    // the panel change too.
    c.setActivePanelID(cams.id);
    const QString hidden = dash(" Fires on the full router, including ports hidden by “Cams”.");
    QCOMPARE(SalvoViews::fireMessage(c, full), base + hidden);
    QCOMPARE(SalvoViews::fireMessage(c, orphan), base + hidden);
}

void TestSalvoRow::confirmationCancelFiresNothing()
{
    SalvoRig s;
    RouterController &c = s.start({});
    const RouterState before = c.state();
    QWidget host;
    // The host owns the box, so the box is destroyed with the host when the test returns.
    auto *box = new SalvoFireConfirmation(c, makeSalvo("A", { { 0, 4, 1 } }), &host);
    QSignalSpy concluded(box, &SalvoFireConfirmation::concluded);
    box->open();
    buttonTitled(box, QStringLiteral("Cancel"))->click();
    // Settling lets any command the cancel might have queued reach the driver before the counts
    // are checked.
    ControllerRig::settle();

    QCOMPARE(concluded.size(), 1);
    // The signal's first argument is false on cancel and true on fire.
    QCOMPARE(concluded.first().first().toBool(), false);
    QCOMPARE(s.fires(), 0);
    QCOMPARE(s.driver().count(FakeRouterDriver::Command::takeAll), 0);
    QCOMPARE(c.state().routing, before.routing);
}

void TestSalvoRow::confirmationFires()
{
    SalvoRig s;
    RouterController &c = s.start({});
    QWidget host;
    // The second route already matches, so the button counts only the one change.
    auto *box = new SalvoFireConfirmation(c, makeSalvo("A", { { 0, 4, 1 }, { 0, 0, 0 } }), &host);
    QSignalSpy concluded(box, &SalvoFireConfirmation::concluded);
    box->open();
    QCOMPARE(box->text(), dash("Fire “A”?"));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QVERIFY(box->fireButton()->isVisible());
    QCOMPARE(box->fireButton()->text(), dash("Fire — 1 Change"));
    box->fireButton()->click();
    ControllerRig::settle();

    QCOMPARE(concluded.size(), 1);
    QCOMPARE(concluded.first().first().toBool(), true);
    QCOMPARE(s.fires(), 1);
    // The route { 0, 4, 1 } is now live: destination 4 on level 0 is fed by source 1.
    QCOMPARE(c.state().source(4, 0), std::optional<int>(1));
}

void TestSalvoRow::confirmationWaitsForTheRouter()
{
    // A router that dropped under the question still offered Fire.
    SalvoRig s;
    QWidget host;
    auto *box = new SalvoFireConfirmation(s.start({}), makeSalvo("A", { { 0, 4, 1 } }), &host);
    box->open();
    // The driver reports an error while the box is open. QTRY_VERIFY polls until the controller's
    // disconnect reaches the button.
    s.driver().emitEvent(RouterDriverEvent::makeError(QStringLiteral("Gone.")));
    QTRY_VERIFY(!box->fireButton()->isEnabled());
    // The missing connection is explained before the usual change count.
    QCOMPARE(box->informativeText(), "Not connected to the router. Changes 1 crosspoint.");
    // Reconnecting enables the same box again, without reopening it.
    s.rig.connectWith(routedState());
    QVERIFY(box->fireButton()->isEnabled());
}

void TestSalvoRow::confirmationFollowsRouting()
{
    SalvoRig s;
    RouterController &c = s.start({});
    QWidget host;
    auto *box = new SalvoFireConfirmation(c, makeSalvo("A", { { 0, 0, 0 } }), &host);
    box->open();
    QCOMPARE(box->fireButton()->text(), dash("Fire — Re-assert 1 Route"));

    // Moves source 3 onto destination 0, so the salvo's { 0, 0, 0 } becomes a change instead of a
    // re-assert.
    c.take(3, 0);
    ControllerRig::settle();
    QCOMPARE(box->fireButton()->text(), dash("Fire — 1 Change"));

    // With destination 0 locked, the salvo's only route is skipped. The box hides Fire and
    // explains why.
    c.toggleLock(0);
    ControllerRig::settle();
    QVERIFY(box->fireButton()->isHidden());
    QVERIFY(box->informativeText().startsWith(dash("Nothing to fire")));
    box->reject();
}

// Status texts are the statusOf() form, with entries joined by '|'.
void TestSalvoRow::statusLine_data()
{
    QTest::addColumn<QList<Route>>("routes");
    QTest::addColumn<QList<int>>("locked");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fireEnabled");

    QTest::newRow("active") << QList<Route> { { 0, 0, 0 } } << QList<int> {}
                            << dash("Active — matches current routing") << true;
    QTest::newRow("one change") << QList<Route> { { 0, 4, 1 } } << QList<int> {} << "1 change"
                                << true;
    QTest::newRow("two changes") << QList<Route> { { 0, 4, 1 }, { 0, 5, 1 } } << QList<int> {}
                                 << "2 changes" << true;
    // Destinations 1 and 2 are locked and would change. The only unlocked route, { 0, 0, 0 },
    // already matches. In this row and the next, the second entry equals the number of the salvo's
    // routes on locked destinations.
    QTest::newRow("differs only on locked")
        << QList<Route> { { 0, 1, 4 }, { 0, 2, 4 }, { 0, 0, 0 } } << QList<int> { 1, 2 }
        << "Differs only on locked destinations|2" << true;
    // A matching route on a locked destination counts as 0 changes, and Fire is disabled.
    QTest::newRow("locked and matching")
        << QList<Route> { { 0, 1, 1 } } << QList<int> { 1 } << "0 changes|1" << false;
    // Destination 8 does not exist among the 6, so nothing can be fired.
    QTest::newRow("out of range only")
        << QList<Route> { { 0, 8, 1 } } << QList<int> {} << "0 changes" << false;
}

void TestSalvoRow::statusLine()
{
    QFETCH(QList<Route>, routes);
    QFETCH(QList<int>, locked);
    RouterState state = routedState();
    for (int destination : locked)
        state.lockedDestinations.insert(destination);
    SalvoRig s;
    RouterController &c = s.start({}, {}, state);
    // The final false builds the row collapsed.
    SalvoRow row(c, makeSalvo("A", routes), false);

    QFETCH(QString, status);
    QFETCH(bool, fireEnabled);
    QCOMPARE(statusOf(row), status);
    QCOMPARE(named<QPushButton>(&row, "fireButton")->isEnabled(), fireEnabled);
}

void TestSalvoRow::activeRowButtons()
{
    SalvoRig s;
    RouterController &c = s.start({});
    Salvo salvo = makeSalvo("A", { { 0, 0, 0 } });
    // The salvo is dated just over 3 hours before now, which shows as "3 hours ago".
    salvo.savedAt = ReferenceDate::secondsNow() - 3 * 3600 - 10;
    SalvoRow row(c, salvo, false);
    auto *update = named<QPushButton>(&row, "updateButton");

    QCOMPARE(statusOf(row), dash("Active — matches current routing|· 3 hours ago"));
    // An active salvo has nothing to capture, so Update stays disabled and its tooltip says why.
    QVERIFY(!update->isEnabled());
    QCOMPARE(update->toolTip(), QStringLiteral("Already matches the current routing"));
    QCOMPARE(named<ElidedLabel>(&row, "salvoName")->text(), QStringLiteral("A"));

    // One crosspoint changed on the router: no longer active.
    c.take(5, 0);
    ControllerRig::settle();
    QCOMPARE(statusOf(row), dash("1 change|· 3 hours ago"));
    QVERIFY(update->isEnabled());
    QCOMPARE(update->toolTip(), QStringLiteral("Update from current routing"));
    // The accessible name includes the salvo's name so that each row's Update can be told apart.
    QCOMPARE(update->accessibleName(), QStringLiteral("Update A from current routing"));
}

// "Fire" read "F…": the button was as wide as the word's advance rounded to the nearest point,
// a fraction short of the word. Also run at a device pixel ratio of 2 (see CMakeLists.txt).
void TestSalvoRow::fireIsDrawnWhole()
{
    SalvoRig s;
    RouterController &c = s.start({});
    // Two widths exercise both a cramped row and a roomy one. The 60-character name is long enough
    // to take space from the buttons.
    for (const int width : { 860, 1400 }) {
        SalvoRow row(c, makeSalvo(QString(60, QLatin1Char('W')), { { 0, 4, 1 } }), false);
        row.resize(width, row.sizeHint().height());
        row.show();
        // Clearing the record first means only the paint forced by grab() below can report "Fire"
        // as elided.
        PaintedText::resetElided();
        row.grab();
        QVERIFY(!PaintedText::elidedTexts().contains(QStringLiteral("Fire")));
        auto *fire = named<QPushButton>(&row, "fireButton");
        const qreal word = QFontMetricsF(fire->font()).horizontalAdvance(QStringLiteral("Fire"));
        // 2 * 10 removes the button's inset on each side from its width.
        QVERIFY2(fire->width() - 2 * 10 >= word, "the label's room, inside 10-point insets");
    }
}

void TestSalvoRow::offlineRowCountsRoutesAndKeepsFireDisabled()
{
    SalvoRig s;
    RouterController &c = s.start({});
    SalvoRow one(c, makeSalvo("One", { { 0, 4, 1 } }), false);
    SalvoRow five(
        c, makeSalvo("Five", { { 0, 0, 1 }, { 0, 1, 1 }, { 0, 2, 1 }, { 0, 3, 1 }, { 0, 4, 1 } }),
        false);
    QVERIFY(named<QPushButton>(&one, "fireButton")->isEnabled());

    // Offline, the status line counts the salvo's routes instead of changes, and Fire is disabled.
    c.disconnect();
    ControllerRig::settle();
    QCOMPARE(statusOf(one), QStringLiteral("1 route"));
    QCOMPARE(statusOf(five), QStringLiteral("5 routes"));
    QVERIFY(!named<QPushButton>(&one, "fireButton")->isEnabled());
}

void TestSalvoRow::previewListsAtMostTwelveChanges()
{
    // Two sources and 20 destinations leave room for 13 distinct unrouted destinations, each fed
    // by source 1.
    RouterState state = makeState(2, 20);
    SalvoRig s;
    RouterController &c = s.start({}, {}, state);
    QList<Route> twelve;
    for (int d = 0; d < 12; ++d)
        twelve.append({ 0, d, 1 });
    SalvoRow exact(c, makeSalvo("Twelve", twelve), true);
    // Twelve changes fit exactly, with no "+n more" line.
    QCOMPARE(previewOf(exact).size(), 12);
    QVERIFY(!previewOf(exact).last().startsWith(QLatin1Char('+')));

    SalvoRow more(c, makeSalvo("Thirteen", twelve + QList<Route> { { 0, 12, 1 } }), true);
    const QStringList lines = previewOf(more);
    // Twelve change lines plus one overflow line for the thirteenth change.
    QCOMPARE(lines.size(), 13);
    QCOMPARE(lines.last(), QStringLiteral("+1 more"));

    SalvoRow closed(c, makeSalvo("Closed", twelve), false);
    // A collapsed row keeps its preview hidden.
    QVERIFY(named(&closed, "changePreview")->isHidden());
}

void TestSalvoRow::previewLines()
{
    RouterState state = routedState();
    // Destinations 1 and 2 are locked, and destination 5 is given source 5 so that the last route
    // matches.
    state.lockedDestinations = { 2, 1 };
    state.routing[0].insert(5, 5);
    SalvoRig s;
    RouterController &c = s.start({}, {}, state);

    // One change to an unrouted destination (no "was"), one to a routed one, a match, two
    // locked destinations and a route the router cannot take.
    SalvoRow row(c,
                 makeSalvo("Mixed",
                           { { 0, 4, 1 },
                             { 0, 0, 5 },
                             { 0, 3, 3 },
                             { 0, 1, 4 },
                             { 0, 2, 2 },
                             { 0, 9, 0 },
                             { 0, 5, 5 } }),
                 true);
    // The expected order is: changes in the salvo's order, then locked destinations, then the
    // out-of-range note, then the count of matches. { 0, 2, 2 } is listed as a skip even though it
    // already matches, because its destination is locked.
    QCOMPARE(previewOf(row),
             (QStringList { QStringLiteral("D5 S2"), QStringLiteral("D1 S6 was S1"),
                            QStringLiteral("D4 S4"), dash("D2 — locked, will skip"),
                            dash("D3 — locked, will skip"),
                            QStringLiteral("1 route won't fit this router and will be ignored."),
                            QStringLiteral("1 already match") }));

    // The only change-free case opens with the "already matches" line. Locked and out-of-range
    // lines still follow it.
    SalvoRow active(c, makeSalvo("Active", { { 0, 0, 0 }, { 0, 1, 1 }, { 0, 8, 0 } }), true);
    QCOMPARE(
        previewOf(active),
        (QStringList { QStringLiteral("Routing already matches this salvo."),
                       dash("D2 — locked, will skip"),
                       QStringLiteral("1 route won't fit this router and will be ignored.") }));
}

void TestSalvoRow::changeLineNamesLevelsOnlyWhenSeveral()
{
    SalvoRig single;
    RouterController &one = single.start({}, {}, routedState(1));
    SalvoRow plain(one, makeSalvo("A", { { 0, 4, 1 } }), true);
    // With one level, change lines carry no level prefix.
    QCOMPARE(previewOf(plain).first(), QStringLiteral("D5 S2"));

    SalvoRig multi;
    RouterController &two = multi.start({}, {}, routedState(2));
    SalvoRow levels(two, makeSalvo("B", { { 1, 0, 4 } }), true);
    // Destination 0 on level 1 is fed by source 0, so the line shows both the new source and the
    // old one.
    QCOMPARE(previewOf(levels).first(), QStringLiteral("Level 1 D1 S5 was S1"));
}

void TestSalvoRow::panelDropLine()
{
    // The panel shows destinations 0 to 3, and the salvo uses 1 to 3.
    SubPanel cams = makePanel(QStringLiteral("Cams"), { 0 }, { 0, 1, 2, 3 });
    SalvoRig s;
    RouterController &c = s.start({}, { cams });
    const Salvo salvo = makeSalvo("P", { { 0, 1, 4 }, { 0, 2, 4 }, { 0, 3, 4 } }, cams.id);
    SalvoRow row(c, salvo, true);
    QVERIFY(!previewOf(row).last().contains(QStringLiteral("no longer")));

    // Narrowing the panel to destinations 0 and 1 leaves the salvo's destinations 2 and 3 outside
    // it. That produces the "2 destinations" line.
    cams.destinationIndices = { 0, 1 };
    c.savePanel(cams);
    ControllerRig::settle();
    QCOMPARE(previewOf(row).last(), dash("2 destinations no longer on this panel — still fires."));

    // Once the panel is deleted, the salvo no longer refers to a stored panel, so the line goes
    // away.
    c.deletePanel(cams);
    ControllerRig::settle();
    QVERIFY(!previewOf(row).last().contains(QStringLiteral("no longer")));
}

void TestSalvoRow::clicksReachOwner()
{
    SalvoRig s;
    RouterController &c = s.start({});
    SalvoRow row(c, makeSalvo("A", { { 0, 4, 1 } }), false);
    // The row is given a size and shown so that the mouse clicks land on laid-out children.
    row.resize(480, 60);
    row.show();
    QSignalSpy toggled(&row, &SalvoRow::toggleRequested);
    QSignalSpy fire(&row, &SalvoRow::fireRequested);
    QSignalSpy update(&row, &SalvoRow::updateRequested);

    QTest::mouseClick(named(&row, "salvoName"), Qt::LeftButton);
    QTest::mouseClick(named(&row, "fireButton"), Qt::LeftButton);
    QTest::mouseClick(named(&row, "updateButton"), Qt::LeftButton);
    QCOMPARE(toggled.size(), 1);
    QCOMPARE(fire.size(), 1);
    QCOMPARE(update.size(), 1);
    // Asking is all a row does: nothing was fired.
    QCOMPARE(s.fires(), 0);

    // A press on Fire released over the name used to open the preview; so did a click on a
    // disabled button, which falls through to the row.
    auto *fireButton = named<QPushButton>(&row, "fireButton");
    QWidget *name = named(&row, "salvoName");
    // The centre of the name label is expressed in the Fire button's coordinates, so the release
    // can happen over the name without leaving the button's event path.
    const QPoint overName = fireButton->mapFromGlobal(name->mapToGlobal(name->rect().center()));
    QTest::mousePress(fireButton, Qt::LeftButton);
    QTest::mouseRelease(fireButton, Qt::LeftButton, {}, overName);
    c.disconnect();
    ControllerRig::settle();
    // The disabled button must swallow the click, so the toggle count below stays at 1.
    QVERIFY(!fireButton->isEnabled());
    QTest::mouseClick(fireButton, Qt::LeftButton);
    QCOMPARE(toggled.size(), 1);
    QCOMPARE(fire.size(), 1);
}

void TestSalvoRow::screenReaderSeesOneElementWithItsActions()
{
    SalvoRig s;
    RouterController &c = s.start({});
    SalvoRow row(c, makeSalvo("Morning", { { 0, 4, 1 } }), false);
    row.show();
    QSignalSpy toggled(&row, &SalvoRow::toggleRequested);
    QSignalSpy fire(&row, &SalvoRow::fireRequested);

    // The row is queried as a whole, not as its child widgets.
    QAccessibleInterface *element = QAccessible::queryAccessibleInterface(&row);
    QVERIFY(element);
    QCOMPARE(element->role(), QAccessible::ListItem);
    QCOMPARE(element->text(QAccessible::Name), QStringLiteral("Morning, 1 change"));
    // The labels are read as the row; its controls are found by browsing too (they were its
    // actions only): the header line as a button, holding Update and Fire.
    QAccessibleInterface *line = element->child(0);
    // The row exposes one child, the header line, and that child's parent leads back to the row.
    QVERIFY(element->childCount() == 1 && line->parent() == element);
    QCOMPARE(line->text(QAccessible::Name), QStringLiteral("Preview Morning"));
    QCOMPARE(line->childCount(), 2);
    QCOMPARE(line->child(1)->text(QAccessible::Name), QStringLiteral("Fire Morning"));
    QCOMPARE(line->child(1)->parent(), line);
    // Pressing the header line through accessibility asks for a toggle, just like a click on the
    // name.
    line->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(toggled.size(), 1);
    // The row stays collapsed, because toggleRequested only asks. The owner must call setExpanded,
    // as done below.
    QVERIFY(element->state().collapsed);
    QAccessibleActionInterface *actions = element->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QStringLiteral("Fire")));
    QVERIFY(actions->actionNames().contains(QStringLiteral("Preview Changes")));

    actions->doAction(QStringLiteral("Preview Changes"));
    QCOMPARE(toggled.size(), 2);
    row.setExpanded(true);
    QVERIFY(element->state().expanded);
    QVERIFY(actions->actionNames().contains(QStringLiteral("Collapse")));
    // Once expanded, the description carries the preview, including "D5 S2" for the route { 0, 4,
    // 1 }.
    QVERIFY(element->text(QAccessible::Description).contains(QStringLiteral("S2")));

    // Fire is offered while the router is offline and the button disabled.
    c.disconnect();
    ControllerRig::settle();
    QVERIFY(!named<QPushButton>(&row, "fireButton")->isEnabled());
    QCOMPARE(element->text(QAccessible::Name), QStringLiteral("Morning, 1 route"));
    QVERIFY(actions->actionNames().contains(QStringLiteral("Fire")));
    // The accessible Fire action stays available even though the button is disabled. It only emits
    // fireRequested.
    actions->doAction(QStringLiteral("Fire"));
    QCOMPARE(fire.size(), 1);
    QCOMPARE(s.fires(), 0); // asking only
}

void TestSalvoRow::keyboardTogglesTheHeader()
{
    SalvoRig s;
    RouterController &c = s.start({});
    SalvoRow row(c, makeSalvo("A", { { 0, 4, 1 } }), false);
    row.show();
    // Key events need a shown, exposed window before the row can hold focus.
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    QCOMPARE(row.focusPolicy(), Qt::StrongFocus);
    QSignalSpy toggled(&row, &SalvoRow::toggleRequested);
    row.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&row, Qt::Key_Space);
    QTest::keyClick(&row, Qt::Key_Return);
    QTest::keyClick(&row, Qt::Key_Return, Qt::ControlModifier); // not a toggle
    // Space and plain Return each toggle once, and Ctrl+Return adds none.
    QCOMPARE(toggled.size(), 2);
}

// Creates the application object that the widgets need, and runs every private slot.
QTEST_MAIN(TestSalvoRow)
#include "tst_salvorow.moc"
