// The crosspoint matrix's answers to the pointer and the keyboard.
#include "Views/Matrix/CrosspointMatrixView.h"

#include "Controllers/RouterController.h"
#include "Platform/Gui/Symbols.h"
#include "Theme/Controls.h"
#include "Theme/KeyboardRing.h"
#include "Views/Matrix/CrosspointAccessibility.h"
#include "Views/Matrix/CrosspointCells.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>
#include <utility>

using Crosspoint::hoverSpill;

// --- Interaction ---------------------------------------------------------------------------

void CrosspointMatrixView::routeToPendingDestination(int sourceIndex)
{
    if (const std::optional<int> destination = m_controller.pendingDestination())
        Crosspoint::crosspointAction(m_controller, sourceIndex, *destination);
}

void CrosspointMatrixView::mousePressEvent(QMouseEvent *event)
{
    // A click moves the keyboard quietly: a pointer user sees no keyboard ring.
    showKeyboardRing(false);
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_pressed = targetAt(event->position().toPoint());
    // A new press ends any swallow a double-click left on a header, so only the release that
    // finishes that double-click is dropped.
    m_swallowRelease = false;
}

void CrosspointMatrixView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const Target target = targetAt(event->position().toPoint());
    // The pressed target is taken and cleared whatever happens next, and the swallow is used up
    // once, so a stale press or swallow never reaches a later release.
    const Target pressed = std::exchange(m_pressed, Target());
    if (std::exchange(m_swallowRelease, false) || !(target == pressed))
        return;
    // Visible column and row positions are turned into port indexes through the visible lists; a
    // source header only moves the keyboard to it, and the corner and the gaps do nothing.
    switch (target.kind) {
    case Target::crosspoint:
        // No reveal: the clicked crosspoint is under the pointer already, so the view must not
        // scroll away beneath it.
        setKeyboardCell(QPoint(target.column, target.row), false);
        Crosspoint::crosspointAction(m_controller,
                                     m_controller.visibleSources().at(target.column).index,
                                     m_controller.visibleDestinations().at(target.row).index);
        break;
    case Target::destinationHeader:
        setKeyboardCell(QPoint(-1, target.row), false);
        m_controller.selectDestination(m_controller.visibleDestinations().at(target.row).index);
        break;
    case Target::sourceHeader:
        setKeyboardCell(QPoint(target.column, -1), false);
        break;
    case Target::corner:
    case Target::none:
        break;
    }
}

void CrosspointMatrixView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const Target target = targetAt(event->position().toPoint());
    // On a header the double-click starts a rename and marks the release that follows to be
    // dropped, so finishing the double-click does not also select the destination a second time.
    switch (target.kind) {
    case Target::sourceHeader:
        m_swallowRelease = true;
        m_controller.beginRename(PortKind::source,
                                 m_controller.visibleSources().at(target.column).index);
        break;
    case Target::destinationHeader:
        m_swallowRelease = true;
        m_controller.beginRename(PortKind::destination,
                                 m_controller.visibleDestinations().at(target.row).index);
        break;
    case Target::crosspoint:
    case Target::corner:
    case Target::none:
        // A second click on a crosspoint is another click.
        m_pressed = target;
        m_swallowRelease = false;
        break;
    }
}

void CrosspointMatrixView::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractScrollArea::mouseMoveEvent(event);
    // Hover belongs to the per-cell form only; targetAt already gives no crosspoint in a gap or on
    // a port out of sight, which clears the hover there.
    if (!usesCells())
        return;
    const Target target = targetAt(event->position().toPoint());
    setHovered(target.kind == Target::crosspoint
                   ? std::optional<QPoint>(QPoint(target.column, target.row))
                   : std::nullopt);
}

// Two animations run side by side: one grows the new cell from 0 to 1, the other shrinks the
// previous one from the hover it had reached down to 0.
void CrosspointMatrixView::setHovered(const std::optional<QPoint> &cell)
{
    if (cell == m_hovered)
        return;
    m_hoverInAnimation->stop();
    m_hoverOutAnimation->stop();
    // A cell still shrinking when the hover moves again is dropped; its square, with the spill of
    // the grown size, is repainted so it comes back at rest.
    if (m_unhovered)
        viewport()->update(cellRect(m_unhovered->x(), m_unhovered->y())
                               .adjusted(-hoverSpill, -hoverSpill, hoverSpill, hoverSpill));
    m_unhovered = std::exchange(m_hovered, cell);
    // The leaving cell shrinks from where it stood, not from 1: a cell hovered only to 0.4 fades
    // out from 0.4, and the new cell starts from 0.
    m_hoverOut = std::exchange(m_hoverIn, 0);
    if (m_unhovered) {
        m_hoverOutAnimation->setStartValue(m_hoverOut);
        m_hoverOutAnimation->setEndValue(0.0);
        m_hoverOutAnimation->start();
    }
    if (m_hovered) {
        m_hoverInAnimation->setStartValue(0.0);
        m_hoverInAnimation->setEndValue(1.0);
        m_hoverInAnimation->start();
    }
}

