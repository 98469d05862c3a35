// Takes, routing directions, staging, locks and renames of RouterController.
#include "Controllers/RouterController.h"
#include "Controllers/SalvoMatcher.h"

#include "Model/LabelStore.h"
#include "Platform/Observed.h"
#include "Platform/Text.h"

#include <algorithm>

namespace {

QList<int> sorted(const QSet<int> &set)
{
    QList<int> list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// --- Derived staging values ----------------------------------------------------------------

std::optional<RouterController::PendingTake> RouterController::pendingTake() const
{
    if (m_routingDirection == RoutingDirection::sourceLed && m_selectedSource
        && !m_pendingDestinations.isEmpty()) {
        return PendingTake { *m_selectedSource, sorted(m_pendingDestinations) };
    }
    if (m_pendingSource && !m_pendingDestinations.isEmpty())
        return PendingTake { *m_pendingSource, sorted(m_pendingDestinations) };
    if (m_pendingSource && m_pendingDestination)
        return PendingTake { *m_pendingSource, { *m_pendingDestination } };
    return std::nullopt;
}

bool RouterController::hasStaging() const
{
    return m_pendingDestination || m_pendingSource || !m_pendingDestinations.isEmpty();
}

QList<int> RouterController::xyTargets() const
{
    if (!m_selectedDestinations.isEmpty())
        return sorted(m_selectedDestinations);
    if (m_selectedDestination)
        return { *m_selectedDestination };
    return {};
}

namespace {

// Visible destinations that a gang or a select-all may take.
QSet<int> visibleUnlocked(const QList<Port> &visible, const QSet<int> &locked)
{
    QSet<int> indices;
    indices.reserve(visible.size());
    for (const Port &port : visible) {
        if (!locked.contains(port.index))
            indices.insert(port.index);
    }
    return indices;
}

} // namespace

bool RouterController::allGanged() const
{
    const QSet<int> unlocked = visibleUnlocked(visibleDestinations(), m_state.lockedDestinations);
    return !unlocked.isEmpty() && m_selectedDestinations == unlocked;
}

bool RouterController::allDestinationsStaged() const
{
    const QSet<int> unlocked = visibleUnlocked(visibleDestinations(), m_state.lockedDestinations);
    return !unlocked.isEmpty() && m_pendingDestinations == unlocked;
}

// --- The link for commands ----------------------------------------------------------------

RouterDriverPtr RouterController::onlineDriver() const
{
    // A driver whose router stopped answering stays until the next connect or disconnect.
    return m_status.isConnected() ? m_driver : nullptr;
}

bool RouterController::refusedOffline()
{
    if (onlineDriver())
        return false;
    setLastError(DriverError::notConnectedError().localizedDescription()
                 + QStringLiteral(" Nothing was sent."));
    return true;
}

// --- Take ----------------------------------------------------------------------------------

void RouterController::take(int source, int destination)
{
    if (refusedOffline())
        return;
    // Locks are checked before anything else happens to the take, so a locked destination gets no
    // local write, no usage count and no command.
    if (m_state.isLocked(destination)) {
        // The lookup is bounds-checked: an index outside the destination list still gets an error
        // message, naming a generic word instead of a label.
        const QString label = destination >= 0 && destination < m_state.destinations.size()
            ? m_state.destinations.at(destination).label
            : QStringLiteral("Destination");
        setLastError(Text::isolated(label) + QStringLiteral(" is locked."));
        return;
    }

    // One route and one undo entry are built per active level; with no active levels both lists
    // stay empty.
    const QList<int> levels = activeLevels();
    if (m_usage.countTake)
        m_usage.countTake();

    QList<RouteUndo> undo;
    QList<Route> routes;
    undo.reserve(levels.size());
    routes.reserve(levels.size());
    for (int level : levels) {
        // The previous source is read before writeRoute overwrites it, so the undo can put back
        // the routing from before the take, including an unrouted crosspoint held as an empty
        // optional.
        undo.append({ level, destination, m_state.source(destination, level) });
        routes.append(Route { level, destination, source });
    }
    {
        const NotifyBatch batch(*this);
        // Shown at once, and unconfirmed until the router reports the crosspoint.
        for (int level : levels) {
            // The crosspoint is marked before the local write; diff() later counts matching routes
            // still in this set as unconfirmed.
            m_unconfirmed.insert(SalvoMatcher::crosspoint(level, destination));
            writeRoute(level, destination, source);
        }
    }

    // Copied by value, so the queued task uses the driver as it was at take time even if m_driver
    // changes before the task runs.
    RouterDriverPtr driver = m_driver;
    runTask([this, driver, routes, undo] {
        driver->takeAll(routes, guarded([undo](RouterController &self, DriverResult result) {
                            // A successful result needs nothing more; a failed one undoes the
                            // local writes from the undo list and shows the driver's error.
                            if (result)
                                return;
                            self.revert(undo);
                            self.setLastError(result.error().localizedDescription());
                        }));
    });
}

void RouterController::confirmTake()
{
    // pendingTake() picks the source and destinations from whichever staging form is set, with the
    // destinations sorted ascending.
    const std::optional<PendingTake> staged = pendingTake();
    // Refused as a whole, so the staging stays for when the router is back.
    if (!staged || refusedOffline())
        return;
    // One batch wraps every take of the group. Each take still checks its own lock, so a locked
    // destination in the staging is skipped with an error while the others go out.
    const NotifyBatch batch(*this);
    for (int destination : staged->destinations)
        take(staged->source, destination);
    // Cleared after all takes, including ones refused for a lock; the offline case returned
    // earlier and keeps the staging.
    clearPending();
}

// --- Destination-led picks -----------------------------------------------------------------

void RouterController::stageXY(int source)
{
    const QList<int> targets = xyTargets();
    if (targets.isEmpty())
        return;
    // One target is staged as the single pending destination with the set emptied; two or more go
    // into the set with the single one cleared, so only one form is staged at a time.
    if (targets.size() == 1) {
        setPendingDestinations({});
        setPendingDestination(targets.first());
    } else {
        setPendingDestination(std::nullopt);
        setPendingDestinations(QSet<int>(targets.cbegin(), targets.cend()));
    }
    // The source is set after the destinations are in place.
    setPendingSource(source);
}

void RouterController::selectDestination(int destination)
{
    // Only confirm mode stages a pick; in any other mode this call changes nothing.
    if (m_takeMode != TakeMode::confirm)
        return;
    setPendingDestinations({});
    setPendingDestination(destination);
    // The pending source is cleared, so a new destination waits for a fresh source choice before
    // pendingTake() has anything.
    setPendingSource(std::nullopt);
}

void RouterController::focusDestination(int destination)
{
    // In destination-led multi-select a tap toggles gang membership instead of moving the focus.
    if (m_multiSelectMode && m_routingDirection == RoutingDirection::destinationLed) {
        toggleDestinationInGang(destination);
        return;
    }
    setSelectedDestination(destination);
    // Focusing a single destination drops any gang.
    setSelectedDestinations({});
    if (m_takeMode == TakeMode::confirm) {
        setPendingDestinations({});
        setPendingDestination(destination);
        setPendingSource(std::nullopt);
    }
}

void RouterController::toggleDestinationInGang(int destination)
{
    if (m_routingDirection != RoutingDirection::destinationLed)
        return;

    // With no gang yet, the current focus seeds it, so toggling another destination makes a gang
    // of two, and toggling the focus itself leaves nothing.
    QSet<int> gang = m_selectedDestinations;
    if (gang.isEmpty() && m_selectedDestination)
        gang.insert(*m_selectedDestination);
    if (gang.contains(destination))
        gang.remove(destination);
    else
        gang.insert(destination);

    // A gang of one is held as the focus alone.
    setSelectedDestinations(gang.size() >= 2 ? gang : QSet<int>());
    // Focus follows a destination that was just added; after a removal it moves to the lowest
    // remaining index, e.g. gang {4, 9} with 9 removed focuses 4, and an emptied gang clears the
    // focus.
    if (gang.contains(destination))
        setSelectedDestination(destination);
    else if (!gang.isEmpty())
        setSelectedDestination(*std::min_element(gang.cbegin(), gang.cend()));
    else
        setSelectedDestination(std::nullopt);

    // In confirm mode the staging is rebuilt from the new gang with any armed source kept; with no
    // armed source the staging is only cleared.
    if (m_takeMode == TakeMode::confirm) {
        const std::optional<int> armed = m_pendingSource;
        setPendingDestination(std::nullopt);
        setPendingDestinations({});
        if (armed)
            stageXY(*armed);
    }
}

void RouterController::chooseSource(int source)
{
    // No gang and no focus means no targets, so nothing is taken or staged.
    const QList<int> targets = xyTargets();
    if (targets.isEmpty())
        return;
    // Immediate mode takes every target inside one batch; any other mode only stages them with
    // this source.
    if (m_takeMode == TakeMode::immediate) {
        const NotifyBatch batch(*this);
        for (int destination : targets)
            take(source, destination);
    } else {
        stageXY(source);
    }
}

void RouterController::selectAllInGang()
{
    if (!m_multiSelectMode)
        return;
    // Every visible unlocked destination joins the gang; the focus is left as it is.
    setSelectedDestinations(visibleUnlocked(visibleDestinations(), m_state.lockedDestinations));
}

void RouterController::deselectAllInGang()
{
    // Gang and focus always go; staging is cleared only in confirm mode.
    setSelectedDestinations({});
    setSelectedDestination(std::nullopt);
    if (m_takeMode == TakeMode::confirm)
        clearPending();
}

void RouterController::_setMultiSelectMode(bool on)
{
    // Setting the current value again returns early, so no selections or staging are touched.
    if (on == m_multiSelectMode)
        return;
    setMultiSelectMode(on);
    // Leaving multi-select drops the gang but keeps the focused destination.
    if (!on) {
        setSelectedDestinations({});
        if (m_takeMode == TakeMode::confirm)
            clearPending();
    }
}

// --- Source-led picks ----------------------------------------------------------------------

void RouterController::focusSource(int source)
{
    // Picking a source discards all staging, so destinations staged for an earlier source never
    // carry over.
    setSelectedSource(source);
    setPendingDestinations({});
    setPendingDestination(std::nullopt);
    setPendingSource(std::nullopt);
}

void RouterController::assignDestination(int destination)
{
    // Without a selected source there is nothing to route to the destination.
    if (!m_selectedSource)
        return;
    if (m_takeMode == TakeMode::immediate) {
        take(*m_selectedSource, destination);
        return;
    }
    // Confirm mode toggles the destination in the staged set. A staged destination that is now
    // locked can still be removed, but a locked one is never added.
    QSet<int> staged = m_pendingDestinations;
    if (staged.contains(destination))
        staged.remove(destination);
    else if (!m_state.isLocked(destination))
        staged.insert(destination);
    setPendingDestinations(staged);
}

void RouterController::selectAllDestinations()
{
    // Only source-led routing with a selected source can select all.
    if (m_routingDirection != RoutingDirection::sourceLed || !m_selectedSource)
        return;
    // Confirm mode is forced, since select-all stages destinations instead of taking them.
    setTakeMode(TakeMode::confirm);
    setPendingDestination(std::nullopt);
    setPendingSource(std::nullopt);
    setPendingDestinations(visibleUnlocked(visibleDestinations(), m_state.lockedDestinations));
}

void RouterController::setDirection(RoutingDirection direction)
{
    // Gang, multi-select and all staging are dropped, so no staging made under the old direction
    // reaches pendingTake().
    setRoutingDirection(direction);
    setSelectedDestinations({});
    setMultiSelectMode(false);
    clearPending();
}

// --- Locks ---------------------------------------------------------------------------------

void RouterController::toggleLock(int destination)
{
    // Offline, the lock is refused before the local write, so the shown state never differs from
    // what was sent.
    if (refusedOffline())
        return;
    // The lock state is shown at once; a failed command writes wasLocked back.
    const bool wasLocked = m_state.isLocked(destination);
    RouterDriverPtr driver = m_driver;
    writeLock(destination, !wasLocked);

    runTask([this, driver, destination, wasLocked] {
        // The level is read when the command goes out, as the operator last chose it.
        driver->setLock(
            destination, m_primaryLevel, !wasLocked,
            guarded([destination, wasLocked](RouterController &self, DriverResult result) {
                if (result)
                    return;
                self.writeLock(destination, wasLocked);
                self.setLastError(result.error().localizedDescription());
            }));
    });
}

// --- Renames -------------------------------------------------------------------------------

void RouterController::setRenameTarget(const std::optional<PortRef> &target)
{
    Observed::assign(m_renameTarget, target, [this] { emit renameTargetChanged(); });
}

void RouterController::setRenameDraft(const QString &draft)
{
    Observed::assign(m_renameDraft, draft, [this] { emit renameDraftChanged(); });
}

void RouterController::beginRename(PortKind kind, int index)
{
    const QList<Port> &ports
        = kind == PortKind::destination ? m_state.destinations : m_state.sources;
    // The draft starts as the current label, or empty when the index is out of range.
    setRenameDraft(index >= 0 && index < ports.size() ? ports.at(index).label : QString());
    setRenameTarget(PortRef { kind, index });
}

LabelStore::Failure RouterController::commitRename()
{
    // Without a rename target there is nothing to commit, and no failure is returned.
    if (!m_renameTarget)
        return std::nullopt;
    const PortRef target = *m_renameTarget;
    // The target is cleared whatever the store returns, so a failed rename also ends editing.
    LabelStore::Failure failure = rename(target.kind, target.index, m_renameDraft);
    setRenameTarget(std::nullopt);
    return failure;
}

LabelStore::Failure RouterController::rename(PortKind kind, int index, const QString &name)
{
    // A single rename goes through the same path as a batch of one edit.
    return rename(QList<LabelStore::Edit> { { kind, index, name } });
}

LabelStore::Failure RouterController::rename(const QList<LabelStore::Edit> &renames)
{
    // Overrides are applied from the store before anything is sent, whatever the store returned.
    LabelStore::Failure failure = m_labelStore.set(renames, m_connection.id);
    applyLabelOverrides();

    // A refused rename was undone: nothing is renamed, here or on the router. Offline, the
    // override is the rename, and the router keeps its own name.
    const RouterDriverPtr driver = onlineDriver();
    if (!driver || (failure && failure->kind == StoreFailure::Kind::refused))
        return failure;
    for (const LabelStore::Edit &rename : renames) {
        // An edit with no label, or one that is only whitespace, sends nothing to the router.
        const QString trimmed = rename.label.value_or(QString()).trimmed();
        if (trimmed.isEmpty())
            continue;
        // One task per edit, capturing the online driver by value.
        runTask([driver, trimmed, index = rename.index, kind = rename.kind] {
            // The override already stands; a router that refuses or cannot rename is not news.
            driver->setLabel(trimmed, index, kind, [](DriverResult) {});
        });
    }
    // A failure that is not a refusal is still returned after the labels have been sent.
    return failure;
}
