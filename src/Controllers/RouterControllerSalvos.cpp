// Sub-panel operations and salvos of RouterController.
#include "Controllers/RouterController.h"
#include "Controllers/SalvoMatcher.h"

#include "Model/PanelStore.h"
#include "Model/SalvoStore.h"
#include "Platform/Text.h"

#include <algorithm>

// --- Sub-panels ----------------------------------------------------------------------------

SubPanel RouterController::newPanelDraft() const
{
    // Existing names are lowercased before comparing, so "PANEL 3" blocks "Panel 3". Counting
    // starts at the panel count plus one, e.g. with three panels and "Panel 4" taken the draft is
    // "Panel 5".
    QSet<QString> names;
    for (const SubPanel &panel : m_panels)
        names.insert(panel.name.toLower());
    qint64 number = qint64(m_panels.size()) + 1;
    while (names.contains(QStringLiteral("panel ") + QString::number(number)))
        ++number;

    SubPanel draft;
    draft.id = QUuid::createUuid();
    draft.name = QStringLiteral("Panel ") + QString::number(number);
    return draft;
}

StoreOutcome RouterController::savePanel(const SubPanel &panel, bool activate)
{
    // The store is written first and then m_panels is reloaded from it, so the checks below see
    // the saved panel.
    StoreOutcome outcome = m_panelStore.upsert(panel, m_connection.id);
    reloadPanels();
    // Only saving the active panel resets staging and prunes selections.
    if (m_activePanelID && panel.id == *m_activePanelID) {
        // The active panel's ports may have changed under the staging and selections.
        clearPending();
        pruneSelectionsToVisible();
    }
    // Activation needs the reloaded panels to contain the panel; its outcome is combined with the
    // save's through firstFailure.
    if (activate && panelWithId(panel.id))
        outcome = firstFailure(outcome, chooseActivePanel(panel.id));
    return outcome;
}

StoreOutcome RouterController::duplicatePanel(const SubPanel &panel)
{
    SubPanel copy = panel;
    copy.id = QUuid::createUuid();
    // The copy gets a new id and a " Copy" suffix; the name is not checked against existing
    // panels.
    copy.name = panel.name + QStringLiteral(" Copy");
    StoreOutcome outcome = savePanel(copy);

    const QList<Salvo> current = m_salvos;
    // Each salvo scoped to the original panel is cloned with a new id and pointed at the copy;
    // other salvos are left alone.
    for (const Salvo &salvo : current) {
        if (salvo.panelID != panel.id)
            continue;
        Salvo scoped = salvo;
        scoped.id = QUuid::createUuid();
        scoped.panelID = copy.id;
        outcome = firstFailure(outcome, m_salvoStore.add(scoped, m_connection.id));
    }
    // The salvos are reloaded once after all adds.
    reloadSalvos();
    return outcome;
}

StoreOutcome RouterController::deletePanel(const SubPanel &panel)
{
    // Salvos are removed before the panel, and every store call runs even when an earlier one
    // failed, with the outcomes combined through firstFailure.
    StoreOutcome outcome = m_salvoStore.removeAll(panel.id, m_connection.id);
    reloadSalvos();
    outcome = firstFailure(outcome, m_panelStore.remove(panel.id, m_connection.id));
    reloadPanels();
    // Deleting the active panel leaves no active panel.
    if (m_activePanelID && *m_activePanelID == panel.id)
        outcome = firstFailure(outcome, chooseActivePanel(std::nullopt));
    return outcome;
}

StoreOutcome RouterController::movePanels(const QSet<int> &fromOffsets, int toOffset)
{
    // Offsets are passed to the store in ascending order.
    QList<int> offsets(fromOffsets.cbegin(), fromOffsets.cend());
    std::sort(offsets.begin(), offsets.end());
    StoreOutcome outcome = m_panelStore.move(offsets, toOffset, m_connection.id);
    reloadPanels();
    return outcome;
}

// --- Salvo listing -------------------------------------------------------------------------

std::optional<QUuid> RouterController::scopeOf(const Salvo &salvo) const
{
    // A salvo with no panel, or whose panel no longer exists, belongs to the full router.
    if (panelWithId(salvo.panelID))
        return salvo.panelID;
    return std::nullopt;
}