// Returns the whole label only when the header draws it cut; an empty string for crosspoints, the
// corner, positions out of range and names shown uncut.
QString CrosspointMatrixView::cutHeaderName(QPoint position) const
{
    ensureLayout();
    const Crosspoint::Geometry &g = *m_geometry;
    const QList<Port> &sources = m_controller.visibleSources();
    const QList<Port> &destinations = m_controller.visibleDestinations();
    // Measured as the headers are painted (paintHeaderRow, paintRowHeaders).
    QString name;
    QString drawn;
    if (position.y() == -1 && position.x() >= 0 && position.x() < sources.size()) {
        name = sources.at(position.x()).label;
        drawn = Crosspoint::sourceHeaderName(name, g.headerHeight);
    } else if (position.x() == -1 && position.y() >= 0 && position.y() < destinations.size()) {
        // The row data gives the lock, which takes room from a destination header's name, so the
        // cut is measured with the same room the painted header had.
        const Crosspoint::RowData row = Crosspoint::rowData(
            m_controller, destinations.at(position.y()), m_controller.activePanel().has_value());
        name = row.dest.label;
        drawn = Crosspoint::destinationHeaderName(name, g.destWidth, g.numberWidth, row.locked);
    }
    return name.isEmpty() || drawn == shownName(name) ? QString() : name;
}

