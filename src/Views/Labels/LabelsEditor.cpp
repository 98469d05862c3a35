/*
 * Provides a sheet dialog for renaming a router's source and destination ports. Each side has a
 * LabelRowsModel of editable rows, a LabelRowDelegate and a LabelRowsView. The view is as tall as
 * all its rows, so the one outer scroll area does all the scrolling. Typed names stay in the
 * models until Done, when applyAll gathers the changed rows into one rename through the
 * controller. Import, export and reset act on the controller's label store right away.
 * reloadBuffers then rebuilds both sides from the controller state and keeps the typed edits that
 * still apply. Each outcome shows in a banner, coloured and sized by setBanner.
 */
#include "Views/Labels/LabelsEditor.h"

#include "Controllers/RouterController.h"
#include "Model/LabelStore.h"
#include "Platform/Gui/Symbols.h"
#include "Platform/Text.h"
#include "Theme/AccessibleRows.h"
#include "Theme/Controls.h"
#include "Theme/SectionCard.h"
#include "Theme/SheetFit.h"
#include "Theme/Theme.h"
#include "Views/Labels/LabelRowDelegate.h"
#include "Views/Labels/LabelsFormKit.h"
#include "Views/Labels/PasteLabelsSheet.h"

#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

// Imported labels are bounded like names from a router.
static_assert(LabelImport::maxLabelLength == maxRouterNameLength);

using namespace LabelsFormKit;
using namespace Qt::StringLiterals;

namespace {

// The sheet's default size, handed to SheetFit::apply in the constructor.
constexpr int editorWidth = 560;
constexpr int editorHeight = 660;

// A reason as a sentence of its own: the platform's texts come without a full stop.
QString sentence(const QString &reason)
{
    // Trims first, and returns an empty reason as empty, so a missing reason never becomes a lone
    // full stop. For example, "Permission denied " becomes "Permission denied.".
    const QString text = reason.trimmed();
    if (text.isEmpty() || text.endsWith(u'.') || text.endsWith(u'!') || text.endsWith(u'?'))
        return text;
    return text + u'.';
}

QString plural(qsizetype count, const QString &noun)
{
    // Adds "s" for any count other than 1, so 0 gives "0 names" and 1 gives "1 name".
    return Text::format(QStringLiteral("%1 %2%3"), count, noun, count == 1 ? QString() : u"s"_s);
}

// "Imported N names from <from>", and what the import left out or cut, with where; empty
// `left` when it took everything.
QString importedText(qsizetype count, const LabelImport::Notes &notes, const QString &from,
                     QStringList &left)
{
    // Each nonzero note adds one clause to left, in this order. The banner joins them with
    // semicolons after "but".
    if (notes.skipped > 0)
        left.append(Text::format(QStringLiteral("skipped %1 beyond port %2"), notes.skipped,
                                 LabelImport::maxPortNumber));
    if (notes.cutLabels > 0)
        left.append(Text::format(QStringLiteral("cut %1 to %2 characters"),
                                 plural(notes.cutLabels, u"name"_s), LabelImport::maxLabelLength));
    // A single cut line is named by number. Several cut lines give their count and the first of
    // them.
    if (notes.cutLines == 1)
        left.append(Text::format(QStringLiteral("read line %1 only to its first %2 characters"),
                                 notes.firstCutLine, LabelImport::maxLineLength));
    else if (notes.cutLines > 1)
        left.append(Text::format(QStringLiteral("read %1 lines, the first line %2, only to their "
                                                "first %3 characters"),
                                 notes.cutLines, notes.firstCutLine, LabelImport::maxLineLength));
    // Rows given that brought fewer names in than rows say so, and why.
    if (notes.emptyRows > 0)
        left.append(Text::format(QStringLiteral("%1 gave no name, as %2 name cells were empty"),
                                 plural(notes.emptyRows, u"row"_s),
                                 notes.emptyRows == 1 ? u"its"_s : u"their"_s));
    if (notes.unnumberedRows > 0)
        left.append(Text::format(QStringLiteral("%1 gave no name, as %2 below 1"),
                                 plural(notes.unnumberedRows, u"row"_s),
                                 notes.unnumberedRows == 1 ? u"its number was"_s
                                                           : u"their numbers were"_s));
    if (notes.replaced > 0)
        left.append(Text::format(QStringLiteral("%1 gave way to a later row naming the same port"),
                                 plural(notes.replaced, u"name"_s)));
    // brokenAt is set only when reading stopped partway. Its reason goes through sentence so the
    // clause ends with a full stop.
    if (notes.brokenAt)
        left.append(QStringLiteral("nothing after line %1, column %2 was read: %3")
                        .arg(QString::number(notes.brokenAt->line),
                             QString::number(notes.brokenAt->column),
                             sentence(notes.brokenAt->reason)));
    // For example, 12 names from a.csv with 2 rows past the last port give "Imported 12 names from
    // a.csv, but skipped 2 beyond port" followed by LabelImport::maxPortNumber.
    QString text = QStringLiteral("Imported %1 from %2").arg(plural(count, u"name"_s), from);
    if (!left.isEmpty())
        text += QStringLiteral(", but ") + left.join(QStringLiteral("; "));
    // The caller also reads left, to decide whether the banner reports a partial import.
    return text;
}

// A side's rows: sized to all of them inside the sheet's scroll area, so it never scrolls by
// itself and paints only the rows the scroll area shows. Clicking a name edits it at once;
// Tab past the last row (or Shift+Tab before the first) moves on to the next field. Screen
// readers get each row with its port number, and Revert as an action of a changed row.
class LabelRowsView final : public QTableView, public AccessibleRows
{
public:
    explicit LabelRowsView(QWidget *parent = nullptr)
        : QTableView(parent)
    {
        AccessibleRows::install();
        setFrameShape(QFrame::NoFrame);
        // No scroll bars: fitRows makes the view as tall as its rows, and the sheet's scroll area
        // moves it.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        horizontalHeader()->hide();
        horizontalHeader()->setStretchLastSection(true);
        verticalHeader()->hide();
        // A fixed section size makes every row exactly defaultSectionSize tall, which fitRows
        // depends on.
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // A minimum of 1 keeps a small delegate row height from being raised to the style's
        // minimum section size.
        verticalHeader()->setMinimumSectionSize(1);
        setShowGrid(false);
        setSelectionMode(QAbstractItemView::NoSelection);
        // A change of current row opens that row's field at once, and typing on a row starts
        // editing it too.
        setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::EditKeyPressed
                        | QAbstractItemView::AnyKeyPressed);
        // Tab does not step between cells. Tab in a name field reaches closeEditor as EditNextItem
        // or EditPreviousItem instead.
        setTabKeyNavigation(false);
        // The view never scrolls itself. The connection in buildSide makes the outer scroll area
        // follow the current row.
        setAutoScroll(false);
        // Moves arrive without a pressed button, for the I-beam cursor and the revert button's
        // hover look.
        setMouseTracking(true);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        // The fixed vertical policy lets the layout keep the height that fitRows sets.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setRowHeight(int height)
    {
        verticalHeader()->setDefaultSectionSize(height);
        fitRows();
    }

