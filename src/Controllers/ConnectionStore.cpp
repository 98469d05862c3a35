/*
 * Keeps the saved routers in memory and in their JSON file, owns the label, salvo and sub-panel
 * stores, and hands out one shared RouterController per router id. The constructor wires the four
 * files' outside-edit reports to this object's signals, then loads the list: no file seeds three
 * sample routers, and records that lacked ids are saved at once. Every edit builds its bytes
 * through encode(), which leaves ephemeral routers out and refuses an oversized list, before
 * write() touches the file. update() and remove() drop the cached controller before changing the
 * list and emit controllerDropped() only after saving. autoConnectOnLaunch() starts a timer whose
 * pollLaunch() selects the first launched router to connect, unless the operator chooses first or
 * the poll limit runs out.
 */
#include "Controllers/ConnectionStore.h"

#include "Model/EncodedJson.h"
#include "Platform/Observed.h"
#include "Platform/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace {

// An empty path stands for the store's default, so Options() with every path empty opens the
// application's own files.
QString orDefault(const QString &path, QString (*fallback)())
{
    return path.isEmpty() ? fallback() : path;
}

// A controller can be dropped from inside one of its own signals (a view reacting to it
// removes the router); deleting it there would pull the object out from under the signal.
void releaseController(RouterController *controller)
{
    // Inside a running event loop the delete is deferred to that loop; with no loop running
    // nothing would process a deferred delete soon, so the controller is deleted at once.
    if (QThread::currentThread()->loopLevel() > 0)
        controller->deleteLater();
    else
        delete controller;
}

// An "id" key holding null counts the same as a missing one: load() then marks the list as given
// ids, and the constructor saves it.
bool hasID(const QJsonObject &object)
{
    const auto it = object.constFind(QStringLiteral("id"));
    return it != object.constEnd() && !it->isNull();
}

} // namespace

ConnectionStore::ConnectionStore(QObject *parent)
    : ConnectionStore(Options(), parent)
{ }

