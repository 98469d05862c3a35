/*
 * Builds the routing list: a sources pane and a destinations pane side by side, both driven by one
 * RouterController. The constructor turns taps, double taps, badge taps, keyboard moves and
 * context menus into controller calls whose meaning depends on the routing direction and take
 * mode. bind() then subscribes to the controller's signals, refreshing only the rows each change
 * touches. Header subtitles, counts and actions are rebuilt by refreshHeaders, either at once or,
 * for route and lock changes, later through m_headersStale when the next stateChanged arrives. The
 * panes must exist before bind(), which keeps references to their row models.
 */
#include "Views/List/DestinationListView.h"

#include "Controllers/RouterController.h"
#include "Platform/Gui/Symbols.h"
#include "Theme/Controls.h"
#include "Theme/GlassKit.h"
#include "Theme/Theme.h"
#include "Views/List/Pane.h"
#include "Views/List/PaneHeader.h"
#include "Views/List/PortRowsModel.h"

#include <QHBoxLayout>
#include <QMenu>

#include <functional>
#include <tuple>
#include <utility>

namespace DestinationList {

namespace {

// Passes the index through only when it addresses an element of a list of count items; for
// example, index 3 with count 3 gives nullopt. Callers can then call at() with it without checking
// again.
std::optional<int> inRange(const std::optional<int> &index, qsizetype count)
{
    return index && *index >= 0 && *index < count ? index : std::nullopt;
}

// In source-led mode this names the selected source. Otherwise it sums up the xy targets: two or
// more give "→ N destinations", one valid target gives its name, and none or an out-of-range
// single target falls back to the prompt.
QString sourceSubtitle(const RouterController &controller)
{
    const RouterState &state = controller.state();
    if (controller.routingDirection() == RoutingDirection::sourceLed) {
        if (const auto source = inRange(controller.selectedSource(), state.sources.size()))
            return QStringLiteral("Sending ") + shownName(state.sources.at(*source).label);
        return QStringLiteral("Select a source");
    }
    const QList<int> targets = controller.xyTargets();
    if (targets.size() > 1)
        return QStringLiteral("\u2192 %1 destinations").arg(targets.size());
    if (targets.size() == 1) {
        if (const auto target = inRange(targets.first(), state.destinations.size()))
            return QStringLiteral("\u2192 ") + shownName(state.destinations.at(*target).label);
    }
    return QStringLiteral("Select a destination");
}

// Returning nullopt hides the subtitle. Destination-led shows a count only once at least two
// destinations are ganged. Otherwise it counts visible destinations whose primary-level source is
// the selected source; for example, source 2 feeding three of five visible destinations gives "3
// fed".
std::optional<QString> destinationSubtitle(const RouterController &controller)
{
    const RouterState &state = controller.state();
    if (controller.routingDirection() == RoutingDirection::destinationLed) {
        const qsizetype ganged = controller.selectedDestinations().size();
        if (ganged >= 2)
            return QStringLiteral("%1 selected").arg(ganged);
        return std::nullopt;
    }
    const auto source = inRange(controller.selectedSource(), state.sources.size());
    if (!source)
        return QStringLiteral("Pick a source first");
    int fed = 0;
    for (const Port &port : controller.visibleDestinations()) {
        if (state.source(port.index, controller.primaryLevel()) == *source)
            ++fed;
    }
    return QStringLiteral("%1 fed").arg(fed);
}

// Destination-led without multi-select offers only "Multiple"; in multi-select it offers Select
// All or Deselect All, chosen by allGanged, followed by Done. Source-led switches between Select
// All and Deselect All (clearPending) by allDestinationsStaged. Every lambda holds the controller
// by reference, so the controller must outlive the header that stores them.
QList<HeaderAction> destinationHeaderActions(RouterController &controller)
{
    const HeaderAction done { QStringLiteral("Done"), QStringLiteral("checkmark"), [&controller] {
                                 controller._setMultiSelectMode(false);
                             } };
    if (controller.routingDirection() == RoutingDirection::destinationLed) {
        if (!controller.multiSelectMode()) {
            return { { QStringLiteral("Multiple"), QStringLiteral("checklist"), [&controller] {
                          // Take mode is switched to confirm before multi-select is turned on.
                          controller.setTakeMode(TakeMode::confirm);
                          controller.setMultiSelectMode(true);
                      } } };
        }
        if (!controller.allGanged()) {
            return { { QStringLiteral("Select All"), QStringLiteral("checkmark.square.fill"),
                       [&controller] {
                           controller.selectAllInGang();
                       } },
                     done };
        }
        return { { QStringLiteral("Deselect All"), QStringLiteral("square.dashed"),
                   [&controller] {
                       controller.deselectAllInGang();
                   } },
                 done };
    }
    if (!controller.allDestinationsStaged()) {
        return { { QStringLiteral("Select All"), QStringLiteral("checkmark.square.fill"),
                   [&controller] {
                       controller.selectAllDestinations();
                   } } };
    }
    return { { QStringLiteral("Deselect All"), QStringLiteral("square.dashed"), [&controller] {
                  controller.clearPending();
              } } };
}

// Each call builds a fresh menu parented to owner, which deletes itself on close. Each action's
// callback is connected with the menu as context, so the connection ends when the menu goes.
// popup() returns at once rather than blocking.
void popUpMenu(QWidget *owner, QPoint globalPos,
               const QList<std::tuple<QString, QString, std::function<void()>>> &items)
{
    auto *menu = new QMenu(owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto &[title, symbol, run] : items) {
        QAction *action = menu->addAction(Symbols::icon(symbol), title);
        QObject::connect(action, &QAction::triggered, menu, run);
    }
    menu->popup(globalPos);
}

} // namespace

} // namespace DestinationList

