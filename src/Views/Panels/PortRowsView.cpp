/*
 * Shows a panel sheet's ports as a list of rows, each with its number, its label or a missing-port
 * warning, and an add or remove symbol. A press, click or key on a row passes the port index to
 * the `activate` callback. PortRowsModel holds the rows and answers the display, spoken, index and
 * missing roles, and PortRowDelegate draws each row from those roles. When setRows animates, it
 * snapshots the rows that go and records each remaining row's old and new y in m_moves; one spring
 * animation then moves m_progress from 0 to 1. While it runs, drawnY, visualRect, indexAt and
 * paintEvent place rows from m_moves and m_progress instead of the list's own layout. The view is
 * as tall as its rows and never scrolls itself, handing scrolling to the enclosing QScrollArea.
 */
#include "Views/Panels/PortRowsView.h"

#include "Platform/Gui/Symbols.h"
#include "Platform/Text.h"
#include "Theme/Controls.h"
#include "Theme/KeyboardRing.h"
#include "Theme/Motion.h"
#include "Theme/Theme.h"
#include "Views/Panels/PanelSheetKit.h"

#include <QAbstractListModel>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace PanelSheet {

namespace {

// Every row is this tall, so the view's height and every animated y are multiples of it: 5 rows
// make the view 130 pixels high.
constexpr int portRowHeight = 26;

// Roles after Qt::UserRole: IndexRole is the port's zero-based index, and MissingRole is true for
// a row with no label.
enum PortRole { IndexRole = Qt::UserRole + 1, MissingRole };

} // namespace

// A flat list of PortRow values, replaced only as a whole.
class PortRowsModel final : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // A reset rather than row inserts and removals, so every index the view held is dropped;
    // PortRowsView::setRows keeps the current row itself.
    void setRows(QList<PortRow> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // Flat: a valid parent has no children.
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // An index past the end yields an empty variant instead of reading out of range.
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const PortRow &row = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            // Numbers are shown from one, so index 0 without a label reads "Port 1 — not on this
            // router".
            return row.label
                ? *row.label
                : QStringLiteral("Port %1 \u2014 not on this router").arg(row.index + 1);
        case Qt::AccessibleTextRole:
            // A labelled row is read as "Port N: name", with the name passed through spokenName;
            // an unlabelled row reuses its display text.
            return row.label
                ? Text::format(QStringLiteral("Port %1: %2"), row.index + 1, spokenName(*row.label))
                : data(index, Qt::DisplayRole);
        case IndexRole:
            return row.index;
        case MissingRole:
            return !row.label;
        default:
            return {};
        }
    }

private:
    QList<PortRow> m_rows;
};

// Number, label (or the missing-port warning) and the trailing add or remove symbol.
class PortRowDelegate final : public QStyledItemDelegate
{
public:
    // `kind` picks the colour of the numbers and plus symbols; `chosen` picks minus or plus for
    // every row of this list.
    PortRowDelegate(PortKind kind, bool chosen, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_color(axisColor(kind))
        , m_chosen(chosen)
    { }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // Only the height matters; the view expands across its width.
        return { 200, portRowHeight };
    }

    // Widens the number column to fit `number`, so "1024" shows whole; both lists of an axis
    // get the same width, so their labels line up.
    void setWidestNumber(int number)
    {
        // If "1024" advances 29 pixels, the column becomes 30 wide; a single digit falls back to
        // the 20-pixel floor.
        m_numberWidth = std::max(
            20, QFontMetrics(numberFont()).horizontalAdvance(QString::number(number)) + 1);
    }
    int numberWidth() const { return m_numberWidth; }