QList<Salvo> RouterController::visibleSalvos() const
{
    QList<Salvo> listed;
    for (const Salvo &salvo : m_salvos) {
        // The optionals are compared, so with no active panel the full-router salvos are listed,
        // including those left from deleted panels.
        if (scopeOf(salvo) == m_activePanelID)
            listed.append(salvo);
    }
    return listed;
}

QList<Salvo> RouterController::fullRouterSalvos() const
{
    QList<Salvo> listed;
    for (const Salvo &salvo : m_salvos) {
        if (!scopeOf(salvo))
            listed.append(salvo);
    }
    return listed;
}

bool RouterController::showsSalvoStrip() const
{
    // The strip shows for any active panel, even one with no salvos.
    return activePanel().has_value() || !visibleSalvos().isEmpty();
}

int RouterController::salvoCount(const SubPanel &panel) const
{
    // Counts by stored panelID, so this is the number duplicatePanel copies and deletePanel
    // removes.
    return int(std::count_if(m_salvos.cbegin(), m_salvos.cend(),
                             [&](const Salvo &salvo) { return salvo.panelID == panel.id; }));
}

// --- Capture -------------------------------------------------------------------------------

QList<Route> RouterController::capture(const std::optional<QUuid> &panelID) const
{
    QList<int> destinations;
    const std::optional<SubPanel> panel = panelWithId(panelID);
    // With no panel found, every destination is captured; a panel captures only those of its
    // destinations still present on the router, in the panel's order.
    if (!panel) {
        destinations.reserve(m_state.destinations.size());
        for (const Port &port : m_state.destinations)
            destinations.append(port.index);
    } else {
        QSet<int> present;
        present.reserve(m_state.destinations.size());
        for (const Port &port : m_state.destinations)
            present.insert(port.index);
        for (int index : panel->destinationIndices) {
            if (present.contains(index))
                destinations.append(index);
        }
    }

    QList<Route> routes;
    // Levels with no routing and destinations with no source are skipped, e.g. 2 levels and 3
    // destinations with one crosspoint unrouted gives 5 routes.
    for (const RouterLevel &level : m_state.levels) {
        const auto levelRouting = m_state.routing.constFind(level.index);
        if (levelRouting == m_state.routing.cend())
            continue;
        for (int destination : std::as_const(destinations)) {
            const auto source = levelRouting->constFind(destination);
            if (source != levelRouting->cend())
                routes.append(Route { level.index, destination, *source });
        }
    }
    return routes;
}

StoreOutcome RouterController::saveSalvo(const QString &name, const std::optional<QUuid> &panelID)
{
    const QString trimmed = name.trimmed();
    // A blank name returns no outcome and sets no error.
    if (trimmed.isEmpty())
        return std::nullopt;
    const QList<Route> routes = capture(panelID);
    if (routes.isEmpty()) {
        setLastError(QStringLiteral(
            "Nothing to capture — none of this panel's destinations exist on this router."));
        return std::nullopt;
    }
    // panelID is stored only when that panel exists, so an unknown id saves a full-router salvo.
    const std::optional<SubPanel> panel = panelWithId(panelID);

    Salvo salvo;
    salvo.id = QUuid::createUuid();
    salvo.name = trimmed;
    salvo.routes = routes;
    salvo.savedAt = ReferenceDate::secondsNow();
    salvo.panelID = panel ? std::optional<QUuid>(panel->id) : std::nullopt;
    StoreOutcome outcome = m_salvoStore.add(salvo, m_connection.id);
    reloadSalvos();
    return outcome;
}

StoreOutcome RouterController::updateSalvo(const Salvo &salvo)
{
    // The routes are recaptured from the current routing under the salvo's panel, replacing the
    // stored ones; the name is kept.
    const QList<Route> routes = capture(salvo.panelID);
    if (routes.isEmpty()) {
        setLastError(QStringLiteral(
            "Nothing to capture — none of this salvo's destinations exist on this router."));
        return std::nullopt;
    }
    StoreOutcome outcome
        = m_salvoStore.update(salvo.id, routes, ReferenceDate::secondsNow(), m_connection.id);
    reloadSalvos();
    return outcome;
}

StoreOutcome RouterController::deleteSalvo(const Salvo &salvo)
{
    StoreOutcome outcome = m_salvoStore.remove(salvo.id, m_connection.id);
    reloadSalvos();
    return outcome;
}

