/*
 * Shows a RouterController's panels in a dialog where the user can open, create, duplicate,
 * reorder and delete them. PanelListModel reads the controller's list on every call and resets
 * when panelsChanged fires, PanelRowDelegate paints each row, and PanelList turns keys and
 * screen-reader actions into row callbacks. A stacked widget switches between the list page and an
 * empty page through syncEmptyState. Editing and deleting open window-modal child dialogs, and
 * m_editor and m_deleteAlert keep a second one from opening while one is tracked. Reorders,
 * duplicates and deletes go through the controller, and the StoreOutcome it returns is handed to
 * an alert helper.
 */
#include "Views/Panels/PanelManagerSheet.h"

#include "Controllers/RouterController.h"
#include "Platform/Gui/Symbols.h"
#include "Platform/Text.h"
#include "Theme/AccessibleRows.h"
#include "Theme/Alerts.h"
#include "Theme/Controls.h"
#include "Theme/KeyboardRing.h"
#include "Theme/SectionCard.h"
#include "Theme/SheetFit.h"
#include "Theme/Theme.h"
#include "Views/Panels/PanelEditor.h"
#include "Views/Panels/PanelSheetKit.h"

#include <QAccessibleActionInterface>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

using namespace PanelSheet;

namespace {

// Passed to SheetFit::apply as the sheet's size.
constexpr int managerWidth = 480;
constexpr int managerHeight = 520;
// Shared by the delegate's sizeHint and PanelList::rowsHeight, so the list's height matches the
// rows actually painted.
constexpr int panelRowHeight = 46;
// The only MIME type mimeData writes and dropMimeData reads; its payload is the dragged row
// numbers joined by commas.
const char rowsMimeType[] = "application/x-quorvel-panel-rows";

// Custom roles begin just past Qt::UserRole so they cannot collide with Qt's own roles; ActiveRole
// is CountsRole + 1.
enum PanelRole { CountsRole = Qt::UserRole + 1, ActiveRole };

// Symbol, name over "<a> in × <b> out", and the "Active" badge.
class PanelRowDelegate final : public QStyledItemDelegate
{
public:
    PanelRowDelegate(const QColor &tint, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_tint(tint)
    { }

    // Every row reports the same height whatever its text, which fits setUniformItemSizes in the
    // sheet's constructor.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return { 200, panelRowHeight };
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The separator is drawn only above rows after the first and starts 44 px in: 14 px inset
        // + 18 px symbol + 12 px gap, so it lines up with the name's left edge.
        if (index.row() > 0) {
            painter->setPen(QPen(Theme::separator(), 1));
            painter->drawLine(option.rect.left() + 44, option.rect.top(), option.rect.right() - 12,
                              option.rect.top());
        }
        paintHover(painter, option);
        // The keyboard's row: Return opens it.
        if ((option.state & QStyle::State_HasFocus) && KeyboardRing::shown(option.widget))
            Theme::paintFocusRing(*painter, QRectF(option.rect).adjusted(3, 0, -3, 0), 7);
        // Content area: 14 px in from the left, 12 px from the right.
        const QRect r = option.rect.adjusted(14, 0, -12, 0);
        // The device pixel ratio goes to Symbols::pixmap so the symbol renders at the screen's
        // density.
        const qreal dpr = painter->device()->devicePixelRatioF();

        constexpr int symbol = 18;
        // The symbol is centred vertically on the row and nudged 1 px down.
        painter->drawPixmap(
            QRect(r.left(), r.center().y() - symbol / 2 + 1, symbol, symbol),
            Symbols::pixmap(QStringLiteral("rectangle.grid.1x2"), symbol, m_tint, dpr));
        // Right edge of the text column; it moves left when the badge is drawn.
        int right = r.right();
        if (index.data(ActiveRole).toBool()) {
            const QFont badgeFont = Theme::font(Theme::TextStyle::caption, QFont::DemiBold);
            const QFontMetrics metrics(badgeFont);
            const QString text = QStringLiteral("Active");
            // The badge is the text's advance plus 8 px each side, and its height is the text
            // height plus 6; a corner radius of h/2 gives round ends. If "Active" measures 40 px,
            // the badge is 56 px wide and ends 1 px past r.right().
            const int w = metrics.horizontalAdvance(text) + 16;
            const int h = metrics.height() + 6;
            const QRectF badge(right - w + 1, r.center().y() - h / 2.0 + 0.5, w, h);
            QPainterPath capsule;
            capsule.addRoundedRect(badge, h / 2.0, h / 2.0);
            painter->fillPath(capsule, Theme::withAlpha(m_tint, 0.15));
            painter->setFont(badgeFont);
            painter->setPen(m_tint);
            painter->drawText(badge, Qt::AlignCenter, text);
            // The name and counts then stop 8 px before the badge, so long names never run under
            // it.
            right = int(badge.left()) - 8;
        }

        const int x = r.left() + symbol + 12;
        // Clamped so a badge wider than the free space leaves a zero-width text rect rather than a
        // negative one.
        const int width = std::max(0, right - x);
        const QFont nameFont = Theme::font(Theme::TextStyle::body, QFont::Medium);
        const QFont countsFont = Theme::font(Theme::TextStyle::caption);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics countsMetrics(countsFont);
        // Name and counts form one block with a 2 px gap; the block is centred on the row, 1 px
        // low.
        const int block = nameMetrics.height() + 2 + countsMetrics.height();
        const int top = r.center().y() - block / 2 + 1;
        painter->setFont(nameFont);
        painter->setPen(Theme::label());
        drawName(*painter, QRect(x, top, width, nameMetrics.height()), Qt::AlignLeft,
                 index.data().toString());
        painter->setFont(countsFont);
        painter->setPen(Theme::secondaryLabel());
        painter->drawText(QRect(x, top + nameMetrics.height() + 2, width, countsMetrics.height()),
                          Qt::AlignLeft, index.data(CountsRole).toString());
        // Matches the save at the top, so the font, pen and antialiasing set here do not leak into
        // later painting.
        painter->restore();
    }

private:
    QColor m_tint;
};

} // namespace

