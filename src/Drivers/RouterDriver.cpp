/*
 * Backs the driver interface with shared helpers. It words driver errors for operators and cuts
 * router names to a bounded length. It builds events whose strings, lists, maps and sets are
 * deep-copied through the unshared() helpers, so an event handed from a link's thread shares no
 * buffer with the driver's own tables. It compares events by the fields their type uses and
 * describes them on one line for logs. The factory picks the driver class from the connection's
 * vendor.
 */
#include "Drivers/RouterDriver.h"

#include "Drivers/KumoDriver.h"
#include "Drivers/LightwareDriver.h"
#include "Drivers/QuartzDriver.h"
#include "Drivers/SWP08Driver.h"
#include "Drivers/SimulatorDriver.h"
#include "Drivers/VideohubDriver.h"
#include "Platform/Text.h"

// Puts the kind's wording around the detail. For example, unsupported with detail "Level 3" gives
// "Level 3 isn't supported by this router." notConnected ignores its detail. The trailing return
// covers a Kind value outside the enum.
QString DriverError::localizedDescription() const
{
    switch (m_kind) {
    case unsupported: return m_detail + QStringLiteral(" isn't supported by this router.");
    case protocolError: return QStringLiteral("Protocol error: ") + m_detail;
    case transport: return QStringLiteral("Connection error: ") + m_detail;
    case notConnected: return QStringLiteral("Not connected to the router.");
    case other: return m_detail;
    }
    return m_detail;
}

QString boundedRouterName(const QString &name)
{
    if (name.size() <= maxRouterNameLength)
        return name;
    qsizetype length = maxRouterNameLength;
    // Keeping a high surrogate whose low half lies past the cut would leave half a character, so
    // the cut moves back by one. A 1500-character name whose 1024th character is a high surrogate
    // comes back 1023 characters long.
    if (name.at(length - 1).isHighSurrogate())
        --length;
    return name.left(length);
}

namespace {

// What an event carries shares no data with what the driver built it from. A driver goes on
// changing its own tables on its link's thread while the UI thread reads and changes the
// event's; implicitly shared data would decide on either side whether to copy before a write
// from a share count that neither thread synchronises with the other's accesses.
QString unshared(const QString &text)
{
    // A null string stays null rather than becoming empty, so isNull() on the copy answers as it
    // did on the original. Building from constData() and size() allocates a buffer of its own.
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

QList<Port> unshared(const QList<Port> &ports)
{
    // Rebuilt port by port so each label gets its own buffer. Index and kind are plain values.
    QList<Port> copy;
    copy.reserve(ports.size());
    for (const Port &port : ports)
        copy.append(Port { port.index, port.kind, unshared(port.label) });
    return copy;
}

RouterState unshared(const RouterState &state)
{
    // Filled field by field because assigning a whole member would share its data. vendor is an
    // enum and is copied directly.
    RouterState copy;
    copy.deviceName = unshared(state.deviceName);
    copy.model = unshared(state.model);
    copy.vendor = state.vendor;
    copy.sources = unshared(state.sources);
    copy.destinations = unshared(state.destinations);
    for (const RouterLevel &level : state.levels)
        copy.levels.append(RouterLevel { level.index, unshared(level.name), level.kind });
    // Each level's table is refilled entry by entry into a fresh container, for the same reason.
    for (auto level = state.routing.cbegin(); level != state.routing.cend(); ++level) {
        LevelRouting routes;
        routes.reserve(level->size());
        for (auto route = level->cbegin(); route != level->cend(); ++route)
            routes.insert(route.key(), route.value());
        copy.routing.insert(level.key(), routes);
    }
    // The unread and locked sets are rebuilt from iterator ranges rather than assigned.
    for (auto level = state.unread.cbegin(); level != state.unread.cend(); ++level)
        copy.unread.insert(level.key(), QSet<int>(level->cbegin(), level->cend()));
    copy.lockedDestinations
        = QSet<int>(state.lockedDestinations.cbegin(), state.lockedDestinations.cend());
    for (auto it = state.inputStatus.cbegin(); it != state.inputStatus.cend(); ++it) {
        // A present format gets its own copy; an absent one stays absent.
        copy.inputStatus.insert(
            it.key(),
            { it->present, it->format ? std::optional(unshared(*it->format)) : std::nullopt });
    }
    return copy;
}

} // namespace

// Each maker sets the type and only the fields that type uses; every other field keeps its
// default.
RouterDriverEvent RouterDriverEvent::makeStatus(const QString &text)
{
    RouterDriverEvent event;
    event.type = status;
    event.text = unshared(text);
    return event;
}

RouterDriverEvent RouterDriverEvent::makeConnected(const RouterState &state)
{
    RouterDriverEvent event;
    event.type = connected;
    event.state = unshared(state);
    return event;
}

RouterDriverEvent RouterDriverEvent::makeStateReplaced(const RouterState &state)
{
    RouterDriverEvent event;
    event.type = stateReplaced;
    event.state = unshared(state);
    return event;
}

// Carries only ints and an optional int, so nothing needs unsharing.
RouterDriverEvent RouterDriverEvent::makeRouteChanged(int level, int destination,
                                                      std::optional<int> source)
{
    RouterDriverEvent event;
    event.type = routeChanged;
    event.level = level;
    event.destination = destination;
    event.source = source;
    return event;
}

RouterDriverEvent RouterDriverEvent::makeLabelChanged(PortKind kind, int index, const QString &label)
{
    RouterDriverEvent event;
    event.type = labelChanged;
    event.kind = kind;
    event.index = index;
    event.label = unshared(label);
    return event;
}

RouterDriverEvent RouterDriverEvent::makeLockChanged(int destination, bool locked)
{
    RouterDriverEvent event;
    event.type = lockChanged;
    event.destination = destination;
    event.locked = locked;
    return event;
}

// The status is taken by value, so its format can be replaced with an unshared copy in place
// before it is stored.
RouterDriverEvent RouterDriverEvent::makeInputStatusChanged(int input,
                                                            std::optional<InputSignalStatus> status)
{
    RouterDriverEvent event;
    event.type = inputStatusChanged;
    event.index = input;
    if (status && status->format)
        status->format = unshared(*status->format);
    event.inputStatus = status;
    return event;
}

// With no reason the field stays nullopt, which the header gives as the cancelled-link case.
RouterDriverEvent RouterDriverEvent::makeDisconnected(std::optional<QString> reason)
{
    RouterDriverEvent event;
    event.type = disconnected;
    if (reason)
        event.reason = unshared(*reason);
    return event;
}

RouterDriverEvent RouterDriverEvent::makeError(const QString &text)
{
    RouterDriverEvent event;
    event.type = error;
    event.text = unshared(text);
    return event;
}

RouterDriverEvent RouterDriverEvent::makeCommandRefused(const QString &text)
{
    RouterDriverEvent event;
    event.type = commandRefused;
    event.text = unshared(text);
    return event;
}

// The text comes from the outcome's own message, so text and outcome agree. The outcome is held as
// shared const.
RouterDriverEvent RouterDriverEvent::makeCommandRefused(const CommandOutcome &outcome)
{
    RouterDriverEvent event = makeCommandRefused(outcome.message());
    event.outcome = std::make_shared<const CommandOutcome>(outcome);
    return event;
}

// Only the fields meaningful for the type are compared, so events of one type that differ in
// unused fields are equal. outcome is never compared, so two commandRefused events with the same
// text are equal whatever their outcomes.
bool RouterDriverEvent::operator==(const RouterDriverEvent &other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case status:
    case error:
    case commandRefused: return text == other.text;
    case connected:
    case stateReplaced: return state == other.state;
    case routeChanged:
        return level == other.level && destination == other.destination && source == other.source;
    case labelChanged: return kind == other.kind && index == other.index && label == other.label;
    case lockChanged: return destination == other.destination && locked == other.locked;
    case inputStatusChanged: return index == other.index && inputStatus == other.inputStatus;
    case disconnected: return reason == other.reason;
    }
    return false;
}

