/*
 * A dialog that edits a working copy of one sub-panel: its name and the sorted source and
 * destination indices it holds. Each axis is an AxisList showing the chosen ports, then the
 * available ones filtered by the search text. Activating a row, or pressing All or None, calls
 * back into the constructor's closures, which build a new index list and pass it to setIndices;
 * that stores it and calls refresh, which rebuilds both lists from the controller's current ports
 * and updates the missing-port warning and the Save button. commit hands the copy to the
 * controller and either closes the dialog or reports the failure over it.
 */
#include "Views/Panels/PanelEditor.h"

#include "Controllers/RouterController.h"
#include "Platform/Gui/Symbols.h"
#include "Platform/Text.h"
#include "Theme/Controls.h"
#include "Theme/SectionCard.h"
#include "Theme/SheetFit.h"
#include "Theme/Theme.h"
#include "Views/Panels/PanelSheetKit.h"
#include "Views/Panels/PortRowsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace PanelSheet;

namespace {

// The sheet's size, handed to SheetFit::apply in the constructor.
constexpr int editorWidth = 640;
constexpr int editorHeight = 640;

// A field with a magnifier drawn at its leading edge. Drawn, not an icon action: that would be
// a nameless button to a screen reader.
class SearchField final : public QLineEdit
{
public:
    SearchField()
    {
        // Indents the text by the glyph plus 4 (18 points), so typing starts past the magnifier
        // that paintEvent draws at x 6.
        setTextMargins(glyph + 4, 0, 0, 0);
        // Must come before the loop below: the clear button only exists as a child once it is
        // enabled, so naming it first would find nothing.
        setClearButtonEnabled(true);
        // Qt's clear button has no name of its own.
        for (auto *button : findChildren<QToolButton *>())
            button->setAccessibleName(QStringLiteral("Clear"));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The field paints first so the magnifier lands on top of its background rather than under
        // it.
        QLineEdit::paintEvent(event);
        QPainter painter(this);
        // Centred vertically: on a field 28 high the 14-point glyph sits at y 7.
        painter.drawPixmap(6, (height() - glyph) / 2,
                           Symbols::pixmap(QStringLiteral("magnifyingglass"), glyph,
                                           Theme::secondaryLabel(), devicePixelRatioF()));
    }

private:
    static constexpr int glyph = 14;
};

} // namespace

// One axis: the chosen ports, then the available ones under "Available (<a> of <b>)" with its
// "All" and "None" buttons, scrolling together.
class PanelEditor::AxisList final : public QScrollArea
{
public:
    std::function<void(int)> onRemove;
    std::function<void(int)> onAdd;
    std::function<void()> onAll;
    std::function<void()> onNone;

    // Builds, top to bottom, the chosen header and list, a 12-point gap, then the available header
    // with its All and None buttons and the available list; object names derive from the axis, as
    // "sourceChosen" or "destinationAvailableTitle".
    explicit AxisList(PortKind kind, QWidget *parent = nullptr)
        : QScrollArea(parent)
    {
        const bool sources = kind == PortKind::source;
        const QString axis = sources ? QStringLiteral("source") : QStringLiteral("destination");
        setObjectName(axis + QStringLiteral("Axis"));
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus); // its lists take the keyboard and scroll it into view

        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(4, 8, 4, 12);
        column->setSpacing(2);

        auto *chosenHeader = new QHBoxLayout;
        chosenHeader->setContentsMargins(12, 0, 12, 2);
        chosenHeader->setSpacing(5);
        chosenHeader->addWidget(
            symbolLabel(sources ? QStringLiteral("arrow.right") : QStringLiteral("arrow.down"), 12,
                        axisColor(kind), this));
        auto *chosenTitle = plainLabel(sources ? QStringLiteral("Sources in panel")
                                               : QStringLiteral("Destinations in panel"));
        chosenTitle->setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
        setForeground(chosenTitle, axisColor(kind));
        chosenHeader->addWidget(chosenTitle, 1);
        column->addLayout(chosenHeader);
        m_chosen = new PortRowsView(kind, true, axis + QStringLiteral("Chosen"));
        // Reuses the visible title, so the list is heard as "Sources in panel" or "Destinations in
        // panel".
        m_chosen->setAccessibleName(chosenTitle->text());
        column->addWidget(m_chosen);