// The controller's panels as list rows; rows can be dragged, the list itself takes drops.
class PanelManagerSheet::PanelListModel final : public QAbstractListModel
{
public:
    PanelListModel(RouterController &controller, QObject *parent)
        : QAbstractListModel(parent)
        , m_controller(controller)
    {
        // data() reads the controller directly, so a full reset is enough whether panels were
        // added, removed or reordered.
        QObject::connect(&controller, &RouterController::panelsChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
        // The active panel drives every row's badge and accessible text, so all rows are marked
        // changed; an empty list is skipped because index(0)…index(-1) is no range.
        QObject::connect(&controller, &RouterController::activePanelIDChanged, this, [this] {
            if (rowCount() > 0)
                emit dataChanged(index(0), index(rowCount() - 1));
        });
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat list: only the invisible root has children.
        return parent.isValid() ? 0 : int(m_controller.panels().size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const QList<SubPanel> &panels = m_controller.panels();
        // Guards against an index older than the controller's current list.
        if (!index.isValid() || index.row() >= panels.size())
            return {};
        const SubPanel &panel = panels.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return panel.name;
        case CountsRole:
            // For a panel with 3 sources and 2 destinations this yields "3 in × 2 out".
            return Text::format(QStringLiteral("%1 in \u00d7 %2 out"), panel.sourceIndices.size(),
                                panel.destinationIndices.size());
        case Qt::AccessibleTextRole: {
            // What a screen reader hears: the spoken form of the name, the counts, then "Active"
            // for the active panel.
            QStringList parts { spokenName(panel.name), data(index, CountsRole).toString() };
            if (m_controller.activePanelID() == panel.id)
                parts.append(QStringLiteral("Active"));
            return parts.join(QStringLiteral(", "));
        }
        case ActiveRole:
            return m_controller.activePanelID() == panel.id;
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // The invalid index is the space between and after rows; only it accepts drops, so a drop
        // lands between rows, never onto one.
        if (!index.isValid())
            return Qt::ItemIsDropEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }

    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return { QString::fromLatin1(rowsMimeType) }; }

    // Rows are written as decimal text, so dragging rows 0 and 2 yields "0,2".
    QMimeData *mimeData(const QModelIndexList &indexes) const override
    {
        QStringList rows;
        for (const QModelIndex &index : indexes)
            rows.append(QString::number(index.row()));
        auto *data = new QMimeData;
        data->setData(QString::fromLatin1(rowsMimeType), rows.join(QLatin1Char(',')).toLatin1());
        return data;
    }

    // A drop reorders through the controller; no rows are inserted or removed here, so the
    // view's own move bookkeeping finds nothing to do.
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                      const QModelIndex &parent) override
    {
        // Only moves within the flat list are handled; a copy or a drop under a row is refused.
        if (action != Qt::MoveAction || parent.isValid())
            return false;
        // A set removes duplicate rows; parts that are not numbers or fall outside the list are
        // dropped.
        QSet<int> rows;
        for (const QByteArray &part : data->data(QString::fromLatin1(rowsMimeType)).split(',')) {
            bool ok = false;
            const int from = part.toInt(&ok);
            if (ok && from >= 0 && from < rowCount())
                rows.insert(from);
        }
        if (rows.isEmpty())
            return false;
        // A row of -1 (dropped below the last row) or past the end becomes rowCount(), an append.
        // The target is a slot among the current rows, the same convention move() uses.
        const StoreOutcome outcome
            = m_controller.movePanels(rows, row < 0 || row > rowCount() ? rowCount() : row);
        // The model's parent is the sheet (see the constructor), so alerts about the store outcome
        // are parented to it.
        Alerts::tellNotSaved(outcome, QStringLiteral("The panels were reordered"),
                             QStringLiteral("The panels weren't reordered"),
                             qobject_cast<QWidget *>(QObject::parent()));
        return true;
    }

private:
    // A reference: the controller must outlive this model.
    RouterController &m_controller;
};