// m_options is declared before m_file and the three stores, so the paths read here come from the
// moved-in options; reordering those members would read a moved-from Options.
ConnectionStore::ConnectionStore(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_file(orDefault(m_options.connectionsPath, &ConnectionStore::defaultStoreURL), maxFileSize)
    , m_labels(orDefault(m_options.labelsPath, &LabelStore::defaultURL))
    , m_salvoStore(orDefault(m_options.salvosPath, &SalvoStore::defaultURL))
    , m_panelStore(orDefault(m_options.panelsPath, &PanelStore::defaultURL))
{
    // A caller may pass an empty DriverMaker; the factory default is put back so controller()
    // always hands a maker on.
    if (!m_options.driverMaker)
        m_options.driverMaker = DriverFactory::makeDriver;
    // The StoreFile reports through callbacks rather than signals, so it is forwarded by lambda;
    // the three stores' signals are chained straight to the same signals of this object.
    m_file.setOnKept([this](const StoreFile::Kept &kept) { emit outsideVersionKept(kept); });
    connect(&m_labels, &LabelStore::outsideVersionKept, this, &ConnectionStore::outsideVersionKept);
    connect(&m_salvoStore, &SalvoStore::outsideVersionKept, this,
            &ConnectionStore::outsideVersionKept);
    connect(&m_panelStore, &PanelStore::outsideVersionKept, this,
            &ConnectionStore::outsideVersionKept);
    m_file.setOnUnguarded([this](const QString &folder) { emit outsideEditsUnguarded(folder); });
    connect(&m_labels, &LabelStore::outsideEditsUnguarded, this,
            &ConnectionStore::outsideEditsUnguarded);
    connect(&m_salvoStore, &SalvoStore::outsideEditsUnguarded, this,
            &ConnectionStore::outsideEditsUnguarded);
    connect(&m_panelStore, &PanelStore::outsideEditsUnguarded, this,
            &ConnectionStore::outsideEditsUnguarded);

    std::optional<Loaded> loaded = load();
    if (loaded) {
        m_connections = loaded->connections;
        // Ids given now must reach the file, or the next launch gives new ones and the
        // router's labels, salvos and sub-panels are orphaned.
        if (loaded->assignedIDs)
            save();
    } else {
        m_connections = seed();
        // The sample routers are written at once for the same reason.
        save();
    }
    // The first router starts selected; an empty list, as after an unreadable file, leaves nothing
    // selected.
    if (!m_connections.isEmpty())
        m_selectedConnectionID = m_connections.first().id;
}

ConnectionStore::~ConnectionStore()
{
    // Ends the driver of every cached controller and stops the poll timer; controllers that views
    // still hold are ended too, but not freed here.
    shutDown();
}

void ConnectionStore::shutDown()
{
    cancelAutoSelect();
    for (const ControllerPtr &controller : std::as_const(m_controllerCache))
        controller->shutDown();
}

QString ConnectionStore::defaultStoreURL()
{
    return StoreFile::defaultPath(QStringLiteral("connections.json"));
}

QList<RouterConnection> ConnectionStore::seed()
{
    // Each sample gets 16 simulated sources and destinations; the simulator sample has no host and
    // port 0.
    auto make = [](const QString &name, RouterVendor vendor, const QString &host, int port) {
        RouterConnection c;
        c.name = name;
        c.vendor = vendor;
        c.host = host;
        c.port = port;
        c.simSourceCount = 16;
        c.simDestinationCount = 16;
        return c;
    };
    return { make(QStringLiteral("Demo Router"), RouterVendor::simulator, QString(), 0),
             make(QStringLiteral("Studio Videohub"), RouterVendor::blackmagicVideohub,
                  QStringLiteral("192.168.1.50"), 9990),
             make(QStringLiteral("Ultrix Main"), RouterVendor::rossUltrix,
                  QStringLiteral("192.168.1.60"), 2000) };
}

std::optional<ConnectionStore::Loaded> ConnectionStore::load()
{
    // A single bad record fails the whole decode rather than being skipped; its message counts
    // records from one, so the third array element is reported as "router 3".
    const auto decode = [](const QJsonDocument &document) -> std::expected<Loaded, QString> {
        if (!document.isArray())
            return std::unexpected(QStringLiteral("the file does not hold a list of routers"));
        Loaded loaded;
        const QJsonArray array = document.array();
        // Checked before any record is parsed, so an array of 1001 entries is refused without
        // decoding one router.
        if (array.size() > maxRouters)
            return std::unexpected(Text::format(
                QStringLiteral("the file lists %1 routers, more than the %2 that are read"),
                array.size(), maxRouters));
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QJsonValue value = array.at(i);
            if (!value.isObject())
                return std::unexpected(QStringLiteral("router %1 is not an object").arg(i + 1));
            const QJsonObject object = value.toObject();
            auto connection = RouterConnection::fromJson(object);
            if (!connection)
                return std::unexpected(
                    Text::format(QStringLiteral("router %1: %2"), i + 1, connection.error()));
            if (!hasID(object))
                loaded.assignedIDs = true;
            loaded.connections.append(*connection);
        }
        return loaded;
    };
    auto loaded = m_file.load(decode, QStringLiteral("ConnectionStore"));
    // A failed load that left a rescue means the file existed but was unreadable: an empty Loaded
    // comes back, so the constructor neither seeds sample routers nor saves. A failed load with no
    // rescue gives nullopt, which seeds them.
    if (!loaded && m_file.rescue())
        return Loaded {};
    return loaded;
}

std::expected<QByteArray, StoreFailure>
ConnectionStore::encode(const QList<RouterConnection> &connections) const
{
    QJsonArray array;
    for (const RouterConnection &connection : connections) {
        // Routers added with persist false are skipped, so they live in m_connections for this
        // session only.
        if (!m_ephemeralIDs.contains(connection.id))
            array.append(connection.toJson());
    }
    // A list the next launch would refuse is not written: the file keeps the last one it took.
    std::optional<QString> refused;
    QByteArray bytes;
    // Only the written routers count toward the bound, the same rule savedCount() applies in
    // add().
    if (array.size() > maxRouters) {
        refused = Text::format(QStringLiteral("%1 routers are more than the %2 the file may hold."),
                               array.size(), maxRouters);
    } else {
        bytes = EncodedJson::text(array);
        refused = m_file.refusal(bytes.size());
    }
    if (!refused)
        return bytes;
    StoreFile::printLine(QStringLiteral("ConnectionStore: save failed — ") + *refused);
    return std::unexpected(
        StoreFailure { StoreFailure::Kind::refused, *refused, m_file.fileName() });
}

StoreOutcome ConnectionStore::save()
{
    return write(encode(m_connections));
}

StoreOutcome ConnectionStore::write(const std::expected<QByteArray, StoreFailure> &bytes)
{
    // A refusal from encode() becomes the outcome without the file being touched.
    if (!bytes)
        return bytes.error();
    return m_file.save(*bytes, QStringLiteral("ConnectionStore"));
}