    // Both measuring and painting use this font, so the measured width fits the drawn digits.
    static QFont numberFont()
    {
        QFont number = QApplication::font();
        number.setPointSizeF(10);
        number.setBold(true);
        return number;
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // save and restore keep this row's font, pen and antialiasing from reaching the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        paintHover(painter, option);
        // The keyboard's row: Space adds or removes it.
        if ((option.state & QStyle::State_HasFocus) && KeyboardRing::shown(option.widget))
            Theme::paintFocusRing(*painter, QRectF(option.rect).adjusted(4, 1, -4, -1), 6);
        // A 12-pixel inset on each side: the number sits at the left edge and the symbol at the
        // right.
        const QRect r = option.rect.adjusted(12, 0, -12, 0);
        const qreal dpr = painter->device()->devicePixelRatioF();

        painter->setFont(numberFont());
        painter->setPen(m_color);
        const QRect numberRect(r.left(), r.top(), m_numberWidth, r.height());
        painter->drawText(numberRect, Qt::AlignRight | Qt::AlignVCenter,
                          QString::number(index.data(IndexRole).toInt() + 1));

        constexpr int symbol = 16;
        // A 16-pixel square flush with the right edge, nudged one pixel down from centre; with
        // r.right() at 287 its left is 272.
        const QRect symbolRect(r.right() - symbol + 1, r.center().y() - symbol / 2 + 1, symbol,
                               symbol);
        painter->drawPixmap(
            symbolRect,
            m_chosen ? Symbols::pixmap(QStringLiteral("minus.circle.fill"), symbol,
                                       Theme::secondaryLabel(), dpr)
                     : Symbols::pixmap(QStringLiteral("plus.circle.fill"), symbol, m_color, dpr));

        // The name starts 8 pixels after the number column: with r.left() at 12 and a width of 20,
        // the column ends at 31 and x is 40.
        int x = numberRect.right() + 1 + 8;
        const int textRight = symbolRect.left() - 4;
        const QString text = index.data(Qt::DisplayRole).toString();
        if (index.data(MissingRole).toBool()) {
            constexpr int warn = 13;
            painter->drawPixmap(QRect(x, r.center().y() - warn / 2 + 1, warn, warn),
                                Symbols::pixmap(QStringLiteral("exclamationmark.triangle"), warn,
                                                Theme::orange(), dpr));
            // The 13-pixel warning and a 5-pixel gap push the name along.
            x += warn + 5;
            painter->setFont(Theme::font(Theme::TextStyle::callout));
            painter->setPen(Theme::orange());
        } else {
            painter->setFont(Theme::font(Theme::TextStyle::body));
            painter->setPen(Theme::label());
        }
        // A row too narrow for any name gets an empty rect instead of a negative width.
        const QRect textRect(x, r.top(), std::max(0, textRight - x), r.height());
        drawName(*painter, textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
        painter->restore();
    }

private:
    QColor m_color;
    bool m_chosen;
    // The width used until setWidestNumber is called.
    int m_numberWidth = 20;
};

QStringList PortRowsView::rowActions(const QModelIndex &) const
{
    return { QAccessibleActionInterface::pressAction() };
}

void PortRowsView::doRowAction(const QModelIndex &row, const QString &action)
{
    // An assistive press does what a click does; without a callback it does nothing.
    if (action == QAccessibleActionInterface::pressAction() && activate)
        activate(row.data(IndexRole).toInt());
}

PortRowsView::PortRowsView(PortKind kind, bool chosen, const QString &name, QWidget *parent)
    : QListView(parent)
    , m_model(new PortRowsModel(this))
    , m_chosen(chosen)
    , m_motion(new Motion::SpringAnimation(Motion::standardSpring, this))
{
    AccessibleRows::install();
    setObjectName(name);
    setModel(m_model);
    m_delegate = new PortRowDelegate(kind, chosen, this);
    setItemDelegate(m_delegate);
    // Every row is the same height, so the list need not ask each one for its size.
    setUniformItemSizes(true);
    setSelectionMode(NoSelection);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // Both scroll bars stay off because the view is as tall as its rows; the outer scroll area
    // does any scrolling.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click adds or removes without taking the focus.
    setFocusPolicy(Qt::TabFocus);
    KeyboardRing::follow(this);
    makeTransparent(this);
    // No rows yet, so no height until setRows.
    setFixedHeight(0);

    // The callback gets the port index, not the row number.
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (activate)
            activate(index.data(IndexRole).toInt());
    });
    m_motion->setStartValue(0.0);
    m_motion->setEndValue(1.0);
    // Each tick blends the height: going from 52 to 104, progress 0.5 gives 78.
    connect(m_motion, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        const qreal height = m_fromHeight + (m_toHeight - m_fromHeight) * m_progress;
        setFixedHeight(std::max(0, int(std::lround(height))));
        viewport()->update();
    });
    // Once done, drawing and hit testing go back to the list's layout, and the height lands
    // exactly on the target.
    connect(m_motion, &QAbstractAnimation::finished, this, [this] {
        m_moves.clear();
        m_leaving.clear();
        setFixedHeight(m_toHeight);
        viewport()->update();
    });
}