// Delete (or Backspace) asks to delete the current row; Return or Space opens it. A screen
// reader may open a row, or its menu.
class PanelManagerSheet::PanelList final : public QListView, public AccessibleRows
{
public:
    // Set by the sheet; each gets the current row number. Either may be empty, and each call site
    // checks it first.
    std::function<void(int)> onDelete;
    std::function<void(int)> onOpen;

    PanelList()
    {
        // KeyboardRing::follow registers the view; the delegate asks KeyboardRing::shown before
        // drawing a focus ring.
        AccessibleRows::install();
        KeyboardRing::follow(this);
    }

    // Every row offers the same two actions: open it, or show its menu.
    QStringList rowActions(const QModelIndex &) const override
    {
        return { QAccessibleActionInterface::pressAction(),
                 QAccessibleActionInterface::showMenuAction() };
    }
    // The menu action emits the same signal a right-click does, at the row's centre in viewport
    // coordinates, so showContextMenu builds the same menu.
    void doRowAction(const QModelIndex &row, const QString &action) override
    {
        if (action == QAccessibleActionInterface::pressAction() && onOpen)
            onOpen(row.row());
        else if (action == QAccessibleActionInterface::showMenuAction())
            emit customContextMenuRequested(visualRect(row).center());
    }

    // Exactly as tall as its rows, however few: the scroll area's own minimum would leave
    // empty room under a single row. It shrinks to two rows and scrolls when the sheet is full.
    QSize sizeHint() const override
    {
        // With 3 rows and a 1 px frame this is 3 × 46 + 2 = 140 px.
        return { QListView::sizeHint().width(), rowsHeight(rowCount()) };
    }
    QSize minimumSizeHint() const override { return { 0, rowsHeight(std::min(rowCount(), 2)) }; }

