/*
 * Browses the local network for router services of each type in browsedTypes(), merges what the
 * browsers report into one sorted device list, and resolves a chosen device to a host and port.
 * start() makes one browser per type through the factory. Each browser's results and failures are
 * posted to the UI thread and dropped unless the generation they captured still matches; stop()
 * bumps that generation. update() keeps the latest list per type and rebuilds m_devices from all
 * of them. resolve() hands each request to a self-deleting operation parented to the caller's
 * context.
 */
#include "Controllers/RouterDiscovery.h"

#include "Platform/Async.h"
#include "Platform/Observed.h"

#include <QCollator>
#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// One resolution: the daemon names the address, then a TCP connection proves the service
// is reachable there and gives the address actually used. The connection carries no data.
class ResolveOperation final : public QObject
{
public:
    // Parented to `context`, so it goes away with the caller. The deadline starts first, so
    // resolving and connecting share one time limit, and whichever of timer, resolver or socket
    // ends it first decides the result.
    ResolveOperation(const RouterDiscovery::Device &device, int timeoutMs, QObject *context,
                     RouterDiscovery::ResolveCompletion done)
        : QObject(context)
        , m_done(std::move(done))
    {
        m_deadline.setSingleShot(true);
        QObject::connect(&m_deadline, &QTimer::timeout, this, [this] { finish({}); });
        m_deadline.start(timeoutMs);
        // With a zero timeout, the zero-length timer reports failure once the event loop runs, and
        // no resolution is asked for.
        if (timeoutMs == 0)
            return; // gives up before anything could answer
        BonjourResolution::resolve({ device.serviceName, device.type, device.domain }, timeoutMs,
                                   this, [this](BonjourResolution::Result result) {
                                       // A failed resolution completes with no endpoint and makes
                                       // no connection.
                                       if (!result) {
                                           finish({});
                                           return;
                                       }
                                       connectTo(result->address, result->port);
                                   });
    }

private:
    void connectTo(const QString &address, quint16 port)
    {
        // A child of this operation, so it is deleted with it; m_socket is a QPointer, so finish()
        // can test whether a socket was ever made.
        m_socket = new QTcpSocket(this);
        QObject::connect(m_socket, &QTcpSocket::connected, this, [this] {
            // Reports the peer address the connection actually used rather than the text the
            // resolver gave.
            const QHostAddress peer = m_socket->peerAddress();
            if (peer.isNull()) {
                finish({});
                return;
            }
            finish(RouterDiscovery::Endpoint { RouterDiscovery::hostText(peer.toString()),
                                               int(m_socket->peerPort()) });
        });
        QObject::connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { finish({}); });
        m_socket->connectToHost(address, port);
    }

    // Runs at most once, since the timer, the resolver and both socket signals can each call it.
    // The socket's signals to this object are cut before abort(), so aborting cannot call back in.
    // The completion is taken out with exchange so it runs once, and the object deletes itself
    // later rather than inside one of its own signal handlers.
    void finish(std::optional<RouterDiscovery::Endpoint> endpoint)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_deadline.stop();
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
        if (auto done = std::exchange(m_done, {}))
            done(std::move(endpoint));
        deleteLater();
    }

    RouterDiscovery::ResolveCompletion m_done;
    QTimer m_deadline;
    QPointer<QTcpSocket> m_socket;
    bool m_finished = false;
};

} // namespace

// The order matters: update() keeps the first type's entry when two types report the same service
// name.
const QStringList &RouterDiscovery::browsedTypes()
{
    static const QStringList types { QStringLiteral("_blackmagic._tcp"),
                                     QStringLiteral("_videohub._tcp") };
    return types;
}

// A null factory falls back to the default browser factory.
RouterDiscovery::RouterDiscovery(ServiceBrowserFactory browserFactory, QObject *parent)
    : QObject(parent)
    , m_browserFactory(browserFactory ? std::move(browserFactory) : BonjourBrowser::factory())
{ }

RouterDiscovery::~RouterDiscovery()
{
    for (auto &browser : m_browsers)
        browser->cancel();
}