        column->addSpacing(12);
        auto *availableHeader = new QHBoxLayout;
        availableHeader->setContentsMargins(12, 0, 8, 2);
        availableHeader->setSpacing(4);
        m_availableTitle = plainLabel();
        m_availableTitle->setObjectName(axis + QStringLiteral("AvailableTitle"));
        m_availableTitle->setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
        setForeground(m_availableTitle, Theme::secondaryLabel());
        availableHeader->addWidget(m_availableTitle, 1);
        m_allButton = headerButton(QStringLiteral("All"), axis + QStringLiteral("All"));
        m_noneButton = headerButton(QStringLiteral("None"), axis + QStringLiteral("None"));
        // Each side has its pair: heard apart, not as two "All" and two "None".
        m_allButton->setAccessibleName(sources ? QStringLiteral("All sources")
                                               : QStringLiteral("All destinations"));
        m_noneButton->setAccessibleName(sources ? QStringLiteral("No sources")
                                                : QStringLiteral("No destinations"));
        availableHeader->addWidget(m_allButton);
        availableHeader->addWidget(m_noneButton);
        column->addLayout(availableHeader);
        m_available = new PortRowsView(kind, false, axis + QStringLiteral("Available"));
        m_available->setAccessibleName(sources ? QStringLiteral("Available sources")
                                               : QStringLiteral("Available destinations"));
        column->addWidget(m_available);
        // Keeps the lists at the top when they are shorter than the scroll area.
        column->addStretch();
        setWidget(content);

        // A chosen row's activation removes that port and an available row's adds it; each
        // callback is checked because the owner assigns them only after construction.
        m_chosen->activate = [this](int index) {
            if (onRemove)
                onRemove(index);
        };
        m_available->activate = [this](int index) {
            if (onAdd)
                onAdd(index);
        };
        connect(m_allButton, &QPushButton::clicked, this, [this] {
            if (onAll)
                onAll();
        });
        connect(m_noneButton, &QPushButton::clicked, this, [this] {
            if (onNone)
                onNone();
        });
    }

    // Called by refresh with rows already filtered; `total` is the router's port count for this
    // axis, shown as the "of" number in the title.
    void setRows(QList<PortRow> chosen, QList<PortRow> available, int total, bool canClear,
                 bool animated)
    {
        m_availableTitle->setText(
            Text::format(QStringLiteral("Available (%1 of %2)"), available.size(), total));
        // All shows only while something is available to add; None shows only when refresh found a
        // chosen port it could remove.
        m_allButton->setVisible(!available.isEmpty());
        m_noneButton->setVisible(canClear);
        // Both lists share one widest number, starting from the router's count; with 16 ports and
        // a saved index 19 still chosen, it becomes 20.
        int widest = total;
        for (const PortRow &row : std::as_const(chosen))
            widest = std::max(widest, row.index + 1); // a saved port beyond the router's
        m_chosen->setWidestNumber(widest);
        m_available->setWidestNumber(widest);
        // The chosen rows are read for the widest number above before being moved away here.
        m_chosen->setRows(std::move(chosen), animated);
        m_available->setRows(std::move(available), animated);
    }

private:
    PortRowsView *m_chosen = nullptr;
    PortRowsView *m_available = nullptr;
    QLabel *m_availableTitle = nullptr;
    QPushButton *m_allButton = nullptr;
    QPushButton *m_noneButton = nullptr;
};

