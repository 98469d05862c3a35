/*
 * Gives item views that also derive from AccessibleRows an accessibility tree: a list element for
 * the view, a row element for each model row in column 0 under the root index, and at most one
 * part element per row, present while rowPart() returns one. install() registers the factory once;
 * the factory builds a ListElement for such a view. Row and part elements are made only when a
 * reader asks, registered with Qt's cache, and kept by id in the list's hash keyed by row.
 * rowsChanged() gathers changed ranges, and on the next event-loop turn each cached row compares
 * what it last told with what it would say now.
 */
#include "Theme/AccessibleRows.h"

#include "Theme/AccessibleSaid.h"

#include <QAbstractItemView>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace {

// Whether the eye can see any of `inViewport`: not while the view or a parent of it is hidden,
// nor where the view's viewport or a scroll area around the view cuts it off.
bool seen(const QAbstractItemView *view, const QRect &inViewport)
{
    // visibleRegion() excludes what parents and scroll areas clip, so a row scrolled out of sight
    // does not intersect it and reads as offscreen.
    return view->isVisible() && view->viewport()->visibleRegion().intersects(inViewport);
}

// The extents of what the eye sees; none for what it does not.
QRect onScreen(const QAbstractItemView *view, const QRect &inViewport)
{
    // An empty rect, such as the visualRect of a row not laid out, or a hidden view gives a null
    // rect; mapToGlobal moves only the origin, so the size carries over.
    if (inViewport.isEmpty() || !view->isVisible())
        return {};
    return { view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size() };
}

// The row the keyboard is on is focused while the view itself has the keyboard; while an
// editor of the view has it, the editor is what is focused.
bool hasFocusWithin(const QAbstractItemView *view)
{
    // focusWidget() is null while no widget of the application has the keyboard.
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == view || view->isAncestorOf(focus));
}

// The interfaces below are owned by Qt's accessibility cache once registered; each holds the
// view by a guarded pointer and reads everything from it when asked.
class LeafElement : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // A leaf stands for a model row rather than a QObject; the cache reaches it only through its
    // id.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override { }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    // Only the action interface is exposed; every other kind of cast gives nullptr.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
            ? static_cast<QAccessibleActionInterface *>(this)
            : nullptr;
    }

protected:
    LeafElement(QAbstractItemView *view, const QModelIndex &index)
        : m_view(view)
        , m_index(index)
    { }

    // A persistent index turns invalid when its row is removed; the model comparison catches a
    // view that was given another model, where the old index can stay valid but belongs elsewhere.
    bool rowIsValid() const
    {
        return m_view && m_index.isValid() && m_index.model() == m_view->model();
    }
    AccessibleRows *rows() const { return dynamic_cast<AccessibleRows *>(m_view.data()); }

    // Becomes null when the view is destroyed, which is why every reader goes through rowIsValid()
    // first.
    QPointer<QAbstractItemView> m_view;
    QPersistentModelIndex m_index;
};

class PartElement final : public LeafElement
{
public:
    // The row deletes this part in its destructor, so m_row outlives the part.
    PartElement(QAbstractItemView *view, const QModelIndex &index, QAccessibleInterface *row)
        : LeafElement(view, index)
        , m_row(row)
    { }

    // The row can stay valid while its part goes away, once rowPart() returns nothing for it.
    bool isValid() const override { return rowIsValid() && part().has_value(); }
    QAccessibleInterface *parent() const override { return m_row; }
    int childCount() const override { return 0; }
    QAccessible::Role role() const override
    {
        const std::optional<AccessibleRows::Part> p = part();
        return p ? p->role : QAccessible::Button;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const std::optional<AccessibleRows::Part> p = part();
        if (!p) {
            state.invalid = true;
            return state;
        }
        // Only a check box reports checkable and checked; other roles leave both clear.
        if (p->role == QAccessible::CheckBox) {
            state.checkable = true;
            state.checked = p->checked;
        }
        state.invisible = !m_view->isVisible();
        state.offscreen = !seen(m_view, p->rect);
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        const std::optional<AccessibleRows::Part> p = part();
        return p && t == QAccessible::Name ? p->name : QString();
    }
    QRect rect() const override
    {
        const std::optional<AccessibleRows::Part> p = part();
        return p ? onScreen(m_view, p->rect) : QRect();
    }
    QStringList actionNames() const override
    {
        // Toggle is offered only for a check box; either name presses the part through
        // pressRowPart().
        if (role() == QAccessible::CheckBox)
            return { pressAction(), toggleAction() };
        return { pressAction() };
    }
    void doAction(const QString &name) override
    {
        if (isValid() && (name == pressAction() || name == toggleAction()))
            rows()->pressRowPart(m_index);
    }

private:
    // Asked afresh on every call, so role, name, rect and checked state always follow the model.
    std::optional<AccessibleRows::Part> part() const
    {
        if (!rowIsValid())
            return std::nullopt;
        return rows()->rowPart(m_index);
    }

