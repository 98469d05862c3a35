// What screen readers see of the drawn matrix: the matrix itself, one element per source and
// destination header and one per crosspoint: every crosspoint in the per-cell form, the one
// the keyboard is on in the drawn form. Each says what the eye sees of it, from the same
// state the painter draws.
#include "Views/Matrix/CrosspointAccessibility.h"

#include "Controllers/RouterController.h"
#include "Platform/Text.h"
#include "Theme/AccessibleSaid.h"
#include "Views/Matrix/CrosspointCells.h"
#include "Views/Matrix/CrosspointMatrixView.h"

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace Crosspoint {

namespace {

using Kind = AccessibleElements::Kind;

// doAction(), actionNames() and localizedActionDescription() compare against these exact strings,
// so the text here is both the identifier and what readers present.
const QString routeAction = QStringLiteral("Route to Selected Destination");
const QString renameAction = QStringLiteral("Rename");

using Said = AccessibleSaid;

// Each element stands for one header or crosspoint, identified by kind and port indices rather
// than by positions. Every query re-resolves the position through position(), so an element
// follows its port through filtering and reordering. It becomes invalid when its port is not
// visible or the QPointer to the view clears.
class ElementAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    ElementAccessible(CrosspointMatrixView *view, Kind kind, int source, int destination)
        : m_view(view)
        , m_kind(kind)
        , m_source(source)
        , m_destination(destination)
    { }

    // Validity is exactly whether position() resolves. dropStaleElements() and flush() rely on
    // this to skip or discard elements.
    bool isValid() const override { return position().has_value(); }
    // No QObject backs an element, so Qt knows it only through the id it was registered under.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }

    QAccessibleInterface *parent() const override
    {
        // The matrix's interface is the parent of every element. Elements themselves have no
        // children.
        return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QAccessible::Role role() const override
    {
        switch (m_kind) {
        case AccessibleElements::sourceHeader:
            return QAccessible::ColumnHeader;
        case AccessibleElements::destinationHeader:
            return QAccessible::RowHeader;
        case AccessibleElements::crosspoint:
            break;
        }
        return QAccessible::Cell;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        // An element whose port is hidden reports only invalid, with every other flag left unset.
        const std::optional<QPoint> at = position();
        if (!at) {
            state.invalid = true;
            return state;
        }
        // While the list shows instead, the grid is hidden: nothing of it is on screen.
        // Otherwise out of sight as a click sees it: under the pinned headers or barely showing.
        state.invisible = !m_view->isVisible();
        state.offscreen = state.invisible || !m_view->inSight(*at);
        state.focusable = true;
        // Only the element at keyboardCell() is focused, and only while the view has focus, which
        // matches MatrixAccessible::focusChild().
        state.focused = m_view->hasFocus() && m_view->keyboardCell() == at;
        state.selectable = true;
        // Only crosspoints are checkable. Checked and selected come from marks(), the same reading
        // that said() reports.
        state.checkable = m_kind == AccessibleElements::crosspoint;
        const Said flags = marks();
        state.checked = flags.checked;
        state.selected = flags.selected;
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        const std::optional<QPoint> at = position();
        return at ? textAt(t, *at) : QString();
    }
    void setText(QAccessible::Text, const QString &) override { }

    QRect rect() const override
    {
        const std::optional<QPoint> at = position();
        if (!at || !m_view->isVisible())
            return {};
        // Only what shows: the pinned headers cover the rest.
        const QRect local = m_view->shownRect(*at);
        // shownRect() is in viewport coordinates and is mapped to global screen coordinates, as Qt
        // expects of rect().
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The action interface is the only extra interface offered; any other cast gets null.
        return type == QAccessible::ActionInterface
            ? static_cast<QAccessibleActionInterface *>(this)
            : nullptr;
    }

    QStringList actionNames() const override
    {
        // Source headers offer route, rename and menu. Destination headers offer press, which
        // selects the destination, then rename and menu.
        switch (m_kind) {
        case AccessibleElements::sourceHeader:
            return { routeAction, renameAction, showMenuAction() };
        case AccessibleElements::destinationHeader:
            return { pressAction(), renameAction, showMenuAction() };
        case AccessibleElements::crosspoint:
            break;
        }
        // A crosspoint's menu is its destination's, as the keyboard's is.
        return { pressAction(), showMenuAction() };
    }

    QString localizedActionDescription(const QString &name) const override
    {
        if (name == routeAction)
            return QStringLiteral("Routes this source to the destination activated last");
        return QAccessibleActionInterface::localizedActionDescription(name);
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    void doAction(const QString &name) override
    {
        // A hidden element ignores every action. Each branch below checks both the kind and the
        // name, so a name that a kind does not list does nothing.
        const std::optional<QPoint> at = position();
        if (!at)
            return;
        RouterController &controller = m_view->controller();
        const bool isSource = m_kind == AccessibleElements::sourceHeader;
        if (m_kind == AccessibleElements::crosspoint && name == pressAction()) {
            crosspointAction(controller, m_source, m_destination);
        } else if (isSource && name == routeAction) {
            // The route action goes through the view, which routes this source to the pending
            // destination.
            m_view->routeToPendingDestination(m_source);
        } else if (m_kind == AccessibleElements::destinationHeader && name == pressAction()) {
            controller.selectDestination(m_destination);
        } else if (m_kind != AccessibleElements::crosspoint && name == renameAction) {
            // Rename takes the port kind and index from whichever header this is.
            controller.beginRename(isSource ? PortKind::source : PortKind::destination,
                                   isSource ? m_source : m_destination);
        } else if (name == showMenuAction()) {
            if (QMenu *menu = m_view->contextMenuFor(*at)) {
                // The menu is freed on close. It pops up at the centre of this element's rect in
                // the viewport, mapped to global coordinates.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(m_view->viewport()->mapToGlobal(viewportRect().center()));
            }
        }
    }

    Kind kind() const { return m_kind; }
    int source() const { return m_source; }
    int destination() const { return m_destination; }

    // Read once for all four, as a burst of changes reads every element a reader holds.
    Said said() const
    {
        // An invalid element reads as an empty reading.
        const std::optional<QPoint> at = position();
        if (!at)
            return {};
        Said now = marks();
        now.name = textAt(QAccessible::Name, *at);
        now.description = textAt(QAccessible::Description, *at);
        return now;
    }
    // The reading kept for each element. element() seeds it from said() when the element is
    // created, and flush() passes it a fresh said() through update().
    Said told;

private:
    // Texts are built from the controller's live state at the position just resolved, so they
    // track renames and routing without being stored.
    QString textAt(QAccessible::Text t, QPoint at) const
    {
        const RouterController &controller = m_view->controller();
        const RouterState &routerState = controller.state();
        switch (t) {
        case QAccessible::Name:
            if (m_kind == AccessibleElements::sourceHeader)
                return spokenSourceName(routerState, source(at));
            if (m_kind == AccessibleElements::destinationHeader)
                return spokenRowName(routerState, row(at));
            // A crosspoint is named by its destination label, then "from", then its source label,
            // each through Text::spoken.
            return Text::spoken(destination(at).label) + QStringLiteral(" from ")
                + Text::spoken(source(at).label);
        case QAccessible::Description:
            if (m_kind == AccessibleElements::destinationHeader)
                return spokenRowMarks(row(at));
            if (m_kind == AccessibleElements::crosspoint)
                return spokenState(crosspointState(controller, m_source, m_destination));
            return {};
        case QAccessible::Value:
            if (m_kind == AccessibleElements::crosspoint)
                return spokenConnection(crosspointState(controller, m_source, m_destination));
            // A source header has a value only while inputStatus holds an entry for its port
            // index.
            if (m_kind == AccessibleElements::sourceHeader
                && routerState.inputStatus.contains(m_source))
                return m_view->signalHelp(source(at));
            return {};
        case QAccessible::Help:
            if (m_kind == AccessibleElements::sourceHeader)
                return m_view->signalHelp(source(at));
            if (m_kind == AccessibleElements::destinationHeader)
                return QStringLiteral("Double-click to rename");
            return {};
        default:
            return {};
        }
    }

    // Checked: a connected crosspoint. Selected: the staged crosspoint, the armed destination
    // header and the armed source header.
    Said marks() const
    {
        const RouterController &controller = m_view->controller();
        Said flags;
        switch (m_kind) {
        case AccessibleElements::sourceHeader:
            // Selection is read live from the controller, comparing the armed source against this
            // header's port index.
            flags.selected = armedSource(controller) == m_source;
            break;
        case AccessibleElements::destinationHeader:
            flags.selected = controller.pendingDestination() == m_destination;
            break;
        case AccessibleElements::crosspoint: {
            const CrosspointState shown = crosspointState(controller, m_source, m_destination);
            flags.checked = shown.connected;
            flags.selected = shown.pending;
            break;
        }
        }
        return flags;
    }

    // (column, row) in the visible lists, a header with -1 for its other axis, as the view's
    // keyboardCell(); none for ports not shown.
    std::optional<QPoint> position() const
    {
        if (!m_view)
            return std::nullopt;
        const RouterController &controller = m_view->controller();
        int column = -1;
        int row = -1;
        // A header leaves its other axis at -1. A missing lookup means the port is filtered out,
        // and the element turns invalid.
        if (m_kind != AccessibleElements::destinationHeader) {
            const std::optional<int> found = controller.visibleSourceRow(m_source);
            if (!found)
                return std::nullopt;
            column = *found;
        }
        if (m_kind != AccessibleElements::sourceHeader) {
            const std::optional<int> found = controller.visibleDestinationRow(m_destination);
            if (!found)
                return std::nullopt;
            row = *found;
        }
        // The drawn field has one crosspoint element: the keyboard's.
        if (m_kind == AccessibleElements::crosspoint && !m_view->usesCells()
            && m_view->keyboardCell() != QPoint(column, row))
            return std::nullopt;
        return QPoint(column, row);
    }

    // These index the visible lists by position and are called with a position that position() has
    // just resolved.
    const Port &source(QPoint at) const { return m_view->controller().visibleSources().at(at.x()); }
    const Port &destination(QPoint at) const
    {
        return m_view->controller().visibleDestinations().at(at.y());
    }
    RowData row(QPoint at) const
    {
        const RouterController &controller = m_view->controller();
        // rowData() is also told whether a panel is active.
        return rowData(controller, destination(at), controller.activePanel().has_value());
    }

    // This gives the viewport rect of the header or cell, used here only to place the context
    // menu.
    QRect viewportRect() const
    {
        const std::optional<QPoint> at = position();
        if (!at)
            return {};
        switch (m_kind) {
        case AccessibleElements::sourceHeader:
            return m_view->sourceHeaderRect(at->x());
        case AccessibleElements::destinationHeader:
            return m_view->destinationHeaderRect(at->y());
        case AccessibleElements::crosspoint:
            break;
        }
        return m_view->cellRect(at->x(), at->y());
    }

    QPointer<CrosspointMatrixView> m_view;
    Kind m_kind;
    int m_source; // port indices, not positions; -1 for a header's other axis
    int m_destination;
};

// The matrix: its source headers, then its destination headers, then its crosspoints row by
// row (per-cell form) or the keyboard's crosspoint (drawn form).
class MatrixAccessible final : public QAccessibleWidget
{
public:
    // The widget is exposed with the Table role. Its children come from the view's
    // AccessibleElements.
    explicit MatrixAccessible(CrosspointMatrixView *view)
        : QAccessibleWidget(view, QAccessible::Table)
    { }

    CrosspointMatrixView *view() const { return static_cast<CrosspointMatrixView *>(widget()); }
    AccessibleElements &elements() const { return *view()->accessibleElements(); }

    bool isValid() const override
    {
        // Until the view has its AccessibleElements, the matrix offers no children and reports
        // itself invalid.
        return QAccessibleWidget::isValid() && view()->accessibleElements();
    }

    QString text(QAccessible::Text t) const override
    {
        if (isValid())
            view()->headerHeight(); // brings the name and hint up to date
        return QAccessibleWidget::text(t);
    }

    int childCount() const override
    {
        if (!isValid())
            return 0;
        const RouterController &controller = view()->controller();
        const qint64 sources = controller.visibleSources().size();
        const qint64 destinations = controller.visibleDestinations().size();
        // The three counts are summed in qint64 and only then narrowed to int.
        return int(sources + destinations + crosspointCount());
    }

    QAccessibleInterface *child(int index) const override
    {
        if (!isValid())
            return nullptr;
        const RouterController &controller = view()->controller();
        const QList<Port> &sources = controller.visibleSources();
        const QList<Port> &destinations = controller.visibleDestinations();
        if (index < 0 || index >= childCount())
            return nullptr;
        // With 3 sources and 2 destinations, indexes 0–2 are source headers and 3–4 are
        // destination headers. Index 9 is cell 4, which is source 4 % 3 = 1 and destination 4 / 3
        // = 1, so crosspoints go row by row.
        if (index < sources.size())
            return elements().element(AccessibleElements::sourceHeader, sources.at(index).index,
                                      -1);
        if (index < sources.size() + destinations.size())
            return elements().element(AccessibleElements::destinationHeader, -1,
                                      destinations.at(index - sources.size()).index);
        // In the drawn form, childCount() allows one crosspoint index only when keyboardCell() is
        // a crosspoint, so that index is the keyboard's.
        if (!view()->usesCells())
            return elements().at(*view()->keyboardCell());
        const qsizetype cell = index - sources.size() - destinations.size();
        return elements().element(AccessibleElements::crosspoint,
                                  sources.at(cell % sources.size()).index,
                                  destinations.at(cell / sources.size()).index);
    }

    // This reverses child(). In the same example, the crosspoint at row 1, column 1 gives 5 + 1 ×
    // 3 + 1 = 9.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!isValid())
            return -1;
        if (!elements().owns(child))
            return -1; // another matrix's
        const auto *element = static_cast<const ElementAccessible *>(child);
        const RouterController &controller = view()->controller();
        const qsizetype sources = controller.visibleSources().size();
        const qsizetype destinations = controller.visibleDestinations().size();
        const std::optional<int> column = controller.visibleSourceRow(element->source());
        const std::optional<int> row = controller.visibleDestinationRow(element->destination());
        switch (element->kind()) {
        case AccessibleElements::sourceHeader:
            return column ? *column : -1;
        case AccessibleElements::destinationHeader:
            return row ? int(sources + *row) : -1;
        case AccessibleElements::crosspoint:
            if (!column || !row || !element->isValid())
                return -1;
            // In the drawn form, the single crosspoint directly follows the headers.
            if (!view()->usesCells())
                return int(sources + destinations);
            return int(sources + destinations + *row * sources + *column);
        }
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (!isValid())
            return nullptr;
        CrosspointMatrixView *matrix = view();
        // Readers ask with global coordinates, so the point is mapped into the viewport. Points
        // outside the viewport have no element.
        const QPoint at = matrix->viewport()->mapFromGlobal(QPoint(x, y));
        if (!matrix->viewport()->rect().contains(at))
            return nullptr;
        // What a click there would take; the drawn form has only the keyboard's crosspoint.
        const std::optional<QPoint> position = matrix->positionAt(at);
        // Without a position there is nothing to return. (-1, -1) names neither a header nor a
        // crosspoint.
        if (!position || *position == QPoint(-1, -1))
            return nullptr;
        const bool crosspoint = position->x() >= 0 && position->y() >= 0;
        if (crosspoint && !matrix->usesCells() && matrix->keyboardCell() != *position)
            return nullptr;
        return elements().at(*position);
    }

    QAccessibleInterface *focusChild() const override
    {
        if (!isValid())
            return nullptr;
        const std::optional<QPoint> at = view()->keyboardCell();
        // There is no focus child while the view lacks focus or has no keyboard cell.
        return view()->hasFocus() && at ? elements().at(*at) : nullptr;
    }

private:
    qint64 crosspointCount() const
    {
        const RouterController &controller = view()->controller();
        if (view()->usesCells())
            return qint64(controller.visibleSources().size())
                * controller.visibleDestinations().size();
        const std::optional<QPoint> at = view()->keyboardCell();
        // In the drawn form, a keyboard cell on a header counts no crosspoint.
        return at && at->x() >= 0 && at->y() >= 0 ? 1 : 0;
    }
};

QAccessibleInterface *matrixAccessible(const QString &key, QObject *object)
{
    // Qt passes the class name as the key. Only widgets of that class get a MatrixAccessible;
    // anything else falls through to other factories.
    if (key == QLatin1String("CrosspointMatrixView") && object && object->isWidgetType())
        return new MatrixAccessible(static_cast<CrosspointMatrixView *>(object));
    return nullptr;
}

} // namespace

AccessibleElements::AccessibleElements(CrosspointMatrixView &view)
    : m_view(view)
{ }

AccessibleElements::~AccessibleElements()
{
    // Every registered element is unregistered and deleted with its owner.
    for (const QAccessible::Id id : std::as_const(m_ids))
        QAccessible::deleteAccessibleInterface(id);
}

quint64 AccessibleElements::key(Kind kind, int source, int destination)
{
    // The kind goes in the top bits, the source in the next 31 bits and the destination in the low
    // 31. A -1 masks to 0x7fffffff, so key(sourceHeader, 4, -1) is the kind's bits | 4 << 31 |
    // 0x7fffffff.
    return quint64(kind) << 62 | quint64(quint32(source) & 0x7fffffff) << 31
        | (quint32(destination) & 0x7fffffff);
}

QAccessibleInterface *AccessibleElements::element(Kind kind, int source, int destination)
{
    const quint64 k = key(kind, source, destination);
    // A known key returns the element already registered, so a reader keeps one stable interface
    // per header or crosspoint.
    if (const auto found = m_ids.constFind(k); found != m_ids.cend())
        return QAccessible::accessibleInterface(*found);
    if (m_ids.size() >= m_dropStaleAt) {
        // Only now and then, so that a reader walking every header of a large router does not
        // sweep them all again for each one.
        dropStaleElements();
        // Suppose a sweep leaves 3000 elements. The next sweep then waits until max(4096, 6000) =
        // 6000 elements exist.
        m_dropStaleAt = std::max<qsizetype>(4096, 2 * m_ids.size());
    }
    auto *created = new ElementAccessible(&m_view, kind, source, destination);
    created->told = created->said();
    m_ids.insert(k, QAccessible::registerAccessibleInterface(created));
    // Crosspoints are recorded under their destination, so rowChanged() reaches a row's cells
    // without scanning every id.
    if (kind == crosspoint)
        m_rowCells[destination].insert(source);
    return created;
}

QAccessibleInterface *AccessibleElements::at(QPoint position)
{
    const RouterController &controller = m_view.controller();
    const QList<Port> &sources = controller.visibleSources();
    const QList<Port> &destinations = controller.visibleDestinations();
    // Both coordinates in range give a crosspoint. A header needs -1 on its other axis, and
    // anything else returns null.
    const bool column = position.x() >= 0 && position.x() < sources.size();
    const bool row = position.y() >= 0 && position.y() < destinations.size();
    if (column && row)
        return element(crosspoint, sources.at(position.x()).index,
                       destinations.at(position.y()).index);
    if (column && position.y() == -1)
        return element(sourceHeader, sources.at(position.x()).index, -1);
    if (row && position.x() == -1)
        return element(destinationHeader, -1, destinations.at(position.y()).index);
    return nullptr;
}

bool AccessibleElements::owns(const QAccessibleInterface *iface) const
{
    // Any interface may be passed in, hence dynamic_cast. Even a matching key counts only if the
    // id registered under it maps back to this same pointer, so another matrix's element is not
    // claimed.
    const auto *element = dynamic_cast<const ElementAccessible *>(iface);
    if (!element)
        return false;
    const auto found
        = m_ids.constFind(key(element->kind(), element->source(), element->destination()));
    return found != m_ids.cend() && QAccessible::accessibleInterface(*found) == iface;
}

void AccessibleElements::markDirty(quint64 k)
{
    // Keys without an element are ignored, because nothing exists yet to update.
    if (!m_ids.contains(k))
        return;
    m_dirty.insert(k);
    // All marks made in one turn share a single zero-delay flush. The timer's context is the view,
    // so it is dropped together with the view.
    if (!std::exchange(m_flushQueued, true))
        QTimer::singleShot(0, &m_view, [this] { flush(); });
}

void AccessibleElements::rowChanged(int destination)
{
    // With no elements made yet, there is nothing to tell.
    if (m_ids.isEmpty())
        return;
    markDirty(key(destinationHeader, -1, destination));
    const auto cells = m_rowCells.constFind(destination);
    if (cells == m_rowCells.cend())
        return;
    for (const int source : *cells)
        markDirty(key(crosspoint, source, destination));
}

void AccessibleElements::sourceChanged(int source)
{
    if (!m_ids.isEmpty())
        markDirty(key(sourceHeader, source, -1));
}

void AccessibleElements::allChanged()
{
    if (m_ids.isEmpty())
        return;
    // Everything is marked by a flag rather than by copying every key now. flush() expands the
    // flag.
    m_allDirty = true;
    if (!std::exchange(m_flushQueued, true))
        QTimer::singleShot(0, &m_view, [this] { flush(); });
}

void AccessibleElements::focusMoved()
{
    // Told once the turn is over: after the matrix's own focus event, and once however many
    // moves the turn held. One element and one event a key press, reader or not.
    m_focusMoved = true;
    if (!std::exchange(m_flushQueued, true))
        QTimer::singleShot(0, &m_view, [this] { flush(); });
}

void AccessibleElements::flush()
{
    // The queued flag is cleared first, so changes made during the flush queue another one.
    m_flushQueued = false;
    // Full dirtiness sends every key; otherwise only the keys that markDirty() collected are sent.
    const QList<quint64> dirty = std::exchange(m_allDirty, false)
        ? m_ids.keys()
        : QList<quint64>(m_dirty.cbegin(), m_dirty.cend());
    m_dirty.clear();
    // While the list shows instead, the matrix keeps up without a word.
    const bool shown = m_view.isVisible();
    for (const quint64 k : dirty) {
        auto *element
            = static_cast<ElementAccessible *>(QAccessible::accessibleInterface(m_ids.value(k)));
        // Elements that have turned invalid are skipped here and left for dropStaleElements().
        if (element && element->isValid())
            element->told.update(element, element->said(), shown);
    }
    // A focus event is sent only if a move was recorded and the view still has focus; at() may
    // create the element it announces.
    if (std::exchange(m_focusMoved, false) && m_view.hasFocus()) {
        if (const std::optional<QPoint> position = m_view.keyboardCell()) {
            if (QAccessibleInterface *focused = at(*position)) {
                QAccessibleEvent event(focused, QAccessible::Focus);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
}

void AccessibleElements::dropStaleElements()
{
    // Valid elements stay. For each other element, its crosspoint entry leaves m_rowCells (an
    // emptied row set is erased), then the interface is deleted and its id removed.
    for (auto it = m_ids.begin(); it != m_ids.end();) {
        auto *element = static_cast<ElementAccessible *>(QAccessible::accessibleInterface(*it));
        if (element && element->isValid()) {
            ++it;
            continue;
        }
        if (element && element->kind() == crosspoint) {
            const auto cells = m_rowCells.find(element->destination());
            if (cells != m_rowCells.end() && cells->remove(element->source()) && cells->isEmpty())
                m_rowCells.erase(cells);
        }
        QAccessible::deleteAccessibleInterface(*it);
        it = m_ids.erase(it);
    }
}

void installAccessibility()
{
    // The static local runs its lambda once, so the factory is installed only once however often
    // this is called.
    static const bool installed = [] {
        QAccessible::installFactory(matrixAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace Crosspoint