int ConnectionStore::savedCount() const
{
    return int(std::count_if(
        m_connections.cbegin(), m_connections.cend(),
        [this](const RouterConnection &c) { return !m_ephemeralIDs.contains(c.id); }));
}

QList<StoreFile::Rescue> ConnectionStore::rescues() const
{
    QList<StoreFile::Rescue> found;
    for (const auto *rescue :
         { &m_file.rescue(), &m_labels.rescue(), &m_salvoStore.rescue(), &m_panelStore.rescue() }) {
        if (*rescue)
            found.append(**rescue);
    }
    return found;
}

QList<StoreFile::Kept> ConnectionStore::keptAtLoad() const
{
    return m_file.keptAtLoad() + m_labels.keptAtLoad() + m_salvoStore.keptAtLoad()
        + m_panelStore.keptAtLoad();
}

void ConnectionStore::setConnections(const QList<RouterConnection> &connections)
{
    // The signal fires only when the list really differs, which update() relies on when a Save
    // changes nothing.
    Observed::assign(m_connections, connections, [this] { emit connectionsChanged(); });
}

void ConnectionStore::setSelectedConnectionID(const std::optional<QUuid> &id)
{
    Observed::assign(m_selectedConnectionID, id, [this] { emit selectedConnectionIDChanged(); });
}

std::optional<RouterConnection> ConnectionStore::selectedConnection() const
{
    if (!m_selectedConnectionID)
        return std::nullopt;
    for (const RouterConnection &connection : m_connections) {
        if (connection.id == *m_selectedConnectionID)
            return connection;
    }
    return std::nullopt;
}

ConnectionStore::ControllerPtr ConnectionStore::controller(const RouterConnection &connection)
{
    // The cache is keyed by id alone: a changed record for a cached id still returns the old
    // controller until update() drops it.
    if (auto it = m_controllerCache.constFind(connection.id); it != m_controllerCache.constEnd())
        return *it;
    ControllerPtr made(new RouterController(connection, m_labels, m_salvoStore, m_panelStore,
                                            m_options.driverMaker, m_options.usage),
                       &releaseController);
    m_controllerCache.insert(connection.id, made);
    return made;
}

bool ConnectionStore::dropController(const QUuid &id)
{
    const ControllerPtr controller = m_controllerCache.take(id);
    // RouterController's own disconnect() ends its driver, so a view still holding this pointer
    // cannot keep a second live link to the router.
    if (controller)
        controller->disconnect();
    return bool(controller);
}

StoreOutcome ConnectionStore::add(const RouterConnection &connection, bool persist)
{
    // Refused here rather than at the write: a list past the bound is never written, so every
    // later edit of any router would be lost with it.
    if (persist && savedCount() >= maxRouters) {
        return StoreFailure { StoreFailure::Kind::refused,
                              QStringLiteral("Quorvel keeps at most %1 routers; delete one "
                                             "before adding another.")
                                  .arg(maxRouters),
                              m_file.fileName() };
    }
    // The previous list and selection are kept so that a refused save can be undone.
    const QList<RouterConnection> before = m_connections;
    const std::optional<QUuid> selected = m_selectedConnectionID;
    QList<RouterConnection> list = m_connections;
    list.append(connection);
    setConnections(list);
    setSelectedConnectionID(connection.id);
    if (!persist) {
        m_ephemeralIDs.insert(connection.id);
        return std::nullopt;
    }
    const StoreOutcome outcome = save();
    // Only a refusal is undone; any other failure keeps the change in memory for this session. The
    // selection is restored first, so it never names the router that the list restore takes away.
    if (outcome && outcome->kind == StoreFailure::Kind::refused) {
        setSelectedConnectionID(selected);
        setConnections(before);
    }
    return outcome;
}

StoreOutcome ConnectionStore::update(const RouterConnection &connection)
{
    const auto it = std::find_if(m_connections.cbegin(), m_connections.cend(),
                                 [&](const RouterConnection &c) { return c.id == connection.id; });
    // An unknown id is no failure: nullopt comes back and nothing changes.
    if (it == m_connections.cend())
        return std::nullopt;
    QList<RouterConnection> list = m_connections;
    list[it - m_connections.cbegin()] = connection;
    // Refused before anything changes, so the router keeps its record and its live controller.
    const auto bytes = encode(list);
    if (!bytes)
        return bytes.error();
    // Without this, pollLaunch() could ask controller() for the edited router and build a fresh,
    // disconnected one.
    cancelAutoSelect();
    // Dropped first, so that whoever hears of the new list asks for the fresh controller.
    // Save replaces the router even when nothing changed, and an equal list notifies no
    // one: the views hear of the dropped controller separately.
    const bool dropped = dropController(connection.id);
    setConnections(list);
    const StoreOutcome outcome = write(bytes);
    if (dropped)
        emit controllerDropped(connection.id);
    return outcome;
}