    QAccessibleInterface *m_row;
};

class RowElement final : public LeafElement
{
public:
    RowElement(QAbstractItemView *view, const QModelIndex &index)
        : LeafElement(view, index)
    { }
    ~RowElement() override
    {
        if (m_part)
            QAccessible::deleteAccessibleInterface(m_part);
    }

    const QPersistentModelIndex &index() const { return m_index; }

    bool isValid() const override { return rowIsValid(); }
    QAccessibleInterface *parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    }
    // Zero or one child, depending on whether the row currently has a part.
    int childCount() const override { return isValid() && rows()->rowPart(m_index) ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        if (index != 0 || childCount() == 0)
            return nullptr;
        // Made on first request; m_part is mutable because child() is const, and the const_cast
        // only hands the part its parent.
        if (!m_part)
            m_part = QAccessible::registerAccessibleInterface(
                new PartElement(m_view, m_index, const_cast<RowElement *>(this)));
        return QAccessible::accessibleInterface(m_part);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Also requires a current part, so a part kept after rowPart() went empty is no longer a
        // child.
        return m_part && child == QAccessible::accessibleInterface(m_part) && childCount() ? 0 : -1;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        if (!isValid()) {
            QAccessible::State state;
            state.invalid = true;
            return state;
        }
        QAccessible::State state = rows()->rowState(m_index);
        state.focusable = m_view->focusPolicy() != Qt::NoFocus;
        // Focused only while the view itself has the keyboard; while an editor has it,
        // ListElement::focusChild answers with the editor instead.
        state.focused = m_view->hasFocus() && m_view->currentIndex() == m_index;
        state.invisible = !m_view->isVisible();
        state.offscreen = !seen(m_view, m_view->visualRect(m_index));
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name: {
            // Falls back to the display text when the model gives no accessible text.
            const QString name = m_index.data(Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? m_index.data(Qt::DisplayRole).toString() : name;
        }
        case QAccessible::Description:
            return m_index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }
    QRect rect() const override
    {
        return isValid() ? onScreen(m_view, m_view->visualRect(m_index)) : QRect();
    }
    QStringList actionNames() const override
    {
        return isValid() ? rows()->rowActions(m_index) : QStringList();
    }
    void doAction(const QString &name) override
    {
        if (isValid() && actionNames().contains(name))
            rows()->doRowAction(m_index, name);
    }

    // A snapshot of name, description, checked and selected, compared later against told.
    AccessibleSaid said() const
    {
        if (!isValid())
            return {};
        const QAccessible::State flags = rows()->rowState(m_index);
        return { text(QAccessible::Name), text(QAccessible::Description), bool(flags.checked),
                 bool(flags.selected) };
    }
    // What the reader was last told; filled in at creation, so a later flush reports only changes
    // since the row was first handed out.
    AccessibleSaid told;

private:
    // Zero means no part element has been made yet.
    mutable QAccessible::Id m_part = 0;
};