namespace {

// Sorts and drops duplicates: {3, 1, 3} becomes {1, 3}. Used once on the incoming panel; after
// that setIndices only sorts, since every closure that adds an index adds only one not already
// chosen.
QList<int> normalised(QList<int> indices)
{
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

} // namespace

// Edits go to m_panel, a copy of `panel`; nothing reaches the controller before commit.
PanelEditor::PanelEditor(RouterController &controller, const SubPanel &panel, bool isNew,
                         QWidget *parent)
    : QDialog(parent)
    , m_controller(controller)
    , m_panel(panel)
    , m_isNew(isNew)
{
    const QString title = isNew ? QStringLiteral("New Panel") : QStringLiteral("Edit Panel");
    setWindowTitle(title);
    SheetFit::apply(this, { editorWidth, editorHeight });
    // Normalised first, so every later list built from m_panel starts sorted and free of
    // duplicates.
    m_panel.sourceIndices = normalised(m_panel.sourceIndices);
    m_panel.destinationIndices = normalised(m_panel.destinationIndices);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 14, 16, 0);
    auto *heading = plainLabel(title);
    Theme::apply(heading, Theme::TextStyle::title3, QFont::DemiBold);
    bar->addWidget(heading);
    bar->addStretch();
    m_searchField = new SearchField;
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Filter ports"));
    m_searchField->setAccessibleName(QStringLiteral("Filter ports"));
    m_searchField->setFixedWidth(220);
    bar->addWidget(m_searchField);
    column->addLayout(bar);

    auto *nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(16, 12, 16, 0);
    m_nameField = new QLineEdit(m_panel.name);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setPlaceholderText(QStringLiteral("Panel Name"));
    m_nameField->setAccessibleName(QStringLiteral("Panel Name"));
    m_nameField->setFont(Theme::font(Theme::TextStyle::body, QFont::Medium));
    m_nameField->setMinimumHeight(28);
    nameRow->addWidget(m_nameField);
    column->addLayout(nameRow);