    // Each row-count change re-runs updateGeometry so the layout asks for sizeHint again; a
    // panelsChanged reset reaches here as modelReset.
    void setModel(QAbstractItemModel *model) override
    {
        QListView::setModel(model);
        const auto remeasure = [this] {
            updateGeometry();
        };
        connect(model, &QAbstractItemModel::rowsInserted, this, remeasure);
        connect(model, &QAbstractItemModel::rowsRemoved, this, remeasure);
        connect(model, &QAbstractItemModel::modelReset, this, remeasure);
    }

protected:
    // Zero until a model is set.
    int rowCount() const { return model() ? model()->rowCount() : 0; }
    int rowsHeight(int rows) const { return rows * panelRowHeight + 2 * frameWidth(); }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Delete and Backspace are consumed whenever a row is current, even with no handler set,
        // so the base class never sees them.
        if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)
            && currentIndex().isValid()) {
            if (onDelete)
                onDelete(currentIndex().row());
            return;
        }
        // Accepted here, so the sheet's default "Done" never sees it.
        const bool open = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
            || event->key() == Qt::Key_Space;
        // The keypad modifier is ignored so keypad Enter opens too; with any other modifier the
        // key goes to the base class.
        if (open && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
            && currentIndex().isValid()) {
            if (onOpen)
                onOpen(currentIndex().row());
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }
};

// The model is created with this sheet as its parent, which dropMimeData relies on to parent its
// alerts.
PanelManagerSheet::PanelManagerSheet(RouterController &controller, QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_model(new PanelListModel(controller, this))
{
    setWindowTitle(QStringLiteral("Panels"));
    SheetFit::apply(this, { managerWidth, managerHeight });
    // The connection's tint colours the row symbols, the Active badge, the section button and the
    // empty-state button.
    const QColor tint = controller.connection().tint();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(20, 14, 20, 10);
    auto *title = plainLabel(QStringLiteral("Panels"));
    Theme::apply(title, Theme::TextStyle::title3, QFont::DemiBold);
    bar->addWidget(title);
    bar->addStretch();
    auto *toolbarNew
        = new QPushButton(Symbols::icon(QStringLiteral("plus")), QStringLiteral("New Panel"));
    toolbarNew->setObjectName(QStringLiteral("toolbarNewPanel"));
    // Not an auto-default, so Return leaves "Done" as the default button.
    toolbarNew->setAutoDefault(false);
    connect(toolbarNew, &QPushButton::clicked, this, &PanelManagerSheet::startNewPanel);
    bar->addWidget(toolbarNew);
    column->addLayout(bar);

    m_pages = new QStackedWidget;
    // Page 0 is the list and page 1 the empty state; syncEmptyState relies on this order.
    column->addWidget(m_pages, 1);

    // The list page: the rows, then the section with its own "New Panel…".
    auto *listPage = new QWidget;
    auto *listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(20, 4, 20, 16);
    listColumn->setSpacing(12);
    auto *rowsPanel = new SectionCard;
    auto *rowsLayout = new QVBoxLayout(rowsPanel);
    rowsLayout->setContentsMargins(0, 4, 0, 4);
    m_list = new PanelList;
    m_list->setObjectName(QStringLiteral("panelList"));
    m_list->setAccessibleName(QStringLiteral("Panels"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new PanelRowDelegate(tint, m_list));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Internal moves only; every drop ends in PanelListModel::dropMimeData.
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setDragEnabled(true);
    m_list->setDropIndicatorShown(true);
    // Mouse tracking delivers hover moves without a button held, for the row hover painting.
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(m_list);
    // The lambdas re-read the panel by row through panelAt, so a row that no longer exists does
    // nothing.
    m_list->onDelete = [this](int row) {
        if (const std::optional<SubPanel> panel = panelAt(row))
            confirmDelete(*panel);
    };
    m_list->onOpen = [this](int row) {
        if (const std::optional<SubPanel> panel = panelAt(row))
            edit(*panel);
    };
    // A single click opens the editor, through the same callback as Return.
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex &index) { m_list->onOpen(index.row()); });
    connect(m_list, &QWidget::customContextMenuRequested, this,
            &PanelManagerSheet::showContextMenu);
    rowsLayout->addWidget(m_list);
    // Stretch 0 here, with the stretch added after the section button, keeps the card at the
    // list's own height instead of filling the page.
    listColumn->addWidget(rowsPanel, 0);

    auto *sectionNew = new QPushButton(Symbols::icon(QStringLiteral("plus.circle.fill"), tint),
                                       QStringLiteral("New Panel\u2026"));
    sectionNew->setObjectName(QStringLiteral("listNewPanel"));
    sectionNew->setFlat(true);
    sectionNew->setAutoDefault(false);
    sectionNew->setCursor(Qt::PointingHandCursor);
    sectionNew->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 4px 8px; text-align: left; }"));
    setForeground(sectionNew, tint);
    connect(sectionNew, &QPushButton::clicked, this, &PanelManagerSheet::startNewPanel);
    listColumn->addWidget(sectionNew, 0, Qt::AlignLeft);
    listColumn->addStretch(1);
    m_pages->addWidget(listPage);

    // The empty state.
    auto *emptyPage = new QWidget;
    emptyPage->setObjectName(QStringLiteral("emptyState"));
    auto *emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->setContentsMargins(48, 0, 48, 40);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch();
    emptyColumn->addWidget(
        symbolLabel(QStringLiteral("rectangle.grid.1x2"), 40, Theme::secondaryLabel(), this), 0,
        Qt::AlignHCenter);
    emptyColumn->addSpacing(4);
    auto *emptyTitle = plainLabel(QStringLiteral("No Panels"));
    Theme::apply(emptyTitle, Theme::TextStyle::title3, QFont::DemiBold);
    emptyColumn->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto *emptyText = plainLabel(QStringLiteral(
        "A panel shows only the sources and destinations you choose \u2014 like a locked-down "
        "hardware panel for one operator."));
    emptyText->setWordWrap(true);
    emptyText->setAlignment(Qt::AlignHCenter);
    Theme::applySecondary(emptyText, Theme::TextStyle::callout);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addSpacing(8);
    auto *emptyNew = new QPushButton(QStringLiteral("New Panel"));
    emptyNew->setObjectName(QStringLiteral("emptyNewPanel"));
    emptyNew->setAutoDefault(false);
    emptyNew->setCursor(Qt::PointingHandCursor);
    emptyNew->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                       " border-radius: 6px; padding: 5px 16px; font-weight: 600; }"
                       "QPushButton:pressed { background: %2; }")
            .arg(tint.name(), tint.darker(120).name()));
    connect(emptyNew, &QPushButton::clicked, this, &PanelManagerSheet::startNewPanel);
    emptyColumn->addWidget(emptyNew, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();
    m_pages->addWidget(emptyPage);

    auto *done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("doneButton"));
    // Done is the default button; PanelList accepts Return itself, so opening a row from the
    // keyboard does not close the sheet.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    addSheetButtons(column, { done });

    // The model connected to panelsChanged earlier, in its constructor, so it resets before the
    // page is switched here.
    connect(&controller, &RouterController::panelsChanged, this,
            &PanelManagerSheet::syncEmptyState);
    // Picks the initial page before the sheet is shown.
    syncEmptyState();
}