    // The whole list's height; called whenever the row count changes.
    void fitRows()
    {
        const int rows = model() ? model()->rowCount() : 0;
        // For example, 16 rows at 34 points give 544. With no model the height is 0.
        setFixedHeight(rows * verticalHeader()->defaultSectionSize());
    }

    static inline const QString revertAction = QStringLiteral("Revert");

    QStringList rowActions(const QModelIndex &row) const override
    {
        // Only a changed row offers Revert alongside press.
        if (row.data(LabelRowsModel::changedRole).toBool())
            return { QAccessibleActionInterface::pressAction(), revertAction };
        return { QAccessibleActionInterface::pressAction() };
    }

    void doRowAction(const QModelIndex &row, const QString &action) override
    {
        if (action == revertAction) {
            // The static_cast relies on buildSide having set a LabelRowsModel as this view's
            // model.
            static_cast<LabelRowsModel *>(model())->revert(row.row());
        } else if (action == QAccessibleActionInterface::pressAction()) {
            // Press focuses the list and opens the row. If the row is already current,
            // setCurrentIndex would change nothing, so it is edited directly. Otherwise the
            // CurrentChanged trigger opens it.
            setFocus(Qt::OtherFocusReason);
            if (row == currentIndex())
                edit(row);
            else
                setCurrentIndex(row);
        }
    }

