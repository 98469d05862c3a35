/*
 * Follows signed commands from the moment they are opened until the router confirms them,
 * contradicts them or lets them run out of time. open() files each target under its key; a key
 * holds one entry, and a later command takes it over from an earlier one. sent() and the answer
 * calls count unanswered commands, and observe() matches router reports against the entries. An
 * answered entry waits one grace period; sweep() then asks for a re-read and, once past the
 * deadline, gives up. Outcomes collect in m_told, m_putBacks and m_rereads until flush() emits
 * refusal events, followed by events that restore what the router holds.
 */
#include "Drivers/PendingCommands.h"

#include <QSet>

namespace {

bool holdsSame(const CommandTarget &asked, const CommandTarget &report)
{
    // Keys already match here. A route is confirmed by the same source, a lock by the same state,
    // and a label by the same text.
    switch (asked.kind) {
    case CommandTarget::Kind::route:
        return asked.source == report.source;
    case CommandTarget::Kind::lock:
        return asked.locked == report.locked;
    case CommandTarget::Kind::label:
        break;
    }
    return asked.label == report.label;
}

// Each port once: a take on several levels of one destination is about one port.
QList<PortRef> portsOf(const QList<CommandTarget> &targets)
{
    QList<PortRef> ports;
    QSet<PortRef> seen;
    for (const CommandTarget &target : targets) {
        // Routes and locks count as their destination port, and labels as their own port kind. The
        // set drops repeats, so two levels of destination 3 give one port.
        const PortRef port { target.kind == CommandTarget::Kind::label ? target.port
                                                                       : PortKind::destination,
                             target.index };
        if (!seen.contains(port)) {
            seen.insert(port);
            ports.append(port);
        }
    }
    return ports;
}

} // namespace

PendingCommands::PendingCommands()
    : PendingCommands(Timing {})
{ }

PendingCommands::PendingCommands(Timing timing)
    : m_timing(timing)
{ }

PendingCommands::Id PendingCommands::open(const QList<CommandTarget> &targets)
{
    // m_commands is a std::map keyed by increasing ids, so forgetting its first entry drops the
    // oldest command.
    if (int(m_commands.size()) >= maxCommands)
        forgetOldestCommand();
    const Id id = ++m_nextId;
    Command &command = m_commands[id];
    for (const CommandTarget &target : targets) {
        const quint64 key = target.key();
        auto held = m_entries.find(key);
        if (held != m_entries.end()) {
            if (held->command == id) { // named twice in one command: the last one counts
                held->asked = target;
                continue;
            }
            // A later command takes over the target; the earlier one no longer waits for it.
            const Id earlier = held->command;
            m_entries.erase(held);
            release(earlier);
        } else if (m_entries.size() >= maxTargets) {
            // When the entry table is full, the oldest command's entry is given up: it is told as
            // expired and put back.
            giveUpOldest();
        }
        m_entries.insert(key, Entry { target, id, Phase::waiting, {}, {} });
        command.keys.append(key);
        ++command.open;
    }
    // The next sent() uses this id.
    m_opened = id;
    return id;
}

PendingCommands::Id PendingCommands::sent()
{
    // When nothing was opened, sent() opens an empty command. A second sent() for the same command
    // is not counted again. The first unanswered command restarts the answer clock.
    const Id id = m_opened ? *std::exchange(m_opened, std::nullopt) : open({});
    m_opened.reset();
    const auto command = m_commands.find(id);
    if (command == m_commands.end() || command->second.sent)
        return id;
    command->second.sent = true;
    if (m_unanswered++ == 0)
        m_lastAnswer = Clock::now();
    return id;
}

void PendingCommands::notSent(Id id)
{
    const auto command = m_commands.find(id);
    if (command == m_commands.end())
        return;
    // Only a command that was sent and not yet answered was counted. Its targets are put back at
    // once, not at the next flush.
    if (command->second.sent && !command->second.answered)
        --m_unanswered;
    for (const CommandTarget &asked : takeTargets(id, command->second))
        putBack(asked);
    m_commands.erase(command);
}

QList<CommandTarget> PendingCommands::takeTargets(Id id, const Command &command)
{
    QList<CommandTarget> targets;
    for (quint64 key : std::as_const(command.keys)) {
        const auto entry = m_entries.constFind(key);
        if (entry == m_entries.cend() || entry->command != id)
            continue; // settled since, or taken over by a later command
        targets.append(entry->asked);
        m_entries.erase(entry);
    }
    return targets;
}

void PendingCommands::markAnswered(Id id, Command &command)
{
    if (command.answered)
        return;
    command.answered = true;
    // Only a sent command was counted as unanswered. Waiting entries move to answered and are due
    // after the grace period, for a re-read by sweep().
    if (command.sent)
        --m_unanswered;
    const Clock::time_point now = Clock::now();
    m_lastAnswer = now;
    for (quint64 key : std::as_const(command.keys)) {
        auto entry = m_entries.find(key);
        if (entry == m_entries.end() || entry->command != id || entry->phase != Phase::waiting)
            continue;
        entry->phase = Phase::answered;
        entry->answeredAt = now;
        entry->due = now + m_timing.grace;
    }
    if (command.open > 0)
        arm(now + m_timing.grace);
}