PanelManagerSheet::~PanelManagerSheet() = default;

std::optional<SubPanel> PanelManagerSheet::panelAt(int row) const
{
    const QList<SubPanel> &panels = m_controller.panels();
    if (row < 0 || row >= panels.size())
        return std::nullopt;
    // Returns a copy, so later changes to the controller's list cannot invalidate it.
    return panels.at(row);
}

void PanelManagerSheet::syncEmptyState()
{
    m_pages->setCurrentIndex(m_controller.panels().isEmpty() ? 1 : 0);
}

void PanelManagerSheet::startNewPanel()
{
    // If the draft's id matches no existing panel, edit opens it as a new panel.
    edit(m_controller.newPanelDraft());
}

void PanelManagerSheet::edit(const SubPanel &panel)
{
    // While an editor or a delete alert is tracked, further requests are ignored.
    if (m_editor || m_deleteAlert)
        return;
    const QList<SubPanel> &panels = m_controller.panels();
    // A panel counts as new when no existing panel has its id.
    const bool isNew = std::none_of(panels.begin(), panels.end(),
                                    [&](const SubPanel &p) { return p.id == panel.id; });
    auto *editor = new PanelEditor(m_controller, panel, isNew, this);
    editor->setWindowModality(Qt::WindowModal);
    // The editor frees itself on close, and the finished handler below clears m_editor so edit()
    // runs again.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    connect(editor, &QDialog::finished, this, [this] { m_editor = nullptr; });
    // open() returns at once and shows the editor window-modal over this sheet.
    editor->open();
}