std::optional<StoreOutcome> RouterController::renameSalvo(const Salvo &salvo, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // A case-insensitive name clash with another salvo of the same panelID returns nothing, the
    // same as a blank name. The salvo's own name is excluded, so a change of case alone goes
    // through.
    for (const Salvo &other : std::as_const(m_salvos)) {
        if (other.id != salvo.id && other.panelID == salvo.panelID
            && other.name.compare(trimmed, Qt::CaseInsensitive) == 0) {
            return std::nullopt;
        }
    }
    StoreOutcome outcome = m_salvoStore.rename(salvo.id, trimmed, m_connection.id);
    reloadSalvos();
    // The outer optional tells a rename that was never tried apart from the store's outcome.
    return std::optional<StoreOutcome>(std::in_place, outcome);
}

// --- Comparison and firing -----------------------------------------------------------------

bool RouterController::inRange(const Route &route, const QSet<int> &levels) const
{
    // Checked against the list sizes and the known levels, so a negative index, an index past the
    // end or an unknown level is out of range.
    return route.destination >= 0 && route.destination < m_state.destinations.size()
        && route.source >= 0 && route.source < m_state.sources.size()
        && levels.contains(route.level);
}

RouterController::SalvoDiff RouterController::diff(const Salvo &salvo) const
{
    SalvoDiff result;
    const QSet<int> levels = levelIndices();
    for (const Route &route : salvo.routes) {
        if (!inRange(route, levels)) {
            result.outOfRange.append(route);
            continue;
        }
        // E.g. four in-range routes on unlocked destinations, two already live (one still
        // unconfirmed), give alreadyMatching 2, unconfirmed 1 and two changes.
        const std::optional<int> live = m_state.source(route.destination, route.level);
        const bool matches = live && *live == route.source;
        // Routes on locked destinations are listed apart; they count as differing only when they
        // do not match.
        if (!m_state.isLocked(route.destination)) {
            if (matches) {
                ++result.alreadyMatching;
                if (m_unconfirmed.contains(
                        SalvoMatcher::crosspoint(route.level, route.destination)))
                    ++result.unconfirmed;
            } else {
                result.changes.append(route);
            }
        } else {
            result.lockedRoutes.append(route);
            if (!matches)
                ++result.lockedDiffering;
        }
    }
    return result;
}

QList<Route> RouterController::applicableRoutes(const Salvo &salvo) const
{
    QList<Route> routes;
    const QSet<int> levels = levelIndices();
    for (const Route &route : salvo.routes) {
        // Routes that already match are kept and sent again; only out-of-range and locked routes
        // are dropped.
        if (inRange(route, levels) && !m_state.isLocked(route.destination))
            routes.append(route);
    }
    return routes;
}

void RouterController::fireSalvo(const Salvo &salvo)
{
    // Offline is checked before the salvo is filtered, so no error names the salvo then.
    if (refusedOffline())
        return;
    const QList<Route> routes = applicableRoutes(salvo);
    if (routes.isEmpty()) {
        setLastError(QLatin1Char('"') + Text::isolated(salvo.name)
                     + QStringLiteral("\" has no routes that apply to this router."));
        return;
    }
    if (m_usage.countSalvoFire)
        m_usage.countSalvoFire();

    QList<RouteUndo> undo;
    undo.reserve(routes.size());
    // The batch covers every local write and the queued task.
    const NotifyBatch batch(*this);
    for (const Route &route : routes) {
        undo.append(
            { route.level, route.destination, m_state.source(route.destination, route.level) });
        // Unconfirmed until the router reports it.
        m_unconfirmed.insert(SalvoMatcher::crosspoint(route.level, route.destination));
        writeRoute(route.level, route.destination, route.source);
    }

    // Copied by value, so the queued task uses the driver as it was at fire time.
    RouterDriverPtr driver = m_driver;
    runTask([this, driver, routes, undo] {
        driver->takeAll(routes, guarded([undo](RouterController &self, DriverResult result) {
                            if (result)
                                return;
                            // revert() walks newest first: a salvo that names one crosspoint
                            // twice still gets the routing from before the fire back.
                            self.revert(undo);
                            self.setLastError(result.error().localizedDescription());
                        }));
    });
}