QString eventTypeName(RouterDriverEvent::Type type)
{
    // Listed in the enum's declaration order, because the enum value is the index.
    static const char *const names[] = {"status",       "connected",   "stateReplaced",
                                        "routeChanged", "labelChanged", "lockChanged",
                                        "inputStatusChanged", "disconnected", "error",
                                        "commandRefused"};
    return QLatin1String(names[type]);
}

// Appends the type's fields in brackets to its name. A status event with text "Connecting" gives
// "status(Connecting)".
QString describe(const RouterDriverEvent &event)
{
    const QString name = eventTypeName(event.type);
    switch (event.type) {
    case RouterDriverEvent::status:
    case RouterDriverEvent::error:
    case RouterDriverEvent::commandRefused: return name + QStringLiteral("(%1)").arg(event.text);
    case RouterDriverEvent::connected:
    case RouterDriverEvent::stateReplaced:
        return name
            + Text::format(QStringLiteral("(%1, %2×%3)"), event.state.model,
                           event.state.sources.size(), event.state.destinations.size());
    case RouterDriverEvent::routeChanged:
        return name
            + Text::format(QStringLiteral("(level %1, dst %2, src %3)"), event.level,
                           event.destination,
                           event.source ? QString::number(*event.source) : QStringLiteral("none"));
    case RouterDriverEvent::labelChanged:
        return name
            + Text::format(QStringLiteral("(%1 %2, %3)"), rawValue(event.kind), event.index,
                           event.label);
    case RouterDriverEvent::lockChanged:
        return name + Text::format(QStringLiteral("(dst %1, %2)"), event.destination, event.locked);
    case RouterDriverEvent::inputStatusChanged:
        return name
            + Text::format(QStringLiteral("(input %1, %2)"), event.index,
                           !event.inputStatus ? QStringLiteral("unknown")
                               : event.inputStatus->present
                               ? event.inputStatus->format.value_or(QStringLiteral("present"))
                               : QStringLiteral("no signal"));
    case RouterDriverEvent::disconnected:
        // A disconnect without a reason reads "no reason".
        return name + QStringLiteral("(%1)").arg(event.reason.value_or(QStringLiteral("no reason")));
    }
    return name;
}

namespace DriverFactory {

RouterDriverPtr makeDriver(const RouterConnection &connection)
{
    // Two vendor values share one driver class. Every driver is built from the same connection
    // record.
    switch (connection.vendor) {
    case RouterVendor::simulator: return std::make_shared<SimulatorDriver>(connection);
    case RouterVendor::rossUltrix:
    case RouterVendor::genericSWP08: return std::make_shared<SWP08Driver>(connection);
    case RouterVendor::evertzQuartz: return std::make_shared<QuartzDriver>(connection);
    case RouterVendor::ajaKumo: return std::make_shared<KumoDriver>(connection);
    case RouterVendor::blackmagicVideohub: return std::make_shared<VideohubDriver>(connection);
    case RouterVendor::lightware: return std::make_shared<LightwareDriver>(connection);
    }
    // Unreachable for a valid vendor; an out-of-range value must still not crash.
    return std::make_shared<SimulatorDriver>(connection);
}

} // namespace DriverFactory