    QAccessible::State rowState(const QModelIndex &) const override
    {
        QAccessible::State state;
        // Every row is reported as editable, as each holds a name field.
        state.editable = true;
        return state;
    }

protected:
    // A table would announce the focus by cell, counting its hidden headers; a screen reader
    // knows these rows by row alone.
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override
    {
        // Announces only while a screen reader is active, the index is valid and the list has the
        // focus. The child is the row number alone.
        if (QAccessible::isActive() && current.isValid() && hasFocus()) {
            QAccessibleEvent event(this, QAccessible::Focus);
            event.setChild(current.row());
            QAccessible::updateAccessibility(&event);
        }
        // Calls QAbstractItemView's version directly, passing over QTableView's cell-based focus
        // announcement.
        QAbstractItemView::currentChanged(current, previous);
    }

    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        // m_leaving is set in the Tab branch below. The old field's close comes back in here while
        // the next one opens, and NoHint keeps that close from moving on again.
        if (editor == m_leaving) { // losing the keys to the next field closes it
            m_leaving = nullptr;
            QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
            return;
        }
        const int row = currentIndex().row();
        // pastEnd means Tab on the last row and beforeStart means Shift+Tab on the first. With 8
        // rows, Tab on row 7 is pastEnd.
        const bool pastEnd
            = hint == QAbstractItemDelegate::EditNextItem && row == model()->rowCount() - 1;
        const bool beforeStart = hint == QAbstractItemDelegate::EditPreviousItem && row == 0;
        const bool moves = hint == QAbstractItemDelegate::EditNextItem
            || hint == QAbstractItemDelegate::EditPreviousItem;
        // Moves from field to field only when the closing field still holds the focus.
        if (moves && !pastEnd && !beforeStart && editor->hasFocus()) {
            // Tab from name to name: the keyboard goes straight from this field to the next.
            // Handed back to the list in between, as the view does, it was told to a screen
            // reader four times: as this field leaving, the list, its row and the new field.
            const QModelIndex next
                = model()->index(row + (hint == QAbstractItemDelegate::EditNextItem ? 1 : -1), 0);
            setState(NoState); // so that the next field opens while this one has the keys
            m_leaving = editor;
            // AllEditTriggers opens the next field whatever the view's edit triggers are. No event
            // is passed.
            edit(next, AllEditTriggers, nullptr);
            // If m_leaving is still set, opening the next field did not close this one, so it is
            // closed here. In both cases m_leaving ends up cleared.
            if (std::exchange(m_leaving, nullptr))
                QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
            setState(EditingState);
            // Moves the current row to the new field without touching the selection. The
            // currentChanged signal also lets the scroll area follow through buildSide's
            // connection.
            selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
            return;
        }
        // Any other hint inside the list goes to the table unchanged.
        if (!pastEnd && !beforeStart) {
            QTableView::closeEditor(editor, hint);
            return;
        }
        // At either end the field closes, and the focus moves on to the sheet's next widget for
        // Tab or its previous one for Shift+Tab.
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        QWidget::focusNextPrevChild(pastEnd);
    }

    // Tab into the list edits its first name, Shift+Tab its last.
    void focusInEvent(QFocusEvent *event) override
    {
        const int rows = model() ? model()->rowCount() : 0;
        const bool tabbed
            = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        // Skipped while a field is already open, so that focus coming back from the list's own
        // field does not restart editing.
        if (tabbed && rows > 0 && state() != EditingState) {
            const QModelIndex target
                = model()->index(event->reason() == Qt::TabFocusReason ? 0 : rows - 1, 0);
            if (target == currentIndex())
                edit(target);
            else
                setCurrentIndex(target);
        }
        QTableView::focusInEvent(event);
    }