void PortRowsView::setWidestNumber(int number)
{
    const int before = m_delegate->numberWidth();
    m_delegate->setWidestNumber(number);
    // Repaints only when the number column actually changed width.
    if (m_delegate->numberWidth() != before)
        viewport()->update();
}

void PortRowsView::setRows(QList<PortRow> rows, bool animated)
{
    // Animates only a view on screen with rows before or after the change.
    const bool animate = animated && isVisible() && (m_model->rowCount() > 0 || !rows.isEmpty());
    QHash<int, int> shownAt; // port index → where its row is drawn now
    QList<Leaving> leaving;
    // The old rows and their pixels are gone once the model resets, so they are read first.
    if (animate) {
        QSet<int> staying;
        for (const PortRow &row : std::as_const(rows))
            staying.insert(row.index);
        const QRect visible = viewport()->visibleRegion().boundingRect();
        for (int row = 0; row < m_model->rowCount(); ++row) {
            const int port = m_model->index(row).data(IndexRole).toInt();
            // Read while any earlier animation still runs, so a change in mid-motion continues
            // from where the rows are drawn.
            const int y = drawnY(row);
            shownAt.insert(port, y);
            const QRect drawn(0, y, viewport()->width(), portRowHeight);
            // Only rows on screen are seen to go.
            if (!staying.contains(port) && drawn.intersects(visible))
                leaving.append({ viewport()->grab(drawn), y });
        }
    }
    // The current row number, taken before the reset drops the index.
    const int current = currentIndex().row();
    m_motion->stop();
    m_moves.clear();
    // The moves and snapshots of the old rows would not fit the new ones.
    m_leaving.clear();
    m_model->setRows(std::move(rows));
    const int count = m_model->rowCount();
    // Keeps the keyboard at the same position, clamped: row 7 of a list now 4 long becomes row 3.
    if (current >= 0 && count > 0)
        setCurrentIndex(m_model->index(std::min(current, count - 1)));
    m_toHeight = count * portRowHeight;
    // An empty list is no place for the keyboard: it would hold it unseen.
    setFocusPolicy(count > 0 ? Qt::TabFocus : Qt::NoFocus);
    // The emptied list is losing its focus policy, so focus moves on rather than staying on a list
    // with no rows.
    if (count == 0 && hasFocus())
        focusNextChild();
    if (!animate) {
        setFixedHeight(m_toHeight);
        return;
    }
    // A port already shown slides from its old y; a new port enters at its final y and fades in. A
    // port moving from row 3 to row 1 goes from 78 to 26.
    for (int row = 0; row < count; ++row) {
        const int port = m_model->index(row).data(IndexRole).toInt();
        const int to = row * portRowHeight;
        const auto from = shownAt.constFind(port);
        m_moves.insert(row,
                       from == shownAt.cend() ? Move { to, to, true } : Move { *from, to, false });
    }
    m_leaving = std::move(leaving);
    // Starts from the present height, which may be partway through an earlier animation.
    m_fromHeight = height();
    m_progress = 0;
    m_motion->start();
}

QRect PortRowsView::visualRect(const QModelIndex &index) const
{
    if (!isMoving() || !index.isValid())
        return QListView::visualRect(index);
    // While rows move, their rects follow drawnY, so clicks, accessibility and painting all agree
    // on where a row is.
    return { 0, drawnY(index.row()), viewport()->width(), portRowHeight };
}

