/*
 * Keeps a scrolling row of chips, one for each salvo the controller lists for the current scope,
 * in step with the controller's salvo, panel and status signals. rebuild reconciles three parallel
 * lists indexed by chip position (m_chips, m_looks, m_shown) and gives the same list to the
 * tracker. The tracker's compared signal then restyles only the chips whose comparison changed.
 * Firing, updating, deleting and saving each open a confirmation or prompt through present, and
 * each of these entry points returns early while m_open still holds one. A per-process
 * accessibility factory gives chips their own screen-reader element.
 */
#include "Views/Salvos/SalvoStrip.h"

#include "Platform/Gui/Symbols.h"
#include "Theme/Alerts.h"
#include "Theme/Controls.h"
#include "Theme/ScrollingTrack.h"
#include "Theme/Theme.h"
#include "Views/Salvos/NamePrompt.h"
#include "Views/Salvos/PillButton.h"
#include "Views/Salvos/SalvoFireConfirmation.h"
#include "Views/Salvos/SalvoViews.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <utility>

using Theme::TextStyle;
using namespace SalvoViews;

namespace {

// A chip as screen readers meet it: a button, off screen while the track has scrolled it out
// of sight.
class ChipElement final : public QAccessibleWidget
{
public:
    explicit ChipElement(QPushButton *chip)
        : QAccessibleWidget(chip, QAccessible::Button)
    { }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Offscreen follows the track's scrolling, so readers can skip chips scrolled out of
        // sight; pressed mirrors the button's down state.
        state.offscreen = ScrollingTrack::outOfSight(widget());
        state.pressed = static_cast<QPushButton *>(widget())->isDown();
        return state;
    }
    QStringList actionNames() const override
    {
        // Press is offered only while the chip is enabled, so a disabled chip lists only the base
        // actions.
        return (widget()->isEnabled() ? QStringList { pressAction() } : QStringList())
            + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        // The enabled check is repeated here because a reader can invoke an action name it read
        // earlier, after the chip was disabled.
        if (name == pressAction() && widget()->isEnabled())
            static_cast<QPushButton *>(widget())->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

// Qt asks the installed factories about every object; returning null for anything but a chip named
// salvoChip leaves other widgets with their usual interfaces.
QAccessibleInterface *chipAccessible(const QString &, QObject *object)
{
    auto *chip = qobject_cast<QPushButton *>(object);
    if (chip && chip->objectName() == QLatin1String("salvoChip"))
        return new ChipElement(chip);
    return nullptr;
}

} // namespace

SalvoStrip::SalvoStrip(RouterController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_tracker(controller)
{
    // A function-local static runs its initializer once per process, so a second strip does not
    // install the factory again.
    static const bool accessible = [] {
        QAccessible::installFactory(chipAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("salvoStrip"));
    // The chips scroll in a track of their own; the two buttons stay beside it, in view.
    auto *outer = new QHBoxLayout(this);
    // The right margin of 16 matches the row's left inset of 16, so the chips and the buttons sit
    // equally far from the strip's edges.
    outer->setContentsMargins(0, 0, 16, 0);
    outer->setSpacing(8);

    m_scroll = new ScrollingTrack;
    // The viewport filter rebounds the chips on resize and turns wheel turns into sideways
    // scrolling.
    m_scroll->viewport()->installEventFilter(this);
    outer->addWidget(m_scroll);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    m_row = new QHBoxLayout(content);
    m_row->setContentsMargins(16, 2, 0, 2);
    m_row->setSpacing(8);

    // The label starts empty; rebuild gives it text only when there is nothing else to show.
    m_emptyText = textLabel(QString(), Theme::font(TextStyle::caption), Theme::secondaryLabel());
    m_emptyText->setObjectName(QStringLiteral("noSalvosText"));
    m_row->addWidget(m_emptyText);
    // Chips are inserted by their list position, which keeps them ahead of the empty label and
    // this stretch.
    m_row->addStretch();

    auto *add = new PillButton(PillButton::Look::bordered, true);
    add->setObjectName(QStringLiteral("newSalvoButton"));
    add->setSymbol(QStringLiteral("plus"));
    add->setTint(Theme::secondaryLabel());
    connect(add, &QPushButton::clicked, this, &SalvoStrip::beginNew);
    m_new = add;
    outer->addWidget(add, 0, Qt::AlignVCenter);

    auto *manage = new PillButton(PillButton::Look::bordered, true);
    manage->setObjectName(QStringLiteral("manageSalvosButton"));
    manage->setSymbol(QStringLiteral("slider.horizontal.3"));
    manage->setTint(Theme::secondaryLabel());
    manage->setAccessibleName(QStringLiteral("Manage salvos"));
    manage->setToolTip(QStringLiteral("Manage salvos"));
    connect(manage, &QPushButton::clicked, this, &SalvoStrip::openManager);
    m_manage = manage;
    outer->addWidget(manage, 0, Qt::AlignVCenter);
    // While the chips fit, fitTrack makes the track exactly as wide as they are, so the spare room
    // lands here and the buttons follow the last chip.
    outer->addStretch(1);
    m_scroll->setWidget(content);
    m_scroll->widget()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Each of these three signals can change which salvos are listed, so each one triggers a full
    // reconciliation.
    connect(&controller, &RouterController::salvosChanged, this, &SalvoStrip::rebuild);
    connect(&controller, &RouterController::panelsChanged, this, &SalvoStrip::rebuild);
    connect(&controller, &RouterController::activePanelIDChanged, this, &SalvoStrip::rebuild);
    // With `all` every chip is restyled; otherwise only the positions the tracker reports as
    // changed.
    connect(&m_tracker, &SalvoTracker::compared, this, [this](const QList<int> &changed, bool all) {
        if (all) {
            restyle();
            return;
        }
        for (const int position : changed)
            restyleChip(position);
    });
    // A chip's enabled state depends on the connection, which can change without any salvo's
    // comparison changing.
    connect(&controller, &RouterController::statusChanged, this, &SalvoStrip::restyle);
    rebuild();
}

QSize SalvoStrip::sizeHint() const
{
    const QMargins margins = contentsMargins() + layout()->contentsMargins();
    const int buttons = m_new->sizeHint().width() + m_manage->sizeHint().width();
    // The buttons get 4 extra pixels, matching the row's top and bottom margins of 2. For example,
    // a track hint of 30 and a button hint of 28 give max(30, 32) = 32.
    const int height = std::max(m_scroll->sizeHint().height(), m_new->sizeHint().height() + 4);
    // The track, the two buttons, the two gaps between them and the outer margins.
    return { m_scroll->sizeHint().width() + buttons + 2 * layout()->spacing() + margins.left()
                 + margins.right(),
             height + margins.top() + margins.bottom() };
}

void SalvoStrip::boundChips()
{
    // However long its salvo's name, a chip is never wider than the visible track, so the
    // whole of it can be seen, cut in the middle like every name. The bound follows the
    // viewport's width only, which the chips' widths never change: no layout asks for another.
    const int room = std::max(1, m_scroll->viewport()->width() - m_row->contentsMargins().left());
    for (QPushButton *chip : std::as_const(m_chips)) {
        // Setting the width only when it differs avoids relayouts on resizes that leave the bound
        // unchanged.
        if (chip->maximumWidth() != room)
            chip->setMaximumWidth(room);
    }
}

void SalvoStrip::fitTrack()
{
    // As wide as the chips uncut, so the buttons follow the last chip while all fit; the
    // strip's layout narrows the track where they don't.
    int width = m_row->contentsMargins().left() + m_row->contentsMargins().right();
    int items = 0;
    for (QPushButton *chip : std::as_const(m_chips)) {
        width += static_cast<PillButton *>(chip)->wholeWidth();
        ++items;
    }
    // isHidden reflects only the explicit setVisible call, unlike isVisible, which is also false
    // while the strip itself is not shown.
    if (!m_emptyText->isHidden()) {
        width += m_emptyText->sizeHint().width();
        ++items;
    }
    m_scroll->setWholeWidth(width + std::max(0, items - 1) * m_row->spacing());
}

bool SalvoStrip::eventFilter(QObject *watched, QEvent *event)
{
    // The resize is not consumed; it falls through to the default handling.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        boundChips();
    // A vertical wheel scrolls the one-line strip sideways.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        const QPoint delta = wheel->angleDelta();
        QScrollBar *bar = m_scroll->horizontalScrollBar();
        // Horizontal motion is used if there is any, otherwise vertical; the delta is halved. For
        // example, one typical notch of 120 moves 60, and scrolling down (negative y) moves the
        // track right.
        bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 2);
        return true;
    }
    // Chip context menus reach this filter because makeChip installs it on each chip; the position
    // also indexes m_shown.
    if (event->type() == QEvent::ContextMenu) {
        const auto *chip = qobject_cast<QPushButton *>(watched);
        if (const qsizetype position = chip ? m_chips.indexOf(chip) : -1; position >= 0) {
            chipMenu(m_shown.at(position), static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SalvoStrip::rebuild()
{
    const QList<Salvo> salvos = m_controller.visibleSalvos();
    // Saving or deleting one salvo of thousands keeps every other chip. The store keeps its
    // order, so the chips that stay are in order: those of salvos gone are taken out and new
    // ones put in their place. Any other change (another scope) lays the row anew.
    QHash<QUuid, qsizetype> listed;
    listed.reserve(salvos.size());
    for (qsizetype i = 0; i < salvos.size(); ++i)
        listed.insert(salvos.at(i).id, i);
    qsizetype last = -1;
    bool inOrder = true;
    QList<qsizetype> stay; // the chips kept, by their place in m_chips
    // Chips of salvos no longer listed leave the layout at once, are hidden at once and are
    // deleted later, outside the event being handled.
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        const qsizetype at = listed.value(m_shown.at(i).id, -1);
        if (at < 0) {
            m_row->removeWidget(m_chips.at(i));
            m_chips.at(i)->hide();
            m_chips.at(i)->deleteLater();
            continue;
        }
        // The kept chips' new indexes must rise strictly. For example, old [A, B, C] and new [C,
        // A] give A→1 then C→0, so the order is broken.
        inOrder = inOrder && at > last;
        last = at;
        stay.append(i);
    }
    // When the order is broken, every kept chip is discarded too and the whole row is laid anew.
    if (!inOrder) {
        for (const qsizetype i : std::as_const(stay)) {
            m_row->removeWidget(m_chips.at(i));
            m_chips.at(i)->hide();
            m_chips.at(i)->deleteLater();
        }
        stay.clear();
    }
    QList<QPushButton *> chips;
    QList<qint8> looks;
    chips.reserve(salvos.size());
    looks.reserve(salvos.size());
    // Walks the new list. The next kept chip is reused when its id matches; otherwise a fresh chip
    // is made. Kept ids appear in list order, so each kept chip is matched exactly once.
    for (qsizetype i = 0, kept = 0; i < salvos.size(); ++i) {
        const Salvo &salvo = salvos.at(i);
        if (kept < stay.size() && m_shown.at(stay.at(kept)).id == salvo.id) {
            const qsizetype from = stay.at(kept++);
            chips.append(m_chips.at(from));
            looks.append(m_looks.at(from));
            // A rename only relabels the chip; its look and tracker state are carried over.
            if (m_shown.at(from).name != salvo.name)
                showSalvo(chips.last(), salvo); // renamed
            continue;
        }
        chips.append(makeChip(salvo));
        // -1 never equals a stored look of 0 or 1, so restyleChip gives the new chip its symbol
        // and look.
        looks.append(-1);
        // Layout items 0 to i-1 are exactly the chips before this one, so index i places it
        // correctly.
        m_row->insertWidget(int(i), chips.last());
    }
    m_chips = std::move(chips);
    m_looks = std::move(looks);
    m_shown = salvos;
    // The tracker receives the same list, so its positions match the chips' positions.
    m_tracker.setSalvos(salvos);

    const auto active = m_controller.activePanel();
    // Only while it is shown does the label say anything: a reader that reaches hidden texts
    // would hear "No salvos for “” yet" with no panel at all.
    const bool empty = salvos.isEmpty() && active;
    m_emptyText->setText(empty ? QStringLiteral("No salvos for ")
                                 + quoted(elidedName(active->name, m_emptyText->font(), 240))
                                 + QStringLiteral(" yet")
                               : QString());
    m_emptyText->setVisible(empty);
    setSpokenName(m_new,
                  active ? QStringLiteral("New salvo in ") + spokenName(active->name)
                         : QStringLiteral("New salvo"));
    m_new->setToolTip(m_new->accessibleName());
    // Restyling can change symbols and so widths; fitTrack runs last so it sums the final widths.
    boundChips();
    restyle();
    fitTrack();
}

QPushButton *SalvoStrip::makeChip(const Salvo &salvo)
{
    auto *chip = new PillButton(PillButton::Look::bordered, false);
    chip->setObjectName(QStringLiteral("salvoChip"));
    showSalvo(chip, salvo);
    // A disabled button gets no context menu of its own; the filter opens it anyway.
    chip->installEventFilter(this);
    // The chip fires its salvo as it is stored when clicked, renamed or updated since.
    connect(chip, &QPushButton::clicked, this, [this, chip] {
        // The position is looked up at click time because rebuilds shift chips, so the click fires
        // the salvo as currently stored.
        if (const qsizetype position = m_chips.indexOf(chip); position >= 0)
            fire(m_shown.at(position));
    });
    return chip;
}

void SalvoStrip::showSalvo(QPushButton *chip, const Salvo &salvo)
{
    static_cast<PillButton *>(chip)->setLabel(salvo.name);
    setSpokenName(chip, spokenName(salvo.name));
    chip->setToolTip(QStringLiteral("Fire ") + quoted(salvo.name));
}

void SalvoStrip::restyle()
{
    for (int i = 0; i < m_chips.size(); ++i)
        restyleChip(i);
}

void SalvoStrip::restyleChip(int position)
{
    auto *chip = static_cast<PillButton *>(m_chips.at(position));
    const SalvoMatcher::Counts &counts = m_tracker.counts(position);
    const bool active = counts.active();
    // Enabled is recomputed every time, because it depends on the connection as well as on the
    // comparison.
    chip->setEnabled(m_controller.status().isConnected() && counts.sendsRoutes());
    // A new symbol lays the row out again: only a chip whose look changed pays for it.
    if (std::exchange(m_looks[position], qint8(active)) == qint8(active))
        return;
    chip->setSymbol(active ? QStringLiteral("checkmark") : QStringLiteral("play.fill"));
    // The checkmark, for the ear; otherwise the chip's tip ("Fire …") describes it.
    setSpokenDescription(
        chip, active ? QStringLiteral("Active \u2014 matches current routing") : QString());
    chip->setLook(active ? PillButton::Look::prominent : PillButton::Look::bordered);
    chip->setTint(active ? Theme::green() : m_controller.connection().tint());
    chip->setProperty("active", active);
}

void SalvoStrip::fire(const Salvo &salvo)
{
    // Only one confirmation or prompt at a time.
    if (m_open)
        return;
    auto *confirmation = new SalvoFireConfirmation(m_controller, salvo, window());
    present(this, m_open, confirmation);
    confirmation->open();
}

void SalvoStrip::chipMenu(const Salvo &salvo, const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("salvoChipMenu"));
    // The menu deletes itself when closed. The lambdas hold copies of the salvo, so an action acts
    // on the salvo as it was when the menu opened.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(Symbols::icon(QStringLiteral("camera.viewfinder")),
                    QStringLiteral("Update from Current Routing\u2026"), this,
                    [this, salvo] { confirmUpdate(salvo); });
    menu->addSeparator();
    menu->addAction(Symbols::icon(QStringLiteral("trash"), Theme::red()),
                    QStringLiteral("Delete Salvo\u2026"), this,
                    [this, salvo] { confirmDelete(salvo); });
    menu->popup(globalPos);
}

void SalvoStrip::confirmDelete(const Salvo &salvo)
{
    if (m_open)
        return;
    QMessageBox *box = Alerts::destructiveConfirmation(
        QStringLiteral("deleteConfirmation"), deleteTitle(salvo), deleteMessage,
        QStringLiteral("Delete"), window(), this, [this, salvo] {
            // The store's outcome, with the salvo's name and a past-tense verb, goes to
            // tellOutcome for the user.
            tellOutcome(this, m_open, window(), m_controller.deleteSalvo(salvo), salvo.name,
                        QStringLiteral("deleted"));
        });
    present(this, m_open, box);
    box->open();
}

void SalvoStrip::confirmUpdate(const Salvo &salvo)
{
    if (m_open)
        return;
    QMessageBox *box = Alerts::destructiveConfirmation(
        QStringLiteral("updateConfirmation"), updateTitle(salvo), updateMessage,
        QStringLiteral("Update"), window(), this, [this, salvo] {
            tellOutcome(this, m_open, window(), m_controller.updateSalvo(salvo), salvo.name,
                        QStringLiteral("updated"));
        });
    present(this, m_open, box);
    box->open();
}

void SalvoStrip::beginNew()
{
    if (m_open)
        return;
    // The scope is taken when the prompt opens, so the save targets that panel even if the active
    // panel changes meanwhile.
    const std::optional<QUuid> scope = m_controller.activePanelID();
    const QString name = SalvoViews::proposedName(m_controller.visibleSalvos());
    QString message = fullRouterNewMessage;
    // Panel-specific wording when the scope names a panel; otherwise the whole-router message.
    if (const auto panel = panelWithId(m_controller, scope)) {
        message = QStringLiteral("Captures the current source for each of ") + quoted(panel->name)
            + QStringLiteral("'s destinations. Firing changes only those destinations. "
                             "Saving with a name already used on this panel updates that "
                             "salvo.");
    }
    auto *prompt = new NamePrompt(QStringLiteral("New Salvo"), message, name, window());
    prompt->setObjectName(QStringLiteral("newSalvoPrompt"));
    present(this, m_open, prompt);
    connect(prompt, &QDialog::accepted, this, [this, prompt, scope] {
        QString name;
        const StoreOutcome outcome
            = SalvoViews::saveTypedName(m_controller, prompt->text(), scope, &name);
        tellOutcome(this, m_open, window(), outcome, name, QStringLiteral("captured"));
    });
    prompt->open();
}