    // Return in a name field is "Done", as in any other field of the sheet.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // The ignored key passes up to the dialog, where Done is the default button.
            event->ignore();
            return;
        }
        // The revert key reverts the current row. It is not passed on to the table.
        if (event->keyCombination() == LabelRowsModel::revertKey && currentIndex().isValid()) {
            static_cast<LabelRowsModel *>(model())->revert(currentIndex().row());
            return;
        }
        QTableView::keyPressEvent(event);
    }

    // The revert button of a changed row: a press and a release on it put the original back.
    QModelIndex revertAt(const QPoint &pos) const
    {
        const QModelIndex index = indexAt(pos);
        // A hit needs a changed row and a point inside the delegate's revert rectangle for that
        // row.
        if (!index.isValid() || !index.data(LabelRowsModel::changedRole).toBool()
            || !LabelRowDelegate::revertRect(visualRect(index)).contains(pos))
            return {};
        return index;
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint pos = event->position().toPoint();
        if (event->button() == Qt::LeftButton) {
            m_pressedRevert = revertAt(pos);
            // A press on a revert button is swallowed. The table never sees it, so the current row
            // does not change.
            if (m_pressedRevert.isValid())
                return;
        }
        const QModelIndex before = currentIndex();
        QTableView::mousePressEvent(event);
        const QModelIndex index = indexAt(pos);
        // A second click on the current row's name opens its field. The first click opened it
        // through the CurrentChanged trigger.
        if (event->button() == Qt::LeftButton && index.isValid() && index == before
            && state() != EditingState
            && LabelRowDelegate::nameRect(visualRect(index)).contains(pos))
            edit(index);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (m_pressedRevert.isValid()) {
            const QModelIndex pressed = m_pressedRevert;
            // Cleared before the check, so every release ends the press, even one off the button.
            m_pressedRevert = QPersistentModelIndex();
            // Reverts only when the release lands on the same row's revert button, as with a push
            // button.
            if (event->button() == Qt::LeftButton
                && revertAt(event->position().toPoint()) == pressed)
                static_cast<LabelRowsModel *>(model())->revert(pressed.row());
            return;
        }
        QTableView::mouseReleaseEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        // A double click on a revert button does nothing, so it cannot start an edit.
        if (!revertAt(event->position().toPoint()).isValid())
            QTableView::mouseDoubleClickEvent(event);
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        QTableView::mouseMoveEvent(event);
        const QPoint pos = event->position().toPoint();
        const QModelIndex index = indexAt(pos);
        const QRect row = visualRect(index);
        viewport()->setCursor(index.isValid() && LabelRowDelegate::nameRect(row).contains(pos)
                                  ? Qt::IBeamCursor
                                  : Qt::ArrowCursor);
        // The revert button's hover look belongs to a part of the row.
        const bool overRevert = index.isValid() && LabelRowDelegate::revertRect(row).contains(pos);
        // Repaints the old and new hovered rows when the row or the over-revert state changes. The
        // delegate reads the cursor position when it paints.
        if (overRevert != m_overRevert || index != m_hovered) {
            viewport()->update(visualRect(m_hovered));
            viewport()->update(row);
            m_overRevert = overRevert;
            m_hovered = index;
        }
    }

    void leaveEvent(QEvent *event) override
    {
        QTableView::leaveEvent(event);
        // Clears the hover look of the last hovered row when the pointer leaves.
        viewport()->update(visualRect(m_hovered));
        m_hovered = QPersistentModelIndex();
        m_overRevert = false;
    }

    // The sheet's scroll area scrolls, not the list.
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }

private:
    // The last row painted as hovered. Being persistent, it follows the row through model changes.
    QPersistentModelIndex m_hovered;
    // The row where a left press landed on the revert button. It is invalid otherwise.
    QPersistentModelIndex m_pressedRevert;
    QWidget *m_leaving = nullptr; // the field Tab leaves, while the next one opens
    bool m_overRevert = false;
};

} // namespace

LabelsEditor::LabelsEditor(RouterController &controller, Options options, QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_options(std::move(options))
{
    setWindowTitle(QStringLiteral("Edit Labels"));
    SheetFit::apply(this, { editorWidth, editorHeight });
    QPalette pal = palette();
    // Focus and selection highlights take the connection's tint.
    pal.setColor(QPalette::Highlight, m_controller.connection().tint());
    setPalette(pal);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(20, 12, 14, 10);
    auto *heading = plainLabel(windowTitle());
    Theme::apply(heading, Theme::TextStyle::headline, QFont::DemiBold);
    top->addWidget(heading);
    top->addStretch();
    // The header menu offers the same five actions as the Import / Export section.
    top->addWidget(buildImportExportMenu());
    root->addLayout(top);
    root->addWidget(hairline());

    m_form = new QWidget;
    m_form->setObjectName(QStringLiteral("labelsForm"));
    auto *sections = new QVBoxLayout(m_form);
    sections->setContentsMargins(20, 16, 20, 20);
    sections->setSpacing(18);
    sections->addWidget(buildImportExportSection());
    sections->addWidget(buildBanner());
    // Each side is built from the controller's current ports.
    sections->addWidget(buildSide(m_sources, m_controller.state().sources,
                                  QStringLiteral("Sources"),
                                  QStringLiteral("arrow.right.circle.fill")));
    sections->addWidget(buildSide(m_dests, m_controller.state().destinations,
                                  QStringLiteral("Destinations"),
                                  QStringLiteral("arrow.down.right.circle.fill")));
    sections->addStretch();

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("labelsScroll"));
    m_scroll->setFocusPolicy(Qt::NoFocus); // the fields take the focus; the form follows it
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The form takes the scroll area's width and only the vertical direction scrolls.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_form);
    root->addWidget(m_scroll, 1);

    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("doneButton"));
    // applyAll closes the sheet only when nothing is left to report.
    connect(done, &QPushButton::clicked, this, &LabelsEditor::applyAll);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    // As the default button, Done takes the Return that the name fields and the row list ignore.
    // Cancel is not auto-default, so focusing it does not take Return away.
    done->setDefault(true);
    addSheetButtons(root, { cancel, done });
}

