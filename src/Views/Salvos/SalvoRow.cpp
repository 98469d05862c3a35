/*
 * Shows one salvo in a list: a header line with a status icon, the name, a status line and Update
 * and Fire buttons, and a preview of what firing would change that opens and closes. refresh
 * rebuilds all of it from the controller's diff of the salvo, clearing and refilling the status
 * and preview layouts each time. Bursts of controller signals coalesce into one queued refresh,
 * and a one-minute timer refreshes a shown row that has a save time. The row acts on nothing
 * itself: clicks, keys and assistive actions emit toggleRequested, fireRequested or
 * updateRequested for its owner. An accessibility factory presents the row as one list item and
 * its header as a button that holds the two buttons.
 */
#include "Views/Salvos/SalvoRow.h"

#include "Platform/Gui/Symbols.h"
#include "Platform/Text.h"
#include "Theme/Controls.h"
#include "Theme/KeyboardRing.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "Views/Salvos/PillButton.h"
#include "Views/Salvos/SalvoViews.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using Theme::TextStyle;
using namespace SalvoViews;

namespace {

// The texts of the labels shown in `widget`, depth first, as a screen reader reads them; a
// part named for the ear (a count beside a symbol) is read by that name.
QStringList shownTexts(const QWidget *widget)
{
    // A widget's own accessible name stands for its whole subtree, so the lock count is read by
    // its spoken name rather than the bare digit.
    if (!widget->accessibleName().isEmpty())
        return { widget->accessibleName() };
    QStringList texts;
    if (auto *label = qobject_cast<const QLabel *>(widget); label && !label->text().isEmpty())
        texts.append(Text::spoken(label->text()));
    else if (auto *elided = qobject_cast<const ElidedLabel *>(widget);
             elided && !elided->text().isEmpty())
        texts.append(spokenName(elided->text()));
    // Only children not explicitly hidden are read, so the text matches what is shown.
    for (const QObject *child : widget->children()) {
        if (auto *w = qobject_cast<const QWidget *>(child); w && !w->isHidden())
            texts.append(shownTexts(w));
    }
    return texts;
}

// A name on a line of the preview: one line, cut in the middle where the line is short, so
// that a long port label never widens the row past the sheet.
ElidedLabel *cutName(const QString &name, const QFont &font, const QColor &color)
{
    auto *label = new ElidedLabel(name);
    label->setFont(font);
    colorize(label, color);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

// Starts from the parent, so the nearest SalvoRow above `object`; null for a null object.
SalvoRow *rowOf(const QObject *object)
{
    for (QObject *o = object ? object->parent() : nullptr; o; o = o->parent()) {
        if (auto *row = qobject_cast<SalvoRow *>(o))
            return row;
    }
    return nullptr;
}

// The Update and Fire buttons, the controls of a line or row read as one.
QList<QAccessibleInterface *> buttonsOf(const QWidget *within)
{
    QList<QAccessibleInterface *> found;
    // findChild searches the whole subtree; a button not found is left out, so the list holds up
    // to two.
    for (const char *name : { "updateButton", "fireButton" }) {
        if (auto *button = within->findChild<QWidget *>(QLatin1String(name)))
            found.append(QAccessible::queryAccessibleInterface(button));
    }
    return found;
}

// The row as one element: its labels read together, the actions of its buttons and header.
// Its one child is the header line.
class SalvoRowAccessible final : public QAccessibleWidget
{
public:
    // Shared by actionNames and doAction, so an offered action always matches what is handled.
    static constexpr const char *fire = "Fire";
    static constexpr const char *preview = "Preview Changes";
    static constexpr const char *collapse = "Collapse";

    explicit SalvoRowAccessible(SalvoRow *row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    { }

    SalvoRow *row() const { return static_cast<SalvoRow *>(widget()); }

    // The name is the salvo name with its status line; the description holds the preview lines,
    // empty while collapsed.
    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return row()->spokenSummary();
        case QAccessible::Description:
            return row()->spokenPreview();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Always expandable; expanded and collapsed mirror the row.
        state.expandable = true;
        state.expanded = row()->isExpanded();
        state.collapsed = !row()->isExpanded();
        return state;
    }

    // The labels are read as part of the row, not one by one.
    int childCount() const override { return header() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        // The header is found by object name; without it the row has no children.
        return index == 0 && header() ? QAccessible::queryAccessibleInterface(header()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == header() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        // Fire first, then Preview or Collapse by the row's state, then the widget's own actions.
        return QStringList { QString::fromLatin1(fire),
                             QString::fromLatin1(row()->isExpanded() ? collapse : preview) }
        + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        // Emits the same signals as the buttons and a click on the line, so the owner handles
        // every path one way.
        if (name == QLatin1String(fire))
            emit row()->fireRequested();
        else if (name == QLatin1String(preview) || name == QLatin1String(collapse))
            emit row()->toggleRequested();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QWidget *header() const
    {
        return row()->findChild<QWidget *>(QStringLiteral("salvoRowHeader"));
    }
};

// The header line, which a click opens or closes: browsing finds it as the button "Preview
// <name>" or "Collapse <name>", holding the Update and Fire buttons.
class SalvoHeaderAccessible final : public QAccessibleWidget
{
public:
    explicit SalvoHeaderAccessible(QWidget *header)
        : QAccessibleWidget(header, QAccessible::Button)
    { }

    QString text(QAccessible::Text t) const override
    {
        // Without a row above it, the header reads as a plain widget.
        const SalvoRow *row = rowOf(widget());
        if (t != QAccessible::Name || !row)
            return QAccessibleWidget::text(t);
        // Named for its salvo, as Fire and Update are: the list holds one of each per row.
        return (row->isExpanded() ? QStringLiteral("Collapse ") : QStringLiteral("Preview "))
            + spokenName(row->salvo().name);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const SalvoRow *row = rowOf(widget());
        state.expandable = true;
        state.expanded = row && row->isExpanded();
        state.collapsed = row && !row->isExpanded();
        return state;
    }

    // The children are looked up on each call, so they follow the widget tree.
    int childCount() const override { return int(buttonsOf(widget()).size()); }
    QAccessibleInterface *child(int index) const override
    {
        return buttonsOf(widget()).value(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Gives -1 for an interface that is not one of the buttons.
        return int(buttonsOf(widget()).indexOf(const_cast<QAccessibleInterface *>(child)));
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The first button whose screen rect holds the point.
        for (QAccessibleInterface *button : buttonsOf(widget()))
            if (button->rect().contains(x, y))
                return button;
        return nullptr;
    }

    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString &name) override
    {
        if (SalvoRow *row = rowOf(widget()); row && name == pressAction())
            emit row->toggleRequested();
    }
};

// Qt asks this factory with the class name of the object it needs an interface for. A SalvoRow and
// the widget named "salvoRowHeader" get the classes above; anything else gets null, leaving Qt's
// default.
QAccessibleInterface *salvoRowAccessible(const QString &key, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (key == QLatin1String("SalvoRow"))
        return new SalvoRowAccessible(static_cast<SalvoRow *>(object));
    if (key == QLatin1String("QWidget") && object->objectName() == QLatin1String("salvoRowHeader"))
        return new SalvoHeaderAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

SalvoRow::SalvoRow(RouterController &controller, const Salvo &salvo, bool expanded, QWidget *parent)
    : QFrame(parent)
    , m_controller(controller)
    , m_salvo(salvo)
    , m_expanded(expanded)
    , m_clock(new QTimer(this))
{
    // A function-local static, so the factory is installed once, when the first row is built.
    static const bool accessible = [] {
        QAccessible::installFactory(salvoRowAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("salvoRow"));
    // Reached by Tab and by click, so the keyboard can open the preview.
    setFocusPolicy(Qt::StrongFocus);
    KeyboardRing::follow(this);
    setContextMenuPolicy(Qt::CustomContextMenu);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(0); // the preview keeps its 6-point gap itself, so it grows in smoothly

    m_header = new QWidget;
    m_header->setObjectName(QStringLiteral("salvoRowHeader"));
    m_header->setCursor(Qt::PointingHandCursor);
    auto *line = new QHBoxLayout(m_header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    m_icon = new QLabel;
    // The icon column is 26 wide; with the line's 12-pixel spacing, the preview's left margin of
    // 38 lines its text up under the name.
    m_icon->setFixedWidth(26);
    m_icon->setAlignment(Qt::AlignCenter);
    line->addWidget(m_icon);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = new ElidedLabel(salvo.name);
    m_name->setFont(Theme::font(TextStyle::body, QFont::Medium));
    m_name->setObjectName(QStringLiteral("salvoName"));
    texts->addWidget(m_name);
    auto *status = new QWidget;
    status->setObjectName(QStringLiteral("statusLine"));
    m_status = new QHBoxLayout(status);
    m_status->setContentsMargins(0, 0, 0, 0);
    m_status->setSpacing(6);
    texts->addWidget(status);
    // Stretch 1: the texts take the spare width and the buttons keep their size.
    line->addLayout(texts, 1);
    line->addSpacing(12);

    // A round button that shows only its symbol, so its accessible name carries the meaning.
    auto *update = new PillButton(PillButton::Look::bordered, true);
    update->setObjectName(QStringLiteral("updateButton"));
    update->setSymbol(QStringLiteral("camera.viewfinder"));
    update->setTint(indigo());
    update->setAccessibleName(QStringLiteral("Update ") + spokenName(salvo.name)
                              + QStringLiteral(" from current routing"));
    connect(update, &QPushButton::clicked, this, &SalvoRow::updateRequested);
    m_update = update;
    line->addWidget(update);

    auto *fire = new PillButton(PillButton::Look::prominent, false);
    fire->setObjectName(QStringLiteral("fireButton"));
    fire->setLabel(QStringLiteral("Fire"));
    fire->setTint(controller.connection().tint());
    fire->setAccessibleName(QStringLiteral("Fire ") + spokenName(salvo.name));
    connect(fire, &QPushButton::clicked, this, &SalvoRow::fireRequested);
    m_fire = fire;
    line->addWidget(fire);
    column->addWidget(m_header);

    m_preview = new QWidget;
    m_preview->setObjectName(QStringLiteral("changePreview"));
    auto *preview = new QVBoxLayout(m_preview);
    preview->setContentsMargins(38, 6, 0, 0);
    preview->setSpacing(4);
    m_reveal = new Motion::RevealBox(m_preview, this);
    column->addWidget(m_reveal);

    m_clock->setInterval(60 * 1000);
    connect(m_clock, &QTimer::timeout, this, &SalvoRow::refresh);
    // A burst of routing changes (a salvo fired, a router's first picture) redraws once.
    const auto later = [this] {
        // std::exchange returns the old flag: a refresh already queued absorbs this signal. The
        // queued call clears the flag before refreshing, so changes during the refresh queue
        // another.
        if (std::exchange(m_refreshQueued, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_refreshQueued = false;
                refresh();
            },
            Qt::QueuedConnection);
    };
    m_followRouting = connect(&controller, &RouterController::stateChanged, this, later);
    connect(&controller, &RouterController::statusChanged, this, later);
    connect(&controller, &RouterController::panelsChanged, this, later);
    refresh();
    // Without animation, so a row built expanded starts open.
    m_reveal->setRevealed(m_expanded, false);
}

void SalvoRow::setSalvo(const Salvo &salvo)
{
    // An unchanged salvo skips the rebuild.
    if (salvo == m_salvo)
        return;
    m_salvo = salvo;
    m_name->setText(salvo.name);
    m_update->setAccessibleName(QStringLiteral("Update ") + spokenName(salvo.name)
                                + QStringLiteral(" from current routing"));
    m_fire->setAccessibleName(QStringLiteral("Fire ") + spokenName(salvo.name));
    refresh();
    // A hidden row starts its clock in showEvent instead.
    if (isVisible() && m_salvo.savedAt)
        m_clock->start();
}

void SalvoRow::setExpanded(bool expanded, bool animated)
{
    // Setting the same state does nothing, so no animation restarts.
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    refresh(); // a closing preview keeps its lines until it is gone
    m_reveal->setRevealed(expanded, animated);
}

bool SalvoRow::onHeaderLine(QPoint pos) const
{
    // The header is a direct child laid out in the row, so its geometry and `pos` share the row's
    // coordinates.
    if (!m_header->geometry().contains(pos))
        return false;
    // A button, even a disabled one whose clicks fall through to the row, is not the line.
    for (const QWidget *w = childAt(pos); w && w != this; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractButton *>(w))
            return false;
    }
    return true;
}

void SalvoRow::mousePressEvent(QMouseEvent *event)
{
    // A press on a button never reaches here while the button is enabled; a release off a
    // pressed button does, so only a press seen here can begin a toggle.
    m_pressedOnLine
        = event->button() == Qt::LeftButton && onHeaderLine(event->position().toPoint());
    QFrame::mousePressEvent(event);
}

void SalvoRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The whole header line toggles, except its buttons, which take their own clicks.
    if (event->button() == Qt::LeftButton && std::exchange(m_pressedOnLine, false)
        && onHeaderLine(event->position().toPoint())) {
        // The flag is cleared on release, so one press toggles once; a release off the line after
        // a press on it does not toggle.
        emit toggleRequested();
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

QString SalvoRow::spokenSummary() const
{
    // The salvo name, then each shown text of the status line, joined by commas.
    QStringList parts { spokenName(m_salvo.name) };
    parts += shownTexts(m_header->findChild<QWidget *>(QStringLiteral("statusLine")));
    return parts.join(QStringLiteral(", "));
}

QString SalvoRow::spokenPreview() const
{
    // Nothing to describe while the preview is closed.
    return m_expanded ? shownTexts(m_preview).join(QStringLiteral(", ")) : QString();
}

void SalvoRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Modified keys go on to QFrame, so shortcuts keep working; the keypad modifier lets
        // keypad Enter count.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            emit toggleRequested();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QFrame::keyPressEvent(event);
}

void SalvoRow::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    // The ring is drawn only while the row has focus and KeyboardRing::shown allows it.
    if (!hasFocus() || !KeyboardRing::shown(this))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.7), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
}

void SalvoRow::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // Only a saved salvo has an age to keep up to date.
    if (m_salvo.savedAt) {
        refresh(); // the wording may have aged while hidden
        m_clock->start();
    }
}

void SalvoRow::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Stopped while hidden; showEvent refreshes the age on return.
    m_clock->stop();
}

void SalvoRow::refresh()
{
    // One diff feeds the icon, both buttons, the status line and the preview.
    const RouterController::SalvoDiff diff = m_controller.diff(m_salvo);
    const bool active = SalvoViews::isActive(diff);

    // 1.35 times the title3 point size: 20 points gives 27.
    const int iconSize = qRound(Theme::pointSize(TextStyle::title3) * 1.35);
    const QColor iconColor = active ? Theme::green() : m_controller.connection().tint();
    m_icon->setPixmap(Symbols::pixmap(active ? QStringLiteral("checkmark.circle.fill")
                                             : QStringLiteral("rectangle.stack.badge.play"),
                                      iconSize, iconColor, devicePixelRatioF()));
    // Records which symbol the pixmap shows, so it can be read back from the label.
    m_icon->setProperty("symbol", active ? "checkmark.circle.fill" : "rectangle.stack.badge.play");

    // Nothing to update while routing already matches.
    m_update->setEnabled(!active);
    m_update->setToolTip(active ? QStringLiteral("Already matches the current routing")
                                : QStringLiteral("Update from current routing"));
    m_fire->setEnabled(SalvoViews::canFire(m_controller, diff));

    rebuildStatus(diff, active);
    rebuildPreview(diff, active);
}

void SalvoRow::rebuildStatus(const RouterController::SalvoDiff &diff, bool active)
{
    // The status line is rebuilt from scratch on every refresh.
    clearLayout(m_status);
    const QFont caption = Theme::font(TextStyle::caption);
    const QColor secondary = Theme::secondaryLabel();

    QWidget *state = nullptr;
    bool showLock = false;
    // Offline comes first and shows only the route count; then active; then a diff that differs
    // only on locked destinations; otherwise the change count. The lock count can appear only in
    // the last two cases.
    if (!m_controller.status().isConnected()) {
        state = textLabel(SalvoViews::counted(m_salvo.routes.size(), QStringLiteral("route")),
                          caption, secondary);
    } else if (active) {
        state = symbolText(QStringLiteral("checkmark"),
                           QStringLiteral("Active \u2014 matches current routing"), caption,
                           Theme::green());
    } else if (diff.changes.isEmpty() && diff.lockedDiffering > 0) {
        state
            = textLabel(QStringLiteral("Differs only on locked destinations"), caption, secondary);
        showLock = true;
    } else {
        state = textLabel(SalvoViews::counted(diff.changes.size(), QStringLiteral("change")),
                          caption, secondary);
        showLock = true;
    }
    state->setObjectName(QStringLiteral("statusState"));
    m_status->addWidget(state);

    if (showLock && !diff.lockedRoutes.isEmpty()) {
        // Counts destinations through lockedDestinations, not entries in lockedRoutes.
        const qsizetype locks = SalvoViews::lockedDestinations(diff).size();
        QWidget *lock = symbolText(QStringLiteral("lock.fill"), QString::number(locks), caption,
                                   Theme::orange());
        lock->setObjectName(QStringLiteral("statusLocks"));
        lock->setAccessibleName(SalvoViews::counted(locks, QStringLiteral("locked destination")));
        m_status->addWidget(lock);
    }
    if (m_salvo.savedAt) {
        const QString when = SalvoViews::relativeTime(ReferenceDate::toDateTime(*m_salvo.savedAt),
                                                      QDateTime::currentDateTimeUtc());
        QLabel *saved
            = textLabel(QStringLiteral("\u00B7 ") + when, caption, Theme::tertiaryLabel());
        saved->setObjectName(QStringLiteral("statusSaved"));
        saved->setAccessibleName(when); // the dot only parts it from the status for the eye
        m_status->addWidget(saved);
    }
    // Keeps the parts packed to the left.
    m_status->addStretch();
}

QWidget *SalvoRow::changeLine(const Route &route)
{
    // The caption size in the fixed-pitch family, so the columns of ports line up.
    const QFont caption = Theme::font(TextStyle::caption);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The caption's pixel size in the fixed-pitch family, so the two fonts stand equally tall.
    mono.setPixelSize(QFontInfo(caption).pixelSize());

    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("changeLine"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const RouterState &state = m_controller.state();
    // The level column appears only on a router with two or more levels.
    if (state.levels.size() >= 2)
        row->addWidget(cutName(m_controller.levelName(route.level), mono, Theme::tertiaryLabel()));
    row->addWidget(
        cutName(m_controller.destinationLabel(route.destination), mono, Theme::orange()));
    const int arrow = QFontMetrics(mono).ascent();
    row->addWidget(symbolLabel(QStringLiteral("arrow.left"), arrow, Theme::secondaryLabel()));
    row->addWidget(cutName(m_controller.sourceLabel(route.source), mono, Theme::green()));
    // "was" and the current source appear only when the router state knows what feeds this
    // destination and level.
    if (const auto live = state.source(route.destination, route.level)) {
        row->addWidget(textLabel(QStringLiteral("was"), mono, Theme::tertiaryLabel()));
        row->addWidget(cutName(m_controller.sourceLabel(*live), mono, Theme::tertiaryLabel()));
    }
    row->addStretch();
    return box;
}

QWidget *SalvoRow::lockLine(int destination)
{
    const QFont caption = Theme::font(TextStyle::caption);
    const QString label = m_controller.destinationLabel(destination);
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(
        symbolLabel(QStringLiteral("lock.fill"), QFontMetrics(caption).ascent(), Theme::orange()));
    row->addWidget(cutName(label, caption, Theme::orange()));
    const QString skip = QStringLiteral("\u2014 locked, will skip");
    row->addWidget(textLabel(skip, caption, Theme::orange()));
    row->addStretch();
    // The box reads as one phrase, the name then the warning, without the symbol.
    box->setAccessibleName(spokenName(label) + QLatin1Char(' ') + skip);
    return box;
}

void SalvoRow::rebuildPreview(const RouterController::SalvoDiff &diff, bool active)
{
    QLayout *lines = m_preview->layout();
    // Cleared on every refresh; a closed, still and hidden preview stays empty until it opens
    // again.
    clearLayout(lines);
    if (!m_expanded && !m_reveal->isMoving() && !m_reveal->isVisible())
        return;

    // At most 12 change lines: 15 changes give 12 lines and "+3 more".
    constexpr int shownChanges = 12;
    const QFont caption = Theme::font(TextStyle::caption);
    const QColor secondary = Theme::secondaryLabel();
    lines->addWidget(hairline());
    if (active) {
        lines->addWidget(
            textLabel(QStringLiteral("Routing already matches this salvo."), caption, secondary));
    } else {
        for (int i = 0; i < std::min<qsizetype>(shownChanges, diff.changes.size()); ++i)
            lines->addWidget(changeLine(diff.changes.at(i)));
        if (diff.changes.size() > shownChanges) {
            lines->addWidget(
                textLabel(QStringLiteral("+%1 more").arg(diff.changes.size() - shownChanges),
                          caption, secondary));
        }
    }
    // Locked destinations are listed whether or not the salvo is active.
    for (int destination : SalvoViews::lockedDestinations(diff))
        lines->addWidget(lockLine(destination));
    if (!diff.outOfRange.isEmpty()) {
        lines->addWidget(
            textLabel(SalvoViews::counted(diff.outOfRange.size(), QStringLiteral("route"))
                          + QStringLiteral(" won't fit this router and will be ignored."),
                      caption, secondary));
    }
    // The already-matching count is left out when everything matches.
    if (diff.alreadyMatching >= 1 && !active) {
        lines->addWidget(textLabel(QStringLiteral("%1 already match").arg(diff.alreadyMatching),
                                   caption, secondary));
    }
    // Each destination the salvo routes but its panel no longer lists is counted once through the
    // set, with a warning that it still fires.
    if (const auto panel = panelWithId(m_controller, m_salvo.panelID)) {
        const QSet<int> onPanel(panel->destinationIndices.cbegin(),
                                panel->destinationIndices.cend());
        QSet<int> gone;
        for (const Route &route : m_salvo.routes) {
            if (!onPanel.contains(route.destination))
                gone.insert(route.destination);
        }
        if (!gone.isEmpty()) {
            lines->addWidget(
                textLabel(SalvoViews::counted(gone.size(), QStringLiteral("destination"))
                              + QStringLiteral(" no longer on this panel \u2014 "
                                               "still fires."),
                          caption, Theme::orange()));
        }
    }
}