void PanelManagerSheet::confirmDelete(const SubPanel &panel)
{
    if (m_editor || m_deleteAlert)
        return;
    // The salvo count decides whether the message warns that saved salvos go too.
    const int salvos = m_controller.salvoCount(panel);
    const QString title = QStringLiteral("Delete \u201c%1\u201d?").arg(shownName(panel.name));
    const QString message = salvos > 0
        ? QStringLiteral("Routing is not affected. Also deletes %1 saved for this panel \u2014 "
                         "they cannot be recovered.")
              .arg(counted(salvos, QStringLiteral("salvo"), QStringLiteral("salvos")))
        : QStringLiteral("Routing is not affected \u2014 only this saved panel layout is removed.");

    QMessageBox *alert = Alerts::destructiveConfirmation(
        QStringLiteral("deletePanelAlert"), title, message, QStringLiteral("Delete"), this, this,
        [this, panel] {
            tellNotSaved(m_controller.deletePanel(panel), panel.name, QStringLiteral("deleted"),
                         this);
        });
    alert->setWindowTitle(title);
    // Tracked so edit and confirmDelete ignore requests while the alert is up.
    m_deleteAlert = alert;
    alert->open();
}

void PanelManagerSheet::move(int row, int toOffset)
{
    // toOffset is a slot among the current rows: moving row 1 up passes 0; moving it down passes
    // 3, the slot before old row 3, so it lands at index 2.
    Alerts::tellNotSaved(m_controller.movePanels({ row }, toOffset),
                         QStringLiteral("The panels were reordered"),
                         QStringLiteral("The panels weren't reordered"), this);
}

void PanelManagerSheet::showContextMenu(const QPoint &position)
{
    // Off any row, indexAt returns an invalid index, whose row -1 makes panelAt return nothing,
    // and no menu appears.
    const QModelIndex index = m_list->indexAt(position);
    const std::optional<SubPanel> found = panelAt(index.row());
    if (!index.isValid() || !found)
        return;
    // Copied so each action's lambda holds the panel as it was when the menu opened.
    const SubPanel panel = *found;
    const int row = index.row();
    const int count = int(m_controller.panels().size());

    // The menu frees itself once closed.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("panelContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(Symbols::icon(QStringLiteral("pencil")), QStringLiteral("Edit\u2026")),
            &QAction::triggered, this, [this, panel] { edit(panel); });
    connect(menu->addAction(Symbols::icon(QStringLiteral("plus.square.on.square")),
                            QStringLiteral("Duplicate")),
            &QAction::triggered, this, [this, panel] {
                tellNotSaved(m_controller.duplicatePanel(panel), panel.name,
                             QStringLiteral("duplicated"), this);
            });
    // Move Up is left out for the first row, and Move Down below for the last.
    if (row > 0) {
        connect(
            menu->addAction(Symbols::icon(QStringLiteral("arrow.up")), QStringLiteral("Move Up")),
            &QAction::triggered, this, [this, row] { move(row, row - 1); });
    }
    if (row < count - 1) {
        connect(menu->addAction(Symbols::icon(QStringLiteral("arrow.down")),
                                QStringLiteral("Move Down")),
                &QAction::triggered, this, [this, row] { move(row, row + 2); });
    }
    menu->addSeparator();
    connect(menu->addAction(Symbols::icon(QStringLiteral("trash"), Theme::red()),
                            QStringLiteral("Delete\u2026")),
            &QAction::triggered, this, [this, panel] { confirmDelete(panel); });
    // The position is in viewport coordinates, both from a right-click and from doRowAction, so it
    // is mapped from the viewport to global.
    menu->popup(m_list->viewport()->mapToGlobal(position));
}