QWidget *LabelsEditor::buildImportExportSection()
{
    const QColor tint = m_controller.connection().tint();
    struct Action
    {
        QString title;
        QString symbol;
        QString name;
        QColor color;
        void (LabelsEditor::*run)();
    };
    // These are the same five actions in the same order as the menu, with Reset in red.
    const QList<Action> actions {
        { QStringLiteral("Paste from Spreadsheet…"), QStringLiteral("doc.on.clipboard"),
          QStringLiteral("pasteButton"), tint, &LabelsEditor::showPasteSheet },
        { QStringLiteral("Import File…"), QStringLiteral("square.and.arrow.down"),
          QStringLiteral("importButton"), tint, &LabelsEditor::chooseImportFile },
        { QStringLiteral("Copy as XML"), QStringLiteral("doc.text"),
          QStringLiteral("copyXmlButton"), tint, &LabelsEditor::copyAsXml },
        { QStringLiteral("Copy as Spreadsheet"), QStringLiteral("tablecells"),
          QStringLiteral("copyTsvButton"), tint, &LabelsEditor::copyAsSpreadsheet },
        { QStringLiteral("Reset to Device Names"), QStringLiteral("arrow.uturn.backward"),
          QStringLiteral("resetButton"), Theme::red(), &LabelsEditor::resetToDeviceNames },
    };
    auto *block = new QWidget;
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto *title = sectionTitle(QStringLiteral("Import / Export"));
    title->setContentsMargins(rowInset, 0, rowInset, 0);
    layout->addWidget(title);
    auto *panel = new SectionCard;
    auto *rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 2, 0, 2);
    rows->setSpacing(0);
    for (const Action &action : actions) {
        // Puts a one-point separator between buttons, never before the first.
        if (rows->count() > 0) {
            auto *line = new EditRow(true);
            line->setFixedHeight(1);
            rows->addWidget(line);
        }
        auto *button = new FormButton(action.title, action.symbol, action.color);
        button->setObjectName(action.name);
        connect(button, &QAbstractButton::clicked, this, action.run);
        rows->addWidget(button);
    }
    layout->addWidget(panel);
    return block;
}

QToolButton *LabelsEditor::buildImportExportMenu()
{
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("importExportMenuButton"));
    button->setText(QStringLiteral("Import / Export"));
    button->setIcon(Symbols::icon(QStringLiteral("square.and.arrow.up.on.square")));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);

    auto *menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("importExportMenu"));
    const auto add = [this, menu](const QString &title, const QString &symbol,
                                  void (LabelsEditor::*run)(), const QColor &color = {}) {
        QAction *action = menu->addAction(Symbols::icon(symbol, color), title);
        connect(action, &QAction::triggered, this, run);
    };
    add(QStringLiteral("Paste from Spreadsheet…"), QStringLiteral("doc.on.clipboard"),
        &LabelsEditor::showPasteSheet);
    add(QStringLiteral("Import File…"), QStringLiteral("square.and.arrow.down"),
        &LabelsEditor::chooseImportFile);
    menu->addSeparator();
    add(QStringLiteral("Copy as XML"), QStringLiteral("doc.text"), &LabelsEditor::copyAsXml);
    add(QStringLiteral("Copy as Spreadsheet"), QStringLiteral("tablecells"),
        &LabelsEditor::copyAsSpreadsheet);
    menu->addSeparator();
    add(QStringLiteral("Reset to Device Names"), QStringLiteral("arrow.uturn.backward"),
        &LabelsEditor::resetToDeviceNames, Theme::red());
    button->setMenu(menu);
    return button;
}

QWidget *LabelsEditor::buildBanner()
{
    m_banner = new SectionCard;
    m_banner->setObjectName(QStringLiteral("banner"));
    auto *layout = new QHBoxLayout(m_banner);
    layout->setContentsMargins(rowInset, 9, rowInset, 9);
    layout->setSpacing(8);
    // The banner symbol is 1.25 times the callout point size, rounded.
    const int size = qRound(Theme::pointSize(Theme::TextStyle::callout) * 1.25);
    m_bannerSymbol = symbolLabel(QStringLiteral("checkmark.circle.fill"), size, Theme::green());
    m_bannerSymbol->setObjectName(QStringLiteral("bannerSymbol"));
    layout->addWidget(m_bannerSymbol, 0, Qt::AlignTop);
    // A file's name in it can be one long word.
    m_bannerText = new WrappingLabel;
    m_bannerText->setObjectName(QStringLiteral("bannerText"));
    Theme::apply(m_bannerText, Theme::TextStyle::callout);
    setForeground(m_bannerText, Theme::green());
    layout->addWidget(m_bannerText, 1);
    // Hidden until the first setBanner call.
    m_banner->hide();
    return m_banner;
}