StoreOutcome ConnectionStore::remove(const RouterConnection &connection)
{
    const QUuid id = connection.id;
    cancelAutoSelect();
    const bool dropped = dropController(id);
    StoreOutcome outcome = m_labels.removeAll(id);
    outcome = firstFailure(outcome, m_salvoStore.removeAll(id));
    outcome = firstFailure(outcome, m_panelStore.removeAll(id));
    // Harmless for saved ids; for an ephemeral one it keeps the set from holding ids that are
    // gone.
    m_ephemeralIDs.remove(id);

    QList<RouterConnection> list = m_connections;
    list.removeIf([&](const RouterConnection &c) { return c.id == id; });
    setConnections(list);
    // Removing the selected router moves the selection to the new first router, or to none when
    // the list is empty.
    if (m_selectedConnectionID == id) {
        setSelectedConnectionID(m_connections.isEmpty() ? std::nullopt
                                                        : std::optional(m_connections.first().id));
    }
    outcome = firstFailure(save(), outcome);
    if (dropped)
        emit controllerDropped(id);
    return outcome;
}

void ConnectionStore::autoConnectOnLaunch()
{
    // The flag is set before any work, so even a launch with nothing to connect runs only once.
    if (m_didRunLaunchConnect)
        return;
    m_didRunLaunchConnect = true;

    QList<RouterConnection> launch;
    for (const RouterConnection &connection : std::as_const(m_connections)) {
        if (connection.vendor != RouterVendor::simulator)
            launch.append(connection);
    }
    if (launch.isEmpty())
        return;

    m_launchIDs.clear();
    for (const RouterConnection &connection : std::as_const(launch)) {
        m_launchIDs.append(connection.id);
        const ControllerPtr c = controller(connection);
        // A controller already connecting or connected keeps its link rather than being restarted.
        if (c->status().kind() == ConnectionStatus::disconnected)
            c->connect();
    }

    // pollLaunch() compares the selection against this snapshot to tell that the operator chose a
    // router. With the defaults, 200 ms × 75 polls gives a 15 s window.
    m_launchSnapshot = m_selectedConnectionID;
    cancelAutoSelect();
    m_launchPolls = 0;
    auto *timer = new QTimer(this);
    timer->setInterval(m_options.launchPollInterval);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &ConnectionStore::pollLaunch);
    m_autoSelectTimer = timer;
    timer->start();
}

void ConnectionStore::pollLaunch()
{
    // A timeout already queued when the task was cancelled finds the pointer cleared and does
    // nothing.
    if (!m_autoSelectTimer)
        return;
    ++m_launchPolls;
    // Worked out before the checks, so the last poll still selects a router that came online just
    // then; with a limit of 75, the 75th poll checks and then stops.
    const bool lastPoll = m_launchPolls >= m_options.launchPollLimit;

    if (m_selectedConnectionID != m_launchSnapshot) {
        cancelAutoSelect(); // the operator has chosen a router meanwhile
        return;
    }
    // Re-read the saved routers: one removed since launch is skipped.
    for (const QUuid &id : std::as_const(m_launchIDs)) {
        // m_launchIDs follows the list order at launch, so when several routers are connected on
        // one poll the first listed wins.
        const auto it = std::find_if(m_connections.cbegin(), m_connections.cend(),
                                     [&](const RouterConnection &c) { return c.id == id; });
        if (it == m_connections.cend())
            continue;
        if (controller(*it)->status().kind() == ConnectionStatus::connected) {
            cancelAutoSelect();
            setSelectedConnectionID(id);
            return;
        }
    }
    if (lastPoll)
        cancelAutoSelect();
}

void ConnectionStore::cancelAutoSelect()
{
    // The pointer is cleared before stopping, so any re-entrant poll sees no task. deleteLater is
    // needed because this runs from pollLaunch(), inside the timer's own timeout signal.
    if (QTimer *timer = m_autoSelectTimer.data()) {
        m_autoSelectTimer.clear();
        timer->stop();
        timer->deleteLater();
    }
}