void RouterDiscovery::start()
{
    // Does nothing while browsers are running. If the factory returned null for every type,
    // m_browsers stays empty, so a later start() tries again.
    if (!m_browsers.empty())
        return;
    Observed::assign(m_isBrowsing, true, [this] { emit isBrowsingChanged(); });
    // Tags every callback of this run, so that results posted before a stop() or a restart are
    // ignored.
    const quint64 generation = ++m_generation;
    for (const QString &type : browsedTypes()) {
        std::unique_ptr<ServiceBrowser> browser = m_browserFactory(type);
        if (!browser)
            continue;
        QPointer<RouterDiscovery> guard(this);
        // Copies the services into Devices before posting, so only the copy crosses to the UI
        // thread.
        browser->setResultsHandler([guard, generation, type](const QList<BonjourService> &all) {
            QList<Device> devices;
            devices.reserve(all.size());
            for (const BonjourService &s : all)
                devices.append({ s.name, s.type, s.domain });
            Platform::postToUi(guard, [guard, generation, type, devices] {
                if (guard && guard->m_generation == generation)
                    guard->update(devices, type);
            });
        });
        browser->setStateHandler(
            [guard, generation](ServiceBrowser::State state, const QString &error) {
                // Only a failure is reported; every other state change is ignored.
                if (state != ServiceBrowser::State::failed)
                    return;
                Platform::postToUi(guard, [guard, generation, error] {
                    if (!guard || guard->m_generation != generation)
                        return;
                    // Here browsing is the Avahi daemon's work, reached over D-Bus: what
                    // fails is that service, not a permission.
                    const QString text = QStringLiteral("Can't search the local network (") + error
                        + QStringLiteral("). Check that the Avahi mDNS service (avahi-daemon) is "
                                         "running and reachable.");
                    Observed::assign(guard->m_browseError, std::optional<QString>(text),
                                     [&] { emit guard->browseErrorChanged(); });
                });
            });
        browser->start();
        m_browsers.push_back(std::move(browser));
    }
}

void RouterDiscovery::stop()
{
    // Cancelling alone would not discard results already posted; the generation bump below makes
    // them fall through the check in start().
    for (auto &browser : m_browsers)
        browser->cancel();
    m_browsers.clear();
    ++m_generation;
    // Emptied so that a later start() merges only fresh results.
    m_resultsByType.clear();
    Observed::assign(m_devices, QList<Device>(), [this] { emit devicesChanged(); });
    Observed::assign(m_isBrowsing, false, [this] { emit isBrowsingChanged(); });
}

void RouterDiscovery::update(const QList<Device> &devices, const QString &type)
{
    // Replaces this type's previous list. The whole merged list is then rebuilt from every type's
    // latest list.
    m_resultsByType.insert(type, devices);

    // First one met wins, visiting the types in browsing order.
    QList<Device> merged;
    QSet<QString> seen;
    for (const QString &browsed : browsedTypes()) {
        const auto it = m_resultsByType.constFind(browsed);
        if (it == m_resultsByType.constEnd())
            continue;
        for (const Device &device : *it) {
            // Duplicates are matched by service name only. For example, if the first type lists A
            // and B and the second lists B and C, the merged list holds A, B as the first type
            // reported it, and C.
            if (seen.contains(device.serviceName))
                continue;
            seen.insert(device.serviceName);
            merged.append(device);
        }
    }

    // The C locale would order by code point and put accented names last.
    QCollator collator(QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The stable sort keeps browse order among names that compare equal, such as "router" and
    // "Router" under case-insensitive comparison.
    std::stable_sort(merged.begin(), merged.end(), [&](const Device &a, const Device &b) {
        return collator.compare(a.serviceName, b.serviceName) < 0;
    });
    Observed::assign(m_devices, merged, [this] { emit devicesChanged(); });
}

void RouterDiscovery::resolve(const Device &device, double timeoutSeconds, QObject *context,
                              ResolveCompletion done)
{
    // Without a context nothing is started and `done` is never called.
    if (!context)
        return;
    // Drops the fraction: 2.7 s becomes 2000 ms. NaN and negative values become 0, and +infinity
    // becomes the 86400-second cap, whose 86,400,000 ms still fits an int.
    double whole = std::floor(timeoutSeconds);
    if (!std::isfinite(whole) || whole < 0)
        whole = whole > 0 ? 86400 : 0;
    const int timeoutMs = int(std::min(whole, 86400.0) * 1000);
    // Not leaked: the operation is owned by `context` and deletes itself in finish().
    new ResolveOperation(device, timeoutMs, context, std::move(done));
}

QString RouterDiscovery::hostText(const QString &host)
{
    const qsizetype percent = host.indexOf(QLatin1Char('%'));
    const QString bare = percent > 0 ? host.left(percent) : host;
    if (QHostAddress(bare).protocol() == QAbstractSocket::IPv4Protocol)
        return bare;
    return host;
}