    // Shown by refresh only while some chosen index is absent from the router.
    m_warning = new QWidget;
    m_warning->setObjectName(QStringLiteral("missingWarning"));
    auto *warningRow = new QHBoxLayout(m_warning);
    warningRow->setContentsMargins(16, 8, 16, 0);
    warningRow->setSpacing(5);
    warningRow->addWidget(
        symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Theme::orange(), this));
    m_warningText = plainLabel();
    m_warningText->setObjectName(QStringLiteral("missingWarningText"));
    m_warningText->setWordWrap(true);
    m_warningText->setFont(Theme::font(Theme::TextStyle::caption));
    setForeground(m_warningText, Theme::orange());
    warningRow->addWidget(m_warningText, 1);
    column->addWidget(m_warning);

    auto *lists = new QHBoxLayout;
    lists->setContentsMargins(0, 4, 0, 0);
    lists->setSpacing(0);
    m_sources = new AxisList(PortKind::source);
    m_destinations = new AxisList(PortKind::destination);
    auto *divider = new QWidget;
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, Theme::separator());
    divider->setPalette(pal);
    lists->addWidget(m_sources, 1);
    lists->addWidget(divider);
    lists->addWidget(m_destinations, 1);
    column->addSpacing(8);
    column->addWidget(hairline());
    column->addLayout(lists, 1);

    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Keeps Enter from landing on Cancel; Save is the default button, so Enter runs commit.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_saveButton = new QPushButton;
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setDefault(true);
    // commit re-checks isSavable itself, so it does nothing if reached while saving is not
    // allowed.
    connect(m_saveButton, &QPushButton::clicked, this, &PanelEditor::commit);
    addSheetButtons(column, { cancel, m_saveButton });

    // Each keystroke updates the copy and refreshes without animation, which re-evaluates whether
    // Save is enabled.
    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_panel.name = text;
        refresh();
    });
    // A new filter rebuilds both lists without animation; the chosen list keeps all its ports
    // whatever the filter.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_search = text;
        refresh();
    });
    // Each closure copies the current index list of its axis, changes the copy and passes it to
    // setIndices, which stores it and refreshes with animation.
    for (AxisList *list : { m_sources, m_destinations }) {
        const PortKind kind = list == m_sources ? PortKind::source : PortKind::destination;
        list->onRemove = [this, kind](int index) {
            QList<int> indices
                = kind == PortKind::source ? m_panel.sourceIndices : m_panel.destinationIndices;
            // removeAll also drops a saved index the router no longer has, since chosen rows
            // include those.
            indices.removeAll(index);
            setIndices(kind, indices);
        };
        list->onAdd = [this, kind](int index) {
            QList<int> indices
                = kind == PortKind::source ? m_panel.sourceIndices : m_panel.destinationIndices;
            indices.append(index);
            setIndices(kind, indices);
        };
        // Adds only ports that match the search and are not yet chosen: with the filter "CAM", All
        // takes just the CAM ports, appended in router order before setIndices sorts them.
        list->onAll = [this, kind] {
            const QList<Port> &all = kind == PortKind::source ? m_controller.state().sources
                                                              : m_controller.state().destinations;
            QList<int> indices
                = kind == PortKind::source ? m_panel.sourceIndices : m_panel.destinationIndices;
            for (const Port &port : all) {
                if (!indices.contains(port.index) && matchesSearch(port))
                    indices.append(port.index);
            }
            setIndices(kind, indices);
        };
        // Removes only chosen ports that match the search and exist on the router; saved ports the
        // router lacks are not in `all`, so None leaves them chosen.
        list->onNone = [this, kind] {
            const QList<Port> &all = kind == PortKind::source ? m_controller.state().sources
                                                              : m_controller.state().destinations;
            QList<int> indices
                = kind == PortKind::source ? m_panel.sourceIndices : m_panel.destinationIndices;
            for (const Port &port : all) {
                if (matchesSearch(port))
                    indices.removeAll(port.index);
            }
            setIndices(kind, indices);
        };
    }
    // Labels and port lists may change while the sheet is open.
    connect(&controller, &RouterController::stateChanged, this, [this] {
        const RouterState &state = m_controller.state();
        // Rebuilds only when the port lists differ from those refresh last used, so changes to
        // other parts of the state leave the lists alone.
        if (state.sources != m_shownSources || state.destinations != m_shownDestinations)
            refresh();
    });

    // Fills the lists and the Save title once before showing; the name field takes focus.
    refresh();
    m_nameField->setFocus();
}

PanelEditor::~PanelEditor() = default;

// Counts chosen indices on either axis that are not among the router's current ports: sources {0,
// 5} on a router with sources 0 to 3 give 1.
int PanelEditor::missingCount() const
{
    QSet<int> sources;
    for (const Port &port : m_controller.state().sources)
        sources.insert(port.index);
    QSet<int> destinations;
    for (const Port &port : m_controller.state().destinations)
        destinations.insert(port.index);
    const auto missing = [](const QList<int> &indices, const QSet<int> &present) {
        return int(std::count_if(indices.begin(), indices.end(),
                                 [&](int index) { return !present.contains(index); }));
    };
    return missing(m_panel.sourceIndices, sources)
        + missing(m_panel.destinationIndices, destinations);
}

// Needs a name that is not blank after trimming, and at least one source and one destination.
bool PanelEditor::isSavable() const
{
    return !m_panel.name.trimmed().isEmpty() && !m_panel.sourceIndices.isEmpty()
        && !m_panel.destinationIndices.isEmpty();
}

// An empty search matches everything; otherwise the label must contain it, ignoring case, or the
// search must equal the port's 1-based number exactly, so "3" matches index 2 as well as any label
// with a 3 in it.
bool PanelEditor::matchesSearch(const Port &port) const
{
    if (m_search.isEmpty())
        return true;
    if (port.label.contains(m_search, Qt::CaseInsensitive))
        return true;
    return QString::number(port.index + 1) == m_search;
}