void PendingCommands::answered(Id id)
{
    const auto command = m_commands.find(id);
    if (command == m_commands.end())
        return;
    markAnswered(id, command->second);
    // A command with targets still open stays until release() brings its count to zero.
    if (command->second.open == 0)
        m_commands.erase(command);
}

void PendingCommands::answerOldest()
{
    // The map runs in id order, so this answers the oldest sent, unanswered command.
    for (auto &[id, command] : m_commands) {
        if (command.sent && !command.answered) {
            answered(id);
            return;
        }
    }
}

void PendingCommands::refused(Id id, const QString &reason)
{
    const auto command = m_commands.find(id);
    if (command == m_commands.end())
        return;
    markAnswered(id, command->second);
    const QList<CommandTarget> targets = takeTargets(id, command->second);
    for (const CommandTarget &asked : targets) {
        tell(Outcome::refused, asked, reason);
        m_putBacks.append(asked);
        m_rereads.append(asked); // what it holds instead is read at the flush
    }
    // When every target was already settled or taken over, the refusal is still told, with no
    // targets, so its reason is not lost.
    if (targets.isEmpty())
        m_told.append({ Outcome::refused, CommandTarget::Kind::route, reason, {} });
    m_commands.erase(command);
}

void PendingCommands::observe(const CommandTarget &report, bool shown)
{
    if (m_entries.isEmpty())
        return;
    const auto entry = m_entries.find(report.key());
    if (entry == m_entries.end())
        return;
    const Id id = entry->command;
    if (holdsSame(entry->asked, report)) {
        // A matching report settles the entry whatever its phase, and releases its command.
        if (!shown) // a repeat the parser kept to itself; the controller waits for it
            emitEvent(report.event());
        if (entry->phase == Phase::rereading)
            heard();
        m_entries.erase(entry);
        const auto command = m_commands.find(id);
        if (command != m_commands.end()) {
            markAnswered(id, command->second); // carried out is answered, whatever follows
            release(id);
        }
        return;
    }
    switch (entry->phase) {
    case Phase::waiting:
        // The router may not have acted yet, so a differing report here proves nothing.
        return; // what it held before it took the command in
    case Phase::answered: {
        const CommandTarget asked = entry->asked;
        m_entries.erase(entry);
        // Answered and then shown different before any re-read: the command did not hold.
        tell(Outcome::contradicted, asked);
        if (!shown)
            m_putBacks.append(asked);
        release(id);
        return;
    }
    case Phase::rereading:
        // Not done yet, maybe; shown as the router has it until the deadline decides.
        if (!shown)
            m_putBacks.append(entry->asked);
        heard();
        return;
    }
}

void PendingCommands::release(Id id)
{
    const auto command = m_commands.find(id);
    if (command == m_commands.end())
        return;
    // The command is erased only when nothing is open and it is answered, so an unanswered command
    // keeps its count.
    if (--command->second.open <= 0 && command->second.answered)
        m_commands.erase(command);
}

void PendingCommands::putBack(const CommandTarget &asked)
{
    // The parser's last report wins. Without one, a route shows no source and a lock shows
    // unlocked.
    std::optional<CommandTarget> held;
    if (m_protocol.reported)
        held = m_protocol.reported(asked);
    if (held) {
        emitEvent(held->event());
        return;
    }
    // Nothing reported is nothing confirmed: no source, not locked. A name stays as it is.
    if (asked.kind == CommandTarget::Kind::route)
        emitEvent(CommandTarget::route(asked.level, asked.index, std::nullopt).event());
    else if (asked.kind == CommandTarget::Kind::lock)
        emitEvent(CommandTarget::lock(asked.index, false).event());
}

void PendingCommands::tell(Outcome outcome, const CommandTarget &asked, const QString &reason)
{
    // Targets with the same outcome, kind and reason are grouped into one report. Example: three
    // routes expiring together give one event.
    for (Told &told : m_told) {
        if (told.outcome == outcome && told.kind == asked.kind && told.reason == reason) {
            told.targets.append(asked);
            return;
        }
    }
    m_told.append({ outcome, asked.kind, reason, { asked } });
}

void PendingCommands::giveUpOldest()
{
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // Scans every entry for the lowest command id.
        if (oldest == m_entries.end() || it->command < oldest->command)
            oldest = it;
    }
    if (oldest == m_entries.end())
        return;
    const CommandTarget asked = oldest->asked;
    const Id id = oldest->command;
    m_entries.erase(oldest);
    tell(Outcome::expired, asked);
    m_putBacks.append(asked);
    release(id);
}