// Tooltips name cut headers whole; anywhere else the tip is hidden and the event ignored, and true
// is returned in every case so the base class shows no tip of its own.
bool CrosspointMatrixView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        const Target target = targetAt(help->pos());
        if (target.kind == Target::sourceHeader) {
            const QPoint at(target.column, -1);
            // The header's rectangle is given to the tooltip so it closes once the pointer leaves
            // that header.
            QToolTip::showText(
                help->globalPos(),
                wholeNameToolTip(cutHeaderName(at),
                                 signalHelp(m_controller.visibleSources().at(target.column))),
                viewport(), sourceHeaderRect(target.column));
        } else if (target.kind == Target::destinationHeader) {
            QToolTip::showText(help->globalPos(),
                               wholeNameToolTip(cutHeaderName(QPoint(-1, target.row)),
                                                QStringLiteral("Double-click to rename")),
                               viewport(), destinationHeaderRect(target.row));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    case QEvent::Leave:
        // A pointer leaving the viewport ends the hover, or the last crosspoint would stay grown.
        setHovered(std::nullopt);
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Only headers give a pointer menu; the caller owns the menu it returns.
QMenu *CrosspointMatrixView::contextMenu(const QPoint &position)
{
    // A right click on a crosspoint has no menu; the keyboard's crosspoint has its row's.
    const Target target = targetAt(position);
    if (target.kind == Target::sourceHeader)
        return contextMenuFor(QPoint(target.column, -1));
    if (target.kind == Target::destinationHeader)
        return contextMenuFor(QPoint(-1, target.row));
    return nullptr;
}

// A source header gets Rename, and a destination header or any crosspoint of its row (x from -1
// up) gets Rename and Lock or Unlock. The corner (-1, -1) fails both tests and gets none.
QMenu *CrosspointMatrixView::contextMenuFor(QPoint position)
{
    const QList<Port> &sources = m_controller.visibleSources();
    const QList<Port> &destinations = m_controller.visibleDestinations();
    if (position.y() == -1 && position.x() >= 0 && position.x() < sources.size()) {
        // The port index is captured, not the visible position, so an action triggered after the
        // visible lists change still acts on the port that was shown.
        const int index = sources.at(position.x()).index;
        auto *menu = new QMenu(this);
        connect(menu->addAction(Symbols::icon(QStringLiteral("pencil")),
                                QStringLiteral("Rename Source\u2026")),
                &QAction::triggered, this,
                [this, index] { m_controller.beginRename(PortKind::source, index); });
        return menu;
    }
    if (position.x() >= -1 && position.x() < sources.size() && position.y() >= 0
        && position.y() < destinations.size()) {
        const int index = destinations.at(position.y()).index;
        // The lock's text and symbol are chosen while the menu is built, from the lock state at
        // that moment.
        const bool locked = m_controller.state().isLocked(index);
        auto *menu = new QMenu(this);
        connect(menu->addAction(Symbols::icon(QStringLiteral("pencil")),
                                QStringLiteral("Rename Destination\u2026")),
                &QAction::triggered, this,
                [this, index] { m_controller.beginRename(PortKind::destination, index); });
        connect(menu->addAction(
                    Symbols::icon(locked ? QStringLiteral("lock.open") : QStringLiteral("lock")),
                    locked ? QStringLiteral("Unlock") : QStringLiteral("Lock")),
                &QAction::triggered, this, [this, index] { m_controller.toggleLock(index); });
        return menu;
    }
    return nullptr;
}

// --- Keyboard ------------------------------------------------------------------------------

std::optional<QPoint> CrosspointMatrixView::keyboardCell() const
{
    // Clamps the stored position into the grid as it is now without changing what is stored: (7,
    // 3) with five columns left reads as (4, 3). An empty grid has no position.
    ensureLayout();
    const Crosspoint::Geometry &g = *m_geometry;
    if (!m_keyboardCell || g.columns == 0 || g.rows == 0)
        return std::nullopt;
    // Ports may have gone since: stay on the nearest crosspoint or header.
    return QPoint(std::clamp(m_keyboardCell->x(), -1, g.columns - 1),
                  std::clamp(m_keyboardCell->y(), -1, g.rows - 1));
}

QRect CrosspointMatrixView::keyboardRect() const
{
    const std::optional<QPoint> at = keyboardCell();
    if (!at)
        return {};
    if (at->y() == -1)
        return sourceHeaderRect(at->x());
    if (at->x() == -1)
        return destinationHeaderRect(at->y());
    return cellRect(at->x(), at->y());
}

QRect CrosspointMatrixView::keyboardRing() const
{
    // Around a crosspoint, inside a header: the row headers start at the viewport's edge.
    const std::optional<QPoint> at = keyboardCell();
    if (!at)
        return {};
    // The row headers start at the viewport's edge, so a ring drawn outside a header would be cut
    // off; headers get their own rectangle, crosspoints one widened by keyboardRingMargin.
    const bool header = at->x() == -1 || at->y() == -1;
    constexpr int m = keyboardRingMargin;
    return header ? keyboardRect() : keyboardRect().adjusted(-m, -m, m, m);
}

void CrosspointMatrixView::showKeyboardRing(bool shown)
{
    // The ring's area is repainted whenever it turns on or off.
    if (shown == m_keyboardShown)
        return;
    m_keyboardShown = shown;
    viewport()->update(keyboardRing());
}

void CrosspointMatrixView::setKeyboardCell(QPoint cell, bool reveal)
{
    ensureLayout();
    const Crosspoint::Geometry &g = *m_geometry;
    if (g.columns == 0 || g.rows == 0)
        return;
    // Moves past either end stop at the last column or row, or at the header row or column (-1);
    // the corner is refused, so Up from the first destination header leaves the keyboard where it
    // was.
    cell = QPoint(std::clamp(cell.x(), -1, g.columns - 1), std::clamp(cell.y(), -1, g.rows - 1));
    if (cell == QPoint(-1, -1))
        return; // the corner is no stop
    const bool moved = m_keyboardCell != cell;
    // The old ring's area is repainted before the move and the new one after it, so no ring is
    // left behind.
    if (m_keyboardShown)
        viewport()->update(keyboardRing());
    m_keyboardCell = cell;
    if (reveal) {
        // Clear of the pinned headers with its ring, and of the control bar floating over
        // the bottom; a header only scrolls along its band.
        const QRect shown = keyboardRect();
        const QRectF area = placement().crosspointArea();
        // The ring must clear the pinned column, hence the margin on the left; the bottom keeps
        // clear of the control bar but never rises above top plus the cell's height, so a cell
        // taller than the room still has somewhere to go.
        const int left = int(std::ceil(area.left())) + keyboardRingMargin;
        const int top = int(std::ceil(area.top() + g.gap));
        const int right = viewport()->width() - 4;
        const int bottom = std::max(top + shown.height(), viewport()->height() - m_clearance);
        QScrollBar *h = horizontalScrollBar();
        QScrollBar *v = verticalScrollBar();
        // A destination header (x = -1) scrolls only vertically and a source header only
        // horizontally.
        if (cell.x() >= 0) {
            if (shown.left() < left)
                h->setValue(h->value() - (left - shown.left()));
            else if (shown.right() > right)
                h->setValue(h->value() + std::min(shown.right() - right, shown.left() - left));
        }
        if (cell.y() >= 0) {
            if (shown.top() < top)
                v->setValue(v->value() - (top - shown.top()));
            else if (shown.bottom() > bottom)
                v->setValue(v->value() + std::min(shown.bottom() - bottom, shown.top() - top));
        }
    }
    if (m_keyboardShown)
        viewport()->update(keyboardRing());
    // Screen readers hear a move only when the position really changed and the view has focus; the
    // tooltip naming a cut header shows only while the ring does.
    if (moved && hasFocus()) {
        m_accessible->focusMoved();
        // A header the keyboard reaches names its port whole where it cuts the name.
        if (m_keyboardShown)
            showKeyboardToolTip(viewport(), keyboardRect(),
                                wholeNameToolTip(cutHeaderName(cell), {}));
    }
}

void CrosspointMatrixView::keyPressEvent(QKeyEvent *event)
{
    const auto key = event->key();
    // The keypad flag is dropped so keypad arrows and keypad Home and End move like the others.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Shift+F10 and the Menu key open the keyboard's menu even before any position is set.
    if ((key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)
        || (key == Qt::Key_Menu && modifiers == Qt::NoModifier)) {
        showKeyboardRing(true);
        openKeyboardMenu();
        event->accept();
        return;
    }
    std::optional<QPoint> cell = keyboardCell();
    // Any other modifier is left to the scroll area.
    if (modifiers != Qt::NoModifier) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const bool moves = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up
        || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End;
    // m_geometry is current here because keyboardCell() has run ensureLayout().
    if (!cell && moves && m_geometry->columns > 0 && m_geometry->rows > 0) {
        // The first arrow press shows where the keyboard starts.
        showKeyboardRing(true);
        setKeyboardCell(QPoint(0, 0), true);
        event->accept();
        return;
    }
    // Without a position, a key that does not move goes to the scroll area.
    if (!cell) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // After a click, the keyboard goes on from the clicked crosspoint, now with its ring.
    if (moves || key == Qt::Key_Space)
        showKeyboardRing(true);
    // Left of the first column lie the destination headers, above the first row the source
    // headers; Home and End keep to the row (or to the header row).
    switch (key) {
    // Left of column 0 is the destination header column (-1), and Up from row 0 reaches the source
    // header row (-1); setKeyboardCell clamps past those.
    case Qt::Key_Left:
        setKeyboardCell(*cell - QPoint(1, 0), true);
        break;
    case Qt::Key_Right:
        setKeyboardCell(*cell + QPoint(1, 0), true);
        break;
    case Qt::Key_Up:
        setKeyboardCell(*cell - QPoint(0, 1), true);
        break;
    case Qt::Key_Down:
        setKeyboardCell(*cell + QPoint(0, 1), true);
        break;
    // On the source header row Home and End go to the first and last source headers.
    case Qt::Key_Home:
        setKeyboardCell(QPoint(0, cell->y()), true);
        break;
    case Qt::Key_End:
        setKeyboardCell(QPoint(m_geometry->columns - 1, cell->y()), true);
        break;
    case Qt::Key_Space:
        // Space acts on a crosspoint and selects the destination on its header; on a source header
        // it changes nothing but is still accepted.
        if (cell->x() >= 0 && cell->y() >= 0)
            Crosspoint::crosspointAction(m_controller,
                                         m_controller.visibleSources().at(cell->x()).index,
                                         m_controller.visibleDestinations().at(cell->y()).index);
        else if (cell->x() == -1)
            m_controller.selectDestination(m_controller.visibleDestinations().at(cell->y()).index);
        break;
    default:
        // Return is the control bar's Take; page keys scroll.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CrosspointMatrixView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // A click puts the keyboard on the crosspoint it lands on, without its ring; Tab starts
    // at the first, with it.
    const bool tabbed = KeyboardRing::byKeyboard(event->reason());
    showKeyboardRing(KeyboardRing::shownOnFocus(event->reason()));
    if (!m_keyboardCell && tabbed)
        setKeyboardCell(QPoint(0, 0), false);
    // The ring's area is repainted here even when showKeyboardRing changed nothing, and screen
    // readers are told where the focus now sits.
    viewport()->update(keyboardRing());
    m_accessible->focusMoved();
}

void CrosspointMatrixView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The ring's area is repainted now that focus has left the view.
    viewport()->update(keyboardRing());
}

void CrosspointMatrixView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu key (or Shift+F10) asks for the menu of what the keyboard is on, not of
    // whatever lies under the given point.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        showKeyboardRing(true);
        openKeyboardMenu();
        return;
    }
    // A pointer menu is built only for a header and is deleted when it closes.
    QMenu *menu = contextMenu(event->pos());
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CrosspointMatrixView::openKeyboardMenu()
{
    const std::optional<QPoint> at = keyboardCell();
    if (!at)
        return;
    // The position is scrolled into view first, so the ring rectangle read below is where it shows
    // after the scroll.
    setKeyboardCell(*at, true); // in view, beside its menu
    QMenu *menu = contextMenuFor(*at);
    if (!menu)
        return;
    // Below what it acts on, which stays in sight.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QRect shown = keyboardRing();
    // A QRect's bottom is its last pixel, so the menu opens one pixel below the ring, at its left
    // edge.
    menu->popup(viewport()->mapToGlobal(QPoint(shown.left(), shown.bottom() + 1)));
}