class ListElement final : public QAccessibleWidget
{
public:
    explicit ListElement(QAbstractItemView *view)
        : QAccessibleWidget(view, QAccessible::List)
    { }
    ~ListElement() override
    {
        // The list owns the row elements it registered; deleting a row also deletes its part.
        for (const QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }

    QAbstractItemView *view() const { return static_cast<QAbstractItemView *>(widget()); }

    // Only column 0 rows under the root index count as children.
    int childCount() const override
    {
        const QAbstractItemModel *model = view()->model();
        return model ? model->rowCount(view()->rootIndex()) : 0;
    }
    QAccessibleInterface *child(int row) const override
    {
        if (row < 0 || row >= childCount())
            return nullptr;
        const QModelIndex index = view()->model()->index(row, 0, view()->rootIndex());
        // A cached element counts only while its persistent index still equals this row's index.
        // After a row is inserted at 0, the element stored under key 3 follows its row to 4, so
        // asking for row 3 deletes it and builds a new one.
        if (const auto found = m_rows.constFind(row); found != m_rows.cend()) {
            auto *element = static_cast<RowElement *>(QAccessible::accessibleInterface(*found));
            if (element && element->index() == index)
                return element;
            QAccessible::deleteAccessibleInterface(*found);
            m_rows.remove(row);
        }
        // Past 1024 entries, stale ones are swept; valid ones stay, so the hash may still grow
        // beyond that.
        if (m_rows.size() > 1024)
            dropStale();
        auto *element = new RowElement(view(), index);
        element->told = element->said();
        m_rows.insert(row, QAccessible::registerAccessibleInterface(element));
        return element;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Qt may pass any interface, so the type is checked before the row is read.
        const auto *element = dynamic_cast<const RowElement *>(child);
        if (!element || !element->isValid())
            return -1;
        const int row = element->index().row();
        const auto found = m_rows.constFind(row);
        // Also requires that the element cached at that row is this very one, not an older element
        // for the same row number.
        return found != m_rows.cend() && QAccessible::accessibleInterface(*found) == child ? row
                                                                                           : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // x and y are global screen coordinates and are mapped into the viewport before the hit
        // test.
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const QModelIndex current = view()->currentIndex();
        if (current.isValid() && view()->hasFocus())
            return child(current.row());
        return hasFocusWithin(view())
            ? QAccessible::queryAccessibleInterface(QApplication::focusWidget())
            : nullptr;
    }

    // Rows first…last may read differently now; their elements tell it once the turn is over.
    void rowsChanged(int first, int last)
    {
        if (m_rows.isEmpty())
            return; // no reader was given a row: nothing to tell
        // Ranges merge into one span, so (2,4) followed by (7,9) becomes (2,9), which includes
        // rows 5 and 6.
        m_changed = m_changed
            ? std::pair(std::min(first, m_changed->first), std::max(last, m_changed->second))
            : std::pair(first, last);
        // Only the first change in a turn schedules a flush; later ones just widen the range.
        if (std::exchange(m_flushQueued, true))
            return;
        // The timer is bound to the view, so it is dropped if the view is destroyed; the list
        // element is looked up again when it fires rather than captured.
        QTimer::singleShot(0, view(), [view = view()] {
            if (auto *list
                = dynamic_cast<ListElement *>(QAccessible::queryAccessibleInterface(view)))
                list->flush();
        });
    }

private:
    void flush()
    {
        m_flushQueued = false;
        // With no range pending, (0,-1) matches no row.
        const auto [first, last]
            = std::exchange(m_changed, std::nullopt).value_or(std::pair(0, -1));
        // A hidden view keeps up without a word.
        const bool shown = view()->isVisible();
        for (const QAccessible::Id id : std::as_const(m_rows)) {
            auto *element = static_cast<RowElement *>(QAccessible::accessibleInterface(id));
            // Only cached rows in range are compared; rows no reader was given have nothing to
            // report.
            if (element && element->isValid() && element->index().row() >= first
                && element->index().row() <= last)
                element->told.update(element, element->said(), shown);
        }
    }

    // Rows that moved or went with a model reset.
    void dropStale() const
    {
        // Drops entries whose element is gone or invalid, or whose row no longer matches its key.
        for (auto it = m_rows.begin(); it != m_rows.end();) {
            auto *element = static_cast<RowElement *>(QAccessible::accessibleInterface(*it));
            if (element && element->isValid() && element->index().row() == it.key()) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(*it);
            it = m_rows.erase(it);
        }
    }

    // Mutable because the const child() fills and prunes the cache.
    mutable QHash<int, QAccessible::Id> m_rows;
    std::optional<std::pair<int, int>> m_changed;
    bool m_flushQueued = false;
};

// The class name is ignored; other objects get nullptr, so Qt looks for their interface elsewhere.
QAccessibleInterface *rowsAccessible(const QString &, QObject *object)
{
    auto *view = qobject_cast<QAbstractItemView *>(object);
    if (view && dynamic_cast<AccessibleRows *>(view))
        return new ListElement(view);
    return nullptr;
}

} // namespace

void AccessibleRows::rowsChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    // A cross cast: an AccessibleRows that is not an item view does nothing.
    auto *view = dynamic_cast<QAbstractItemView *>(this);
    if (!view || !topLeft.isValid() || !bottomRight.isValid())
        return;
    // queryAccessibleInterface may create the list element here, but a new one has no cached rows
    // and returns at once.
    if (auto *list = dynamic_cast<ListElement *>(QAccessible::queryAccessibleInterface(view)))
        list->rowsChanged(topLeft.row(), bottomRight.row());
}

void AccessibleRows::install()
{
    // The static initialiser runs once per process, so repeated calls register the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(rowsAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}