QWidget *LabelsEditor::buildSide(Side &side, const QList<Port> &ports, const QString &title,
                                 const QString &symbol)
{
    auto *block = new QWidget;
    block->setObjectName(title.toLower() + QStringLiteral("Section"));
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(rowInset, 0, rowInset, 0);
    header->setSpacing(6);
    header->addWidget(symbolLabel(symbol, 13, Theme::secondaryLabel()));
    header->addWidget(sectionTitle(title));
    header->addStretch();
    side.count = plainLabel();
    side.count->setObjectName(title.toLower() + QStringLiteral("Count"));
    side.count->setFont(Theme::monospacedDigits(Theme::font(Theme::TextStyle::caption)));
    setForeground(side.count, Theme::secondaryLabel());
    header->addWidget(side.count);
    layout->addLayout(header);

    side.panel = new SectionCard;
    auto *panelLayout = new QVBoxLayout(side.panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    // The model and delegate are parented to the editor, one of each per side.
    side.model = new LabelRowsModel(LabelRowsModel::rowsFor(ports), this);
    side.delegate = new LabelRowDelegate(this);
    auto *view = new LabelRowsView;
    view->setObjectName(title.toLower() + QStringLiteral("List"));
    view->setAccessibleName(title);
    view->setItemDelegate(side.delegate);
    view->setModel(side.model);
    // The row height comes from the delegate, so the painted rows and fitRows agree.
    view->setRowHeight(side.delegate->rowHeight());
    side.view = view;
    panelLayout->addWidget(view);
    layout->addWidget(side.panel);

    // Keyboard moves through the rows inside the sheet's scroll area, so follow them there.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, view](const QModelIndex &current) {
                if (!current.isValid())
                    return;
                const QRect row = view->visualRect(current);
                const QPoint centre = view->viewport()->mapTo(m_form, row.center());
                // Maps the row's centre into form coordinates, with a vertical margin of one row
                // height, so the whole row comes into view.
                m_scroll->ensureVisible(centre.x(), centre.y(), 0, row.height());
            });
    // Sets the first height and count, and hides the panel for a side without ports.
    syncSide(side);
    return block;
}

void LabelsEditor::syncSide(Side &side)
{
    // The static_cast relies on buildSide always storing a LabelRowsView.
    static_cast<LabelRowsView *>(side.view)->fitRows();
    side.count->setText(QString::number(side.model->rowCount()));
    // An empty side hides its panel but still shows a count of 0.
    side.panel->setVisible(side.model->rowCount() > 0);
}

void LabelsEditor::showPasteSheet()
{
    auto *sheet = new PasteLabelsSheet(
        [editor = QPointer(this)](const ParsedLabels &labels, const LabelImport::Notes &notes) {
            if (editor)
                editor->mergeImported(labels, notes, QStringLiteral("spreadsheet"));
        },
        this);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once. The sheet is window-modal and deletes itself when closed.
    sheet->open();
}

void LabelsEditor::chooseImportFile()
{
    // A chooseFile hook in the options replaces the dialog. An empty path means nothing was
    // chosen, and nothing happens.
    if (m_options.chooseFile) {
        const QString path = m_options.chooseFile();
        if (!path.isEmpty())
            importFile(path);
        return;
    }
    auto *dialog = new QFileDialog(this);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters({ QStringLiteral("Label files (*.xml *.txt *.csv *.tsv)"),
                             QStringLiteral("All files (*)") });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // importFile runs only when a file is accepted. Cancelling leaves everything as it was.
    connect(dialog, &QFileDialog::fileSelected, this, &LabelsEditor::importFile);
    dialog->open();
}

void LabelsEditor::importFile(const QString &path)
{
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    // Each failure shows in red as "Couldn't read <name>." followed by the reason as its own
    // sentence.
    const auto refuse = [&](const QString &reason) {
        setBanner(
            QStringLiteral("Couldn't read %1. %2").arg(Text::isolated(fileName), sentence(reason)),
            true);
    };
    const auto file = LabelImport::openFile(path);
    if (!file) {
        refuse(file.error());
        return;
    }
    // Read a piece at a time. An XML document that breaks off still gives what was read
    // before the break; a file that isn't text gives nothing.
    LabelImport::Notes notes;
    // A .xml suffix in any case goes to the XML parser. Anything else is read as delimited text
    // for both sides.
    const LabelImport::FileLabels parsed = info.suffix().toLower() == QLatin1String("xml")
        ? LabelXMLDelegate::parse(**file, &notes)
        : LabelImport::parseDelimitedFile(**file, DelimitedTarget::both, &notes);
    if (!parsed) {
        refuse(parsed.error());
        return;
    }
    // The file's name goes through Text::isolated before it is placed in the banner text.
    mergeImported(*parsed, notes, Text::isolated(fileName));
}