bool PortRowsView::isMoving() const
{
    return m_motion->state() == QAbstractAnimation::Running;
}

QModelIndex PortRowsView::indexAt(const QPoint &point) const
{
    if (!isMoving())
        return QListView::indexAt(point);
    // Later rows are drawn over earlier ones.
    for (int row = m_model->rowCount() - 1; row >= 0; --row) {
        const QModelIndex index = m_model->index(row);
        if (visualRect(index).contains(point))
            return index;
    }
    return {};
}

void PortRowsView::wheelEvent(QWheelEvent *event)
{
    // Ignored, so the wheel reaches the enclosing scroll area.
    event->ignore();
}

void PortRowsView::scrollTo(const QModelIndex &index, ScrollHint)
{
    // Finds the nearest QScrollArea ancestor that has a content widget, maps the row's centre into
    // that widget and asks the area to show it with a row's height of margin; without one nothing
    // scrolls. The row's settled place is used, not its animated one.
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        auto *column = qobject_cast<QScrollArea *>(up);
        if (!column || !column->widget())
            continue;
        const QRect rect = QListView::visualRect(index);
        const QPoint centre = viewport()->mapTo(column->widget(), rect.center());
        column->ensureVisible(centre.x(), centre.y(), 0, portRowHeight);
        return;
    }
}

void PortRowsView::keyPressEvent(QKeyEvent *event)
{
    // The keypad modifier counts as plain, so keypad Enter acts like Return.
    const bool plain
        = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    const int key = event->key();
    // Delete and Backspace act only in a chosen list, whose rows show the remove symbol.
    const bool acts = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter
        || (m_chosen && (key == Qt::Key_Delete || key == Qt::Key_Backspace));
    if (plain && acts) {
        // Taken here, so that Return never presses the sheet's default button as well.
        event->accept();
        if (activate && currentIndex().isValid())
            activate(currentIndex().data(IndexRole).toInt());
        return;
    }
    // Arrows and the rest move the current row as a list does.
    QListView::keyPressEvent(event);
}

void PortRowsView::paintEvent(QPaintEvent *event)
{
    if (!isMoving()) {
        QListView::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    // Clamped to 0 to 1 so the opacities stay valid whatever value the animation gives.
    const qreal in = std::clamp(m_progress, 0.0, 1.0);
    // Snapshots of rows that go fade out as the new rows fade in.
    painter.setOpacity(1 - in);
    for (const Leaving &row : std::as_const(m_leaving))
        painter.drawPixmap(0, row.fromY, row.look);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // New rows fade in under the rows sliding past them, which hide what they cover.
    const QColor ground = palette().color(QPalette::Window);
    // Two passes: entering rows at the fade-in opacity first, then moving rows at full opacity
    // over them.
    for (const bool entering : { true, false }) {
        painter.setOpacity(entering ? in : 1.0);
        for (int row = 0; row < m_model->rowCount(); ++row) {
            const QModelIndex index = m_model->index(row);
            option.rect = visualRect(index);
            if (m_moves.value(row).entering != entering || !option.rect.intersects(event->rect()))
                continue;
            // The keyboard's row keeps its ring while the rows move.
            option.state.setFlag(QStyle::State_HasFocus, hasFocus() && index == currentIndex());
            if (!entering)
                painter.fillRect(option.rect, ground);
            itemDelegate()->paint(&painter, option, index);
        }
    }
}

// Blends a moving row's y: from 78 to 26 at progress 0.25 gives 65. Without motion, or for a row
// with no move, it is the row's settled y.
int PortRowsView::drawnY(int row) const
{
    const auto move = m_moves.constFind(row);
    if (!isMoving() || move == m_moves.cend())
        return row * portRowHeight;
    return int(std::lround(move->fromY + (move->toY - move->fromY) * m_progress));
}

} // namespace PanelSheet