void PendingCommands::forgetOldestCommand()
{
    // begin() is the lowest id, the oldest command. The map must not be empty here.
    const auto oldest = m_commands.begin();
    const Id id = oldest->first;
    markAnswered(id, oldest->second); // forgotten, so the link no longer waits for it
    for (const CommandTarget &asked : takeTargets(id, oldest->second)) {
        tell(Outcome::expired, asked);
        m_putBacks.append(asked);
    }
    // markAnswered() leaves the command in place, so it is erased here.
    m_commands.erase(id);
}

void PendingCommands::arm(Clock::time_point due)
{
    // An earlier or equal pending sweep is kept. Example: pending at 500 ms, arm(800) changes
    // nothing, while arm(300) reschedules. Without a schedule hook there is no sweep.
    if (m_sweep.isPending() && m_sweepDue && *m_sweepDue <= due)
        return;
    if (!m_link.schedule)
        return;
    m_sweep.cancel();
    m_sweepDue = due;
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    // A due time already past gives a zero delay.
    m_sweep = m_link.schedule(std::max(delay, std::chrono::milliseconds(0)), [this] { sweep(); });
}

void PendingCommands::sweep()
{
    m_sweepDue.reset();
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    QList<CommandTarget> again;
    // With grace 1 s, reread 2 s and deadline 5 s: an entry answered at t=0 is re-read at t=1 with
    // due 3, re-read again at t=3 with due 5, and expires at t=5. Waiting entries have no timer.
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->phase == Phase::waiting) {
            ++entry;
            continue;
        }
        const Clock::time_point deadline = entry->answeredAt + m_timing.deadline;
        if (now >= deadline) {
            const CommandTarget asked = entry->asked;
            const Id id = entry->command;
            entry = m_entries.erase(entry);
            tell(Outcome::expired, asked);
            m_putBacks.append(asked);
            release(id);
            continue;
        }
        if (now >= entry->due) {
            entry->phase = Phase::rereading;
            entry->due = std::min(now + m_timing.reread, deadline);
            again.append(entry->asked);
        }
        // The next sweep is set for the earliest due time still held.
        next = std::min(next.value_or(entry->due), entry->due);
        ++entry;
    }
    if (!again.isEmpty() && m_protocol.reread)
        m_protocol.reread(again);
    if (next)
        arm(*next);
    flush();
}

QString PendingCommands::portName(const CommandTarget &target) const
{
    // Without a hook, the port is named by its number.
    if (m_protocol.portName)
        return m_protocol.portName(target);
    return target.numberedPort();
}

CommandOutcome PendingCommands::outcome(const Told &told) const
{
    CommandOutcome outcome;
    outcome.kind = told.outcome;
    outcome.reason = told.reason;
    outcome.deadline = m_timing.deadline;
    // With no targets, the outcome carries only its kind, reason and deadline.
    if (told.targets.isEmpty())
        return outcome;
    const CommandTarget &first = told.targets.first();
    switch (first.kind) {
    case CommandTarget::Kind::route:
        outcome.subject = CommandOutcome::Subject::route;
        break;
    case CommandTarget::Kind::lock:
        outcome.subject
            = first.locked ? CommandOutcome::Subject::lock : CommandOutcome::Subject::unlock;
        break;
    case CommandTarget::Kind::label:
        outcome.subject = CommandOutcome::Subject::name;
        break;
    }
    outcome.ports = portsOf(told.targets);
    outcome.routerName = portName(first);
    outcome.asked = first.label;
    return outcome;
}

void PendingCommands::flush()
{
    // The refusal first, then the changes that put the optimistic state right, as of now.
    const QList<Told> told = std::exchange(m_told, {});
    // The lists are taken out before emitting, so anything added while emitting waits for the next
    // flush.
    for (const Told &each : told)
        emitEvent(RouterDriverEvent::makeCommandRefused(outcome(each)));
    const QList<CommandTarget> back = std::exchange(m_putBacks, {});
    for (const CommandTarget &asked : back)
        putBack(asked);
    if (!m_rereads.isEmpty()) {
        const QList<CommandTarget> again = std::exchange(m_rereads, {});
        if (m_protocol.reread)
            m_protocol.reread(again);
    }
}

void PendingCommands::linkEnded()
{
    // The sweep is cancelled and queued outcomes are dropped unreported; only the state of each
    // still-held target is put back.
    m_sweep.cancel();
    m_sweepDue.reset();
    // Oldest command first, each target as it asked, so the controller sees them in order.
    const std::map<Id, Command> commands = std::exchange(m_commands, {});
    const QHash<quint64, Entry> entries = std::exchange(m_entries, {});
    for (const auto &[id, command] : commands) {
        for (quint64 key : command.keys) {
            const auto entry = entries.constFind(key);
            if (entry != entries.cend() && entry->command == id)
                putBack(entry->asked);
        }
    }
    m_told.clear();
    m_putBacks.clear();
    m_rereads.clear();
    m_opened.reset();
    m_unanswered = 0;
}

void PendingCommands::emitEvent(const RouterDriverEvent &event) const
{
    // Without a report hook, events are dropped.
    if (m_link.report)
        m_link.report(event);
}