void LabelsEditor::mergeImported(ParsedLabels labels, LabelImport::Notes notes, const QString &from)
{
    // Takes labels and notes by value because long labels are cut here and the count of cut labels
    // is written into the notes.
    notes.cutLabels = LabelImport::cutLongLabels(labels);
    const auto failure = m_controller.labelStore().merge(labels, m_controller.id());
    // Overrides are applied before the result is checked, so the ports show what the store holds
    // even after a failed write.
    m_controller.applyLabelOverrides();
    // Refused means nothing was merged: the rows keep whatever was typed and the banner says so.
    if (failure && failure->kind == StoreFailure::Kind::refused) {
        setBanner(failure->message({}, QStringLiteral("Nothing was imported from %1").arg(from)),
                  true);
        return;
    }
    // Counted before the store drops blank names, as the operator pasted them.
    const qsizetype count = labels.sources.size() + labels.destinations.size();
    // Passing the imported labels drops typed edits for the ports the import named. All other
    // edits stay.
    reloadBuffers(labels);
    QStringList left;
    const QString done = importedText(count, notes, from, left);
    // A failure with nothing left out shows the failure's message around the import text. A
    // failure with notes gives both sentences. Without a failure the banner is red only if
    // something was left out or 0 names came in.
    if (failure && left.isEmpty())
        setBanner(failure->message(done, {}), true);
    else if (failure)
        setBanner(QStringLiteral("%1 The labels file couldn't be written either, so the change "
                                 "is lost when Quorvel quits. %2")
                      .arg(sentence(done), sentence(failure->reason)),
                  true);
    else // nothing imported is no success either
        setBanner(sentence(done), !left.isEmpty() || count == 0);
}

void LabelsEditor::copyAsXml()
{
    qsizetype changed = 0;
    const QString text = LabelExport::xml(m_controller.state(), &changed);
    // Names with characters that XML cannot hold are counted in changed and reported in the
    // banner.
    copyExport(text, u"Copied XML to clipboard"_s, changed,
               u"characters XML can't hold became “\uFFFD” in %1"_s);
}

void LabelsEditor::copyAsSpreadsheet()
{
    qsizetype changed = 0;
    const QString text = LabelExport::tsv(m_controller.state(), &changed);
    copyExport(text, u"Copied TSV to clipboard"_s, changed,
               u"tabs and line breaks became spaces in %1: a spreadsheet cell can't hold them"_s);
}

void LabelsEditor::copyExport(const QString &text, const QString &copied, qsizetype changed,
                              const QString &changedNote)
{
    // The text is copied even when some names changed. The banner only reports the changes.
    QGuiApplication::clipboard()->setText(text);
    // For example, 2 changed names give "Copied TSV to clipboard, but tabs and line breaks became
    // spaces in 2 names: a spreadsheet cell can't hold them.".
    if (changed > 0)
        setBanner(copied + u", but "_s + changedNote.arg(plural(changed, u"name"_s)) + u'.', true);
    else
        setBanner(copied + u'.');
}

void LabelsEditor::resetToDeviceNames()
{
    // Removes every stored label for this router, so the ports fall back to their device names.
    const auto failure = m_controller.labelStore().removeAll(m_controller.id());
    m_controller.applyLabelOverrides();
    // With no import set, every typed edit is laid over the device names again.
    reloadBuffers(std::nullopt);
    if (failure)
        setBanner(failure->message(QStringLiteral("Reset to device names"),
                                   QStringLiteral("The names weren't reset")),
                  true);
    else
        setBanner(QStringLiteral("Reset to device names."));
}