using namespace DestinationList;

DestinationListView::DestinationListView(RouterController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_clearance(GlassKit::defaultControlBarClearance)
{
    setObjectName(QStringLiteral("DestinationListView"));
    // Reads the direction each time it is called, so handlers built once follow later direction
    // changes.
    const auto sourceLed = [this] {
        return m_controller.routingDirection() == RoutingDirection::sourceLed;
    };
    // A tap acts in the direction and take mode it was made in. A waiting tap runs before any
    // further input, so only a change made without the operator (a screen reader's action)
    // can come between; then the tap is dropped rather than sent where it was not meant.
    const auto asTapped = [this](std::function<void()> act) -> PortListView::TapWork {
        const RoutingDirection direction = m_controller.routingDirection();
        const TakeMode mode = m_controller.takeMode();
        return [this, direction, mode, act = std::move(act)] {
            if (m_controller.routingDirection() == direction && m_controller.takeMode() == mode)
                act();
        };
    };

    PortListView::Handlers sourceHandlers;
    // Source-led taps focus the source; destination-led taps call chooseSource. Either way the
    // work is wrapped by asTapped and dropped if direction or take mode change before it runs.
    sourceHandlers.tap = [this, sourceLed, asTapped](int index) {
        if (sourceLed())
            return asTapped([this, index] { m_controller.focusSource(index); });
        return asTapped([this, index] { m_controller.chooseSource(index); });
    };
    sourceHandlers.doubleTap = [this](int index) {
        m_controller.beginRename(PortKind::source, index);
    };
    PortListView::Handlers destinationHandlers;
    // Source-led taps assign the destination; destination-led taps only focus it.
    destinationHandlers.tap = [this, sourceLed, asTapped](int index) {
        if (sourceLed())
            return asTapped([this, index] { m_controller.assignDestination(index); });
        return asTapped([this, index] { m_controller.focusDestination(index); });
    };
    destinationHandlers.doubleTap = [this](int index) {
        m_controller.beginRename(PortKind::destination, index);
    };
    // Badge taps toggle gang membership directly, without the asTapped direction and mode check.
    destinationHandlers.badgeTap = [this](int index) {
        m_controller.toggleDestinationInGang(index);
    };
    // Where a tap only selects (a source to send, a destination to fill), the keyboard's row
    // is the selection; a tap that routes or gangs waits for Space. In Take mode a tap
    // stages or drops what is staged, so there the ring moves alone until Space.
    const auto selects = [this] {
        return m_controller.takeMode() == TakeMode::immediate;
    };
    sourceHandlers.keyboardMoved = [this, sourceLed, selects](int index) {
        if (sourceLed() && selects())
            m_controller.focusSource(index);
    };
    // Multi-select also blocks this, since there a tap gangs rather than selects.
    destinationHandlers.keyboardMoved = [this, sourceLed, selects](int index) {
        if (!sourceLed() && !m_controller.multiSelectMode() && selects())
            m_controller.focusDestination(index);
    };
    // Sets where the keyboard ring starts. Source-led starts at the selected source.
    // Destination-led starts at the source routed to the selected destination on the primary
    // level, or at no row when nothing is selected or routed.
    sourceHandlers.keyboardStart = [this, sourceLed]() -> std::optional<int> {
        if (sourceLed())
            return m_controller.selectedSource();
        const std::optional<int> destination = m_controller.selectedDestination();
        return destination ? m_controller.state().source(*destination, m_controller.primaryLevel())
                           : std::nullopt;
    };
    destinationHandlers.keyboardStart = [this, sourceLed]() -> std::optional<int> {
        return sourceLed() ? std::nullopt : m_controller.selectedDestination();
    };

    sourceHandlers.contextMenu = [this](QWidget *owner, int index, QPoint at) {
        popUpMenu(
            owner, at,
            { { QStringLiteral("Rename Source\u2026"), QStringLiteral("pencil"), [this, index] {
                   m_controller.beginRename(PortKind::source, index);
               } } });
    };
    destinationHandlers.contextMenu = [this](QWidget *owner, int index, QPoint at) {
        // Lock state is read when the menu opens, so the item's title and symbol match it;
        // choosing the item calls toggleLock either way.
        const bool locked = m_controller.state().isLocked(index);
        const auto rename = [this, index] {
            m_controller.beginRename(PortKind::destination, index);
        };
        const auto lock = [this, index] {
            m_controller.toggleLock(index);
        };
        popUpMenu(
            owner, at,
            { { QStringLiteral("Rename Destination\u2026"), QStringLiteral("pencil"), rename },
              { locked ? QStringLiteral("Unlock") : QStringLiteral("Lock"),
                locked ? QStringLiteral("lock.open") : QStringLiteral("lock"), lock } });
    };

    // Both panes are created before bind(), which takes references to their models.
    m_sources = new Pane(controller, PortKind::source, QStringLiteral("Sources"), Theme::green(),
                         false, sourceHandlers, this);
    m_sources->setObjectName(QStringLiteral("sourcePane"));
    m_destinations = new Pane(controller, PortKind::destination, QStringLiteral("Destinations"),
                              Theme::orange(), true, destinationHandlers, this);
    m_destinations->setObjectName(QStringLiteral("destinationPane"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 8);
    row->setSpacing(14);
    row->addWidget(m_sources, 1);
    row->addWidget(m_destinations, 1);

    // Goes through the setter so both panes receive the initial clearance.
    setControlBarClearance(m_clearance);
    bind();
    // Fills the headers once, so they are right before any signal arrives.
    refreshHeaders();
}

DestinationListView::~DestinationListView() = default;

void DestinationListView::bind()
{
    RouterController *c = &m_controller;
    PortRowsModel &sources = m_sources->model();
    PortRowsModel &destinations = m_destinations->model();

    // The model references belong to panes that are children of this view; using this as the
    // connection context ends the connection when the view is destroyed.
    connect(c, &RouterController::visiblePortsChanged, this, [this, &sources, &destinations] {
        sources.portsChanged();
        destinations.portsChanged();
        refreshHeaders();
    });
    connect(c, &RouterController::activePanelIDChanged, this, [this] {
        m_sources->appear();
        m_destinations->appear();
    });
    // Destination details and the subtitles show source and destination labels.
    connect(c, &RouterController::portLabelsChanged, this, [this, &destinations] {
        destinations.refreshAll();
        refreshHeaders();
    });
    connect(c, &RouterController::inputStatusChanged, this,
            [&sources](int input) { sources.refreshPort(input); });
    // A route touches its destination's row, and the source rows only when it is the route
    // of the selected destination (whose source is marked).
    connect(c, &RouterController::routeChanged, this,
            [this, &sources, &destinations](int level, int destination) {
                // Only routes on the primary level are shown, so other levels are ignored.
                if (level != m_controller.primaryLevel())
                    return;
                destinations.refreshPort(destination);
                if (m_controller.selectedDestination() == destination)
                    sources.refreshAll();
                // In source-led mode the destinations subtitle counts fed destinations, so headers
                // are marked stale. The refresh waits for stateChanged, so a burst of route
                // changes refreshes the headers once.
                if (m_controller.routingDirection() == RoutingDirection::sourceLed)
                    m_headersStale = true;
            });
    connect(c, &RouterController::lockChanged, this, [this, &destinations](int destination) {
        destinations.refreshPort(destination);
        // The lock state changes the destination menu's label, so headers are marked stale and
        // refreshed on the next stateChanged.
        m_headersStale = true;
    });
    connect(c, &RouterController::stateChanged, this, [this] {
        // exchange clears the flag and returns its old value, so each stale batch refreshes at
        // most once.
        if (std::exchange(m_headersStale, false))
            refreshHeaders();
    });

    // Mode and selection changes can alter every row's marking and all header parts, so these redo
    // everything.
    const auto everything = [this, &sources, &destinations] {
        sources.refreshAll();
        destinations.refreshAll();
        refreshHeaders();
    };
    // The braced list deduces a single member-pointer type, so every signal listed must have the
    // same signature.
    for (const auto signal :
         { &RouterController::routingDirectionChanged, &RouterController::takeModeChanged,
           &RouterController::primaryLevelChanged, &RouterController::selectedSourceChanged,
           &RouterController::selectedDestinationChanged,
           &RouterController::selectedDestinationsChanged, &RouterController::pendingSourceChanged,
           &RouterController::pendingDestinationChanged,
           &RouterController::pendingDestinationsChanged,
           &RouterController::multiSelectModeChanged }) {
        connect(c, signal, this, everything);
    }
}

// The PaneHeader setters compare against what is shown, so calling this often only relays out when
// something differs.
void DestinationListView::refreshHeaders()
{
    PaneHeader &sources = m_sources->header();
    sources.setSubtitle(sourceSubtitle(m_controller));
    sources.setCount(int(m_controller.visibleSources().size()));
    PaneHeader &destinations = m_destinations->header();
    destinations.setSubtitle(destinationSubtitle(m_controller));
    destinations.setCount(int(m_controller.visibleDestinations().size()));
    destinations.setActions(destinationHeaderActions(m_controller));
}

void DestinationListView::setControlBarClearance(int clearance)
{
    // Negative values clamp to zero, for example -8 becomes 0, before both panes get the same
    // clearance.
    m_clearance = std::max(0, clearance);
    m_sources->setClearance(m_clearance);
    m_destinations->setClearance(m_clearance);
}