// Sorts only; each caller keeps the list free of duplicates. The animated refresh lets rows move
// between the lists visibly.
void PanelEditor::setIndices(PortKind kind, QList<int> indices)
{
    std::sort(indices.begin(), indices.end());
    (kind == PortKind::source ? m_panel.sourceIndices : m_panel.destinationIndices)
        = std::move(indices);
    refresh(true);
}

// Rebuilds everything from the controller's state, the search and m_panel; the port lists it reads
// are kept for the stateChanged check in the constructor.
void PanelEditor::refresh(bool animated)
{
    m_shownSources = m_controller.state().sources;
    m_shownDestinations = m_controller.state().destinations;
    const int missing = missingCount();
    m_warning->setVisible(missing > 0);
    // Set even when the warning is hidden, so the text is already right when it appears.
    m_warningText->setText(
        QStringLiteral("%1 not on this router \u2014 kept for when it returns.")
            .arg(counted(missing, QStringLiteral("saved port"), QStringLiteral("saved ports"))));
    // Shows the panel's size, as "Save (3×2)" for three sources and two destinations.
    m_saveButton->setText(Text::format(QStringLiteral("Save (%1\u00d7%2)"),
                                       m_panel.sourceIndices.size(),
                                       m_panel.destinationIndices.size()));
    m_saveButton->setEnabled(isSavable());

    for (const PortKind kind : { PortKind::source, PortKind::destination }) {
        const QList<Port> &all = kind == PortKind::source ? m_controller.state().sources
                                                          : m_controller.state().destinations;
        const QList<int> &chosen
            = kind == PortKind::source ? m_panel.sourceIndices : m_panel.destinationIndices;
        // Pointers into the controller's port list, used only within this pass.
        QHash<int, const Port *> byIndex;
        for (const Port &port : all)
            byIndex.insert(port.index, &port);

        QList<PortRow> chosenRows;
        bool canClear = false;
        for (const int index : chosen) {
            const Port *port = byIndex.value(index);
            // A chosen index the router lacks still gets a row, with no label, so the operator can
            // see and remove it.
            chosenRows.append({ index, port ? std::optional(port->label) : std::nullopt });
            // None is offered only if a chosen port that exists matches the search, exactly the
            // ports onNone would remove.
            canClear = canClear || (port && matchesSearch(*port));
        }
        const QSet<int> chosenSet(chosen.begin(), chosen.end());
        QList<PortRow> availableRows;
        for (const Port &port : all) {
            // Available rows keep the router's order and leave out chosen ports and those the
            // search rejects.
            if (!chosenSet.contains(port.index) && matchesSearch(port))
                availableRows.append({ port.index, port.label });
        }
        AxisList *list = kind == PortKind::source ? m_sources : m_destinations;
        list->setRows(std::move(chosenRows), std::move(availableRows), int(all.size()), canClear,
                      animated);
    }
}

// Saves the copy through the controller: an empty outcome means it was stored and the dialog
// accepts; otherwise a notSaved box opens over the editor.
void PanelEditor::commit()
{
    if (!isSavable())
        return;
    // The stored name is trimmed, so "  Studio A " is saved as "Studio A"; the name field keeps
    // what was typed.
    m_panel.name = m_panel.name.trimmed();
    const StoreOutcome outcome = m_controller.savePanel(m_panel, m_isNew);
    if (!outcome) {
        accept();
        return;
    }
    // Told over the editor; a refused panel keeps the editor open with the operator's copy.
    QMessageBox *box
        = notSaved(*outcome, m_panel.name,
                   m_isNew ? QStringLiteral("created") : QStringLiteral("changed"), this);
    // For a notWritten failure, closing the box also accepts the editor; for any other failure it
    // stays open.
    if (outcome->kind == StoreFailure::Kind::notWritten)
        connect(box, &QDialog::finished, this, &QDialog::accept);
    // open(), not exec(), so commit returns at once and the box's finished signal drives what
    // follows.
    box->open();
}