void LabelsEditor::applyAll()
{
    // One write of the label store for every changed row, sources first.
    QList<LabelStore::Edit> renames;
    ParsedLabels renamed;
    qsizetype sent = 0;
    // Sources come first, then destinations, in row order.
    for (const Side *side : { &m_sources, &m_dests }) {
        for (const Editable &row : side->model->rows()) {
            if (!row.changed())
                continue;
            renames.append({ row.kind, row.index, row.name });
            (row.kind == PortKind::source ? renamed.sources : renamed.destinations)
                .insert(row.index, row.name);
            // Blank names still count as renames, but only names that are not blank count as sent
            // to the router.
            if (!row.name.trimmed().isEmpty())
                ++sent;
        }
    }
    // After a failed write the names are live but not saved: "Done" writes them again.
    if (renames.isEmpty() && m_unsaved) {
        // No edits, but an earlier write failed: the save is tried again. On success it falls
        // through to accept.
        if (const auto failure = m_controller.labelStore().save()) {
            setBanner(failure->message(QStringLiteral("The names are live"), {}), true);
            return;
        }
    }
    if (renames.isEmpty()) {
        accept();
        return;
    }
    // Read before renaming, so the message says whether the names went out at the time of sending.
    const bool connected = m_controller.status().isConnected();
    // A failed write keeps the sheet open to say so; "Done" again tries again.
    if (const auto failure = m_controller.rename(renames)) {
        // Refused, nothing was renamed: the rows keep what was typed.
        if (failure->kind == StoreFailure::Kind::refused) {
            setBanner(failure->message({}, QStringLiteral("No port was renamed")), true);
            return;
        }
        // Makes the next Done without edits try the save again.
        m_unsaved = true;
        // The names are on the ports (and sent to the router) already: the rows show them as
        // they stand, with nothing left to revert or to send again.
        reloadBuffers(renamed);
        QString done = QStringLiteral("Renamed %1").arg(plural(renames.size(), u"port"_s));
        if (connected && sent > 0)
            done += QStringLiteral(" and sent the names to the router");
        // For example, 3 changed rows with 2 of them not blank, while connected, give "Renamed 3
        // ports and sent the names to the router" inside the failure message.
        setBanner(failure->message(done, {}), true);
        return;
    }
    // Every rename applied and written: the sheet closes.
    accept();
}

void LabelsEditor::reloadBuffers(const std::optional<ParsedLabels> &imported)
{
    const auto rebuild = [this](Side &side, const QList<Port> &ports,
                                const QMap<qint64, QString> *importedIndices) {
        // The changed rows' typed names, keyed by port index.
        QHash<int, QString> edits;
        for (const Editable &row : side.model->rows()) {
            if (row.changed())
                edits.insert(row.index, row.name);
        }
        // Fresh rows are built from the ports as they now stand.
        QList<Editable> rows = LabelRowsModel::rowsFor(ports);
        if (!edits.isEmpty()) {
            for (Editable &row : rows) {
                const auto edit = edits.constFind(row.index);
                // A typed name comes back unless the import named that port. For example, typed
                // names on sources 3 and 5 with an import naming source 3 keep only the typed name
                // on source 5.
                if (edit != edits.constEnd()
                    && !(importedIndices && importedIndices->contains(row.index)))
                    row.name = *edit;
            }
        }
        side.model->replaceRows(std::move(rows));
        // Brings the new name into a field that is open, and syncSide refits the list to any new
        // row count.
        side.delegate->refreshEditor();
        syncSide(side);
    };
    rebuild(m_sources, m_controller.state().sources, imported ? &imported->sources : nullptr);
    rebuild(m_dests, m_controller.state().destinations,
            imported ? &imported->destinations : nullptr);
}

void LabelsEditor::setBanner(const QString &text, bool failure)
{
    const QColor color = failure ? Theme::red() : Theme::green();
    const QString symbol = failure ? QStringLiteral("exclamationmark.triangle.fill")
                                   : QStringLiteral("checkmark.circle.fill");
    // The pixmap is sized to the symbol label's width, at the sheet's device pixel ratio.
    m_bannerSymbol->setPixmap(
        Symbols::pixmap(symbol, m_bannerSymbol->width(), color, devicePixelRatioF()));
    // The symbol has the accessible name "Failed" on failure and none on success.
    m_bannerSymbol->setAccessibleName(failure ? QStringLiteral("Failed") : QString());
    m_bannerText->setText(text);
    // The scroll area sizes the form from size hints, which don't know how many lines a
    // wrapped text takes at the width it gets: a reason can take three.
    const QMargins form = m_form->layout()->contentsMargins();
    const QMargins banner = m_banner->layout()->contentsMargins();
    // This is the width left to the text: the form's width less both layouts' side margins, the
    // symbol and the spacing between them.
    const int width = m_form->width() - form.left() - form.right() - banner.left() - banner.right()
        - m_bannerSymbol->width() - m_banner->layout()->spacing();
    m_bannerText->setMinimumHeight(0); // or the label answers no less than it
    // Before the form is laid out the width can be 0 or less, and no minimum height is set then.
    m_bannerText->setMinimumHeight(width > 0 ? m_bannerText->heightForWidth(width) : 0);
    setForeground(m_bannerText, color);
    // Records on the banner widget whether it shows a failure, each time it is set.
    m_banner->setProperty("failure", failure);
    m_banner->show();
}
