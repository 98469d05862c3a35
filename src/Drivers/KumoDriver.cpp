/*
 * Drives a router over HTTP by sending GET requests on config parameters and reading JSON replies
 * that carry a "value". connect() reads the source and destination counts, then every source
 * label, every destination label and every destination's status, one request at a time, and
 * reports the state as connected. After that, a single-shot timer drives routing passes, one
 * destination per request, and each pass's outcome decides whether the router is treated as gone.
 * Takes and label changes are set requests, and a take is read back to learn what the router kept.
 * Timers and HTTP work hang off m_guard, so resetting it stops whatever is under way.
 */
#include "Drivers/KumoDriver.h"

#include "Drivers/KumoHttp.h"
#include "Drivers/TcpLink.h"
#include "Platform/Async.h"
#include "Platform/Text.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QUrl>

#include <cmath>

// Traffic logging is at warning level by default, so the per-request debug lines stay hidden
// unless the category is enabled.
Q_LOGGING_CATEGORY(lcKumo, "quorvel.driver.kumo", QtInfoMsg)
Q_LOGGING_CATEGORY(lcKumoTraffic, "quorvel.driver.kumo.traffic", QtWarningMsg)

namespace {

const QString kNoAddress = QStringLiteral("No address for this router. Edit it and set a host.");

QString countId(bool sources)
{
    return sources ? QStringLiteral("eParamID_NumberOfSources")
                   : QStringLiteral("eParamID_NumberOfDestinations");
}

// Numbers here are 1-based, as the router counts them: source index 2 is asked for as number 3,
// giving "eParamID_XPT_Source3_Line_1".
QString labelId(PortKind kind, qint64 number)
{
    return (kind == PortKind::source ? QStringLiteral("eParamID_XPT_Source")
                                     : QStringLiteral("eParamID_XPT_Destination"))
        + QString::number(number) + QStringLiteral("_Line_1");
}

QString statusId(qint64 number)
{
    return QStringLiteral("eParamID_XPT_Destination") + QString::number(number)
        + QStringLiteral("_Status");
}

QString getPath(const QString &id)
{
    return QStringLiteral("config?action=get&paramid=") + id;
}

// A source number the router reported, as a 0-based index; none for "no source" and for
// numbers no router of ours can have.
std::optional<int> sourceIndex(qint64 number)
{
    // Zero or a negative number means no source. A number beyond maxPortCount is treated the same.
    // For example, 5 gives index 4.
    if (number < 1 || number > KumoDriver::maxPortCount)
        return std::nullopt;
    return int(number - 1);
}

QString tooLargeText(const QString &path)
{
    return Text::format(QStringLiteral("The reply to %1 is larger than %2 KiB."), path,
                        KumoDriver::maxBodySize / 1024);
}

// Objects the driver cannot delete because the application is gone or is deleting its
// event queue: destroying one that still has events queued (a socket does) would wait on
// that queue's lock, which the deleting thread may hold. They stay reachable until the
// process ends.
void abandon(QObject *object)
{
    // Allocated once and never freed, so the objects put here are never destroyed.
    static auto *abandoned = new QList<QObject *>;
    if (object)
        abandoned->append(object);
}

} // namespace

KumoDriver::KumoDriver(const RouterConnection &connection)
    : KumoDriver(connection, Timing {})
{ }

KumoDriver::KumoDriver(const RouterConnection &connection, Timing timing)
    : m_connection(connection)
    , m_timing(timing)
    , m_guard(std::make_unique<QObject>())
    , m_pollTimer(new QTimer(m_guard.get()))
    , m_http(new KumoHttpClient(m_timing.requestTimeout, maxBodySize, m_guard.get()))
{
    // Single-shot so that each pass restarts the timer only after it has finished, which means
    // passes never overlap.
    m_pollTimer->setSingleShot(true);
    m_pollTimer->setInterval(m_timing.pollInterval);
    QObject::connect(m_pollTimer, &QTimer::timeout, m_guard.get(), [this] {
        // Each firing starts a fresh pass at destination 0, unless the driver has gone offline or
        // been disconnected meanwhile.
        if (m_connected && m_polling)
            pollRouting(0);
    });
}

KumoDriver::~KumoDriver()
{
    // This runs wherever the last owner lets go: from a posted call that the application
    // deletes unrun while it tears down its event queue, or after the application is gone.
    // So it posts nothing.
    if (QCoreApplication::instance()) {
        // Closes every connection; nothing under way calls back.
        m_guard.reset();
        if (m_connectDone)
            Platform::complete(std::move(m_connectDone));
    } else {
        // Without an application, nothing is deleted. The timer is stopped and cut off, pending
        // requests are cancelled, and the guard with its children is handed to abandon() instead.
        m_pollTimer->stop();
        QObject::disconnect(m_pollTimer, nullptr, nullptr, nullptr);
        m_http->cancelAll();
        abandon(m_guard.release());
    }
}

std::shared_ptr<KumoDriver> KumoDriver::self()
{
    // Callbacks of takes and label changes capture this pointer so the driver outlives their
    // replies.
    return std::static_pointer_cast<KumoDriver>(shared_from_this());
}

void KumoDriver::emitEvent(RouterDriverEvent event)
{
    m_events->yield(std::move(event));
}

// Requests

std::expected<QUrl, DriverError> KumoDriver::urlFor(const QString &path) const
{
    // Port 0 means the HTTP default of 80. Out-of-range ports give an invalid URL below instead of
    // being clamped; for example, 70000 sets no port and fails.
    const int port = m_connection.port == 0 ? 80 : m_connection.port;
    // Built from its parts: a host joined into the text could carry a path, a query or a
    // user of its own ("127.0.0.1:80/other?x=", "user:pw@host"), and would be read as such.
    const qsizetype query = path.indexOf(u'?');
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_connection.host, QUrl::StrictMode);
    url.setPort(port >= 1 && port <= 65535 ? port : -1);
    url.setPath(QLatin1Char('/') + path.left(query), QUrl::StrictMode);
    if (query >= 0)
        url.setQuery(path.mid(query + 1), QUrl::StrictMode);
    // Strict mode makes the URL invalid when the host, path or query is malformed, and an empty
    // host is rejected as well.
    if (port < 1 || port > 65535 || !url.isValid() || url.host().isEmpty())
        return std::unexpected(DriverError::protocol(QStringLiteral("Bad URL for ") + path));
    return url;
}

void KumoDriver::get(const QString &path, std::function<void(Body)> done)
{
    // Failures are delivered through the event queue, so `done` never runs inside get() itself,
    // just as with a real reply. The lambda moves `done` out, so only one call of it per get() is
    // allowed.
    auto failLater = [this, &done](DriverError error) {
        QMetaObject::invokeMethod(
            m_guard.get(),
            [done = std::move(done), error] { done(std::unexpected(Failure { error })); },
            Qt::QueuedConnection);
    };
    // A disconnected driver issues nothing more, whatever was still queued up.
    if (m_torn) {
        failLater(DriverError::notConnectedError());
        return;
    }
    const auto url = urlFor(path);
    if (!url) {
        failLater(url.error());
        return;
    }

    qCDebug(lcKumoTraffic) << "GET" << url->toString(QUrl::FullyEncoded);
    // The client is the driver's child, so it never calls back into a driver that is gone.
    m_http->get(*url, [this, path, done = std::move(done)](KumoHttpClient::Result reply) {
        // Anything the router sent back, an error of its own included, shows it is there.
        if (reply || reply.error().kind == KumoHttpClient::Failure::tooLarge)
            ++m_answers;
        Body result;
        if (!reply) {
            switch (reply.error().kind) {
            // A body over the limit still came from the router, so it is marked as answered.
            case KumoHttpClient::Failure::tooLarge:
                result = std::unexpected(
                    Failure { DriverError::otherError(tooLargeText(path)), true });
                break;
            case KumoHttpClient::Failure::timedOut:
            case KumoHttpClient::Failure::network:
                // Network failures and time-outs are not marked as answered; the third field
                // records whether the request timed out.
                result = std::unexpected(
                    Failure { DriverError::otherError(reply.error().text), false,
                              reply.error().kind == KumoHttpClient::Failure::timedOut });
                break;
            }
        } else if (reply->status >= 300 && reply->status < 400) {
            result = std::unexpected(Failure {
                DriverError::transportError(
                    QStringLiteral("HTTP %1 (redirects aren't followed)").arg(reply->status)),
                true });
        } else if (reply->status != 200) {
            result = std::unexpected(
                Failure { DriverError::transportError(QStringLiteral("HTTP ")
                                                      + QString::number(reply->status)),
                          true });
        } else {
            result = std::move(reply->body);
        }
        if (result) {
            qCDebug(lcKumoTraffic) << "reply" << path << *result;
        } else {
            const QString failure = result.error().localizedDescription();
            qCDebug(lcKumoTraffic) << "failed" << path << failure;
        }
        done(std::move(result));
    });
}

KumoDriver::Value KumoDriver::replyValue(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError) {
        if (document.isObject()) {
            const QJsonObject object = document.object();
            const auto value = object.constFind(QStringLiteral("value"));
            if (value != object.constEnd())
                return std::optional<QJsonValue>(*value);
        }
        return std::optional<QJsonValue>();
    }
    // The document reader takes only an object or an array at the top; a body that is one
    // bare number, text, true, false or null is JSON as well, and holds no "value".
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + body + ']');
    if (wrapped.isArray() && wrapped.array().size() == 1)
        return std::optional<QJsonValue>();
    return std::unexpected(DriverError::otherError(
        QStringLiteral("The reply isn't valid JSON (%1).").arg(error.errorString())));
}

void KumoDriver::paramValue(const QString &id, std::function<void(Read)> done)
{
    get(getPath(id), [done = std::move(done)](Body body) {
        if (!body) {
            done(std::unexpected(body.error()));
            return;
        }
        Value value = replyValue(*body);
        // Invalid JSON is still the router's reply, so the failure is marked as answered.
        if (value)
            done(std::move(*value));
        else
            done(std::unexpected(Failure { value.error(), true }));
    });
}

QString KumoDriver::nameValue(const std::optional<QJsonValue> &value)
{
    // Anything that is not a string or an integral number gives an empty name, which readLabel
    // replaces with "In n" or "Out n".
    if (!value)
        return {};
    if (value->isString())
        return boundedRouterName(value->toString());
    if (value->isDouble()) {
        const double d = value->toDouble();
        // A number becomes a name only when it is integral and in range: 12.0 gives "12", while
        // 1.5 gives nothing.
        if (std::isfinite(d) && d == std::trunc(d)) {
            if (const auto whole = integerValue(value))
                return QString::number(*whole);
        }
    }
    return {};
}

std::optional<qint64> KumoDriver::integerValue(const std::optional<QJsonValue> &value)
{
    if (!value)
        return std::nullopt;
    if (value->isDouble()) {
        // Doubles are truncated toward zero: 3.9 gives 3 and -2.5 gives -2.
        const double number = std::trunc(value->toDouble());
        // 2^63 itself does not fit; every double below it that passes this test does.
        if (!std::isfinite(number) || number < -9223372036854775808.0
            || number >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(number);
    }
    if (value->isString()) {
        const QString text = value->toString();
        // A string must be an optional sign followed by ASCII digits only. "", "+", " 5" and "5.0"
        // are rejected.
        const int digitsFrom
            = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
        if (text.size() <= digitsFrom)
            return std::nullopt;
        for (int i = digitsFrom; i < text.size(); ++i) {
            if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
                return std::nullopt;
        }
        bool ok = false;
        // Digit strings too long for qint64 fail here and give no number.
        const qint64 number = text.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return number;
    }
    return std::nullopt;
}

void KumoDriver::intParam(const QString &id, std::function<void(Integer)> done)
{
    paramValue(id, [id, done = std::move(done)](Read value) {
        // Request and JSON failures pass through unchanged. A reply that holds no number is a
        // protocol error marked as answered.
        if (!value) {
            done(std::unexpected(value.error()));
            return;
        }
        if (const auto number = integerValue(*value))
            done(*number);
        else
            done(std::unexpected(Failure {
                DriverError::protocol(id + QStringLiteral(" returned no number")), true }));
    });
}

// Connecting

void KumoDriver::connect(std::function<void()> done)
{
    // A second connect(), or one after disconnect(), completes at once without reading anything.
    if (m_connectStarted || m_torn) {
        Platform::complete(std::move(done));
        return;
    }
    m_connectStarted = true;
    // Held until endConnect(), which completes it once whether connecting succeeded or not.
    m_connectDone = std::move(done);
    if (m_connection.host.isEmpty()) {
        // Ends with an error event and a completion; no request is sent.
        endConnect(kNoAddress);
        return;
    }
    emitEvent(RouterDriverEvent::makeStatus(
        Text::format(QStringLiteral("Contacting KUMO at %1…"), Text::isolated(m_connection.host))));
    readCounts();
}

void KumoDriver::endConnect(std::optional<QString> error)
{
    if (error) {
        qCWarning(lcKumo) << m_connection.name << *error;
        emitEvent(RouterDriverEvent::makeError(*error));
    }
    if (m_connectDone)
        Platform::complete(std::exchange(m_connectDone, {}));
}

void KumoDriver::readCounts()
{
    auto checkCount = [this](bool sources, const Integer &count) -> bool {
        // A driver disconnected while the count was on its way ends the connect without an error.
        if (m_torn) {
            endConnect(std::nullopt);
            return false;
        }
        if (!count) {
            endConnect(QStringLiteral("KUMO didn't answer: ")
                       + count.error().localizedDescription());
            return false;
        }
        if (*count > maxPortCount) {
            endConnect(Text::format(
                QStringLiteral("KUMO reported %1 %2; at most %3 are supported."), *count,
                sources ? QStringLiteral("sources") : QStringLiteral("destinations"),
                maxPortCount));
            return false;
        }
        (sources ? m_sourceCount : m_destinationCount) = int(std::max<qint64>(*count, 0));
        return true;
    };
    // Sources are read first and destinations only after; each callback starts the next read.
    intParam(countId(true), [this, checkCount](Integer sources) {
        if (!checkCount(true, sources))
            return;
        intParam(countId(false), [this, checkCount](Integer destinations) {
            if (!checkCount(false, destinations))
                return;
            if (m_sourceCount < 1 || m_destinationCount < 1) {
                endConnect(QStringLiteral("KUMO reported a zero-sized matrix."));
                return;
            }
            emitEvent(RouterDriverEvent::makeStatus(QStringLiteral("Reading routing and labels…")));
            m_sources.reserve(m_sourceCount);
            m_destinations.reserve(m_destinationCount);
            readLabel(PortKind::source, 1);
        });
    });
}

void KumoDriver::readLabel(PortKind kind, int number)
{
    const int count = kind == PortKind::source ? m_sourceCount : m_destinationCount;
    if (number > count) {
        if (kind == PortKind::source)
            readLabel(PortKind::destination, 1);
        else
            readStatus(1);
        return;
    }
    paramValue(labelId(kind, number), [this, kind, number](Read value) {
        QString label = value ? nameValue(*value) : QString();
        if (label.isEmpty())
            label = (kind == PortKind::source ? QStringLiteral("In ") : QStringLiteral("Out "))
                + QString::number(number);
        (kind == PortKind::source ? m_sources : m_destinations)
            .append(Port { number - 1, kind, label });
        readLabel(kind, number + 1);
    });
}

void KumoDriver::readStatus(int number)
{
    if (number > m_destinationCount) {
        reportConnected();
        return;
    }
    intParam(statusId(number), [this, number](Integer value) {
        // A failed read marks the destination unread. A number outside the port range leaves it
        // unrouted but counts as read.
        if (value) {
            if (const auto source = sourceIndex(*value))
                m_routing.insert(number - 1, *source);
        } else {
            m_unread.insert(number - 1);
        }
        readStatus(number + 1);
    });
}

void KumoDriver::reportConnected()
{
    if (m_torn) {
        endConnect(std::nullopt);
        return;
    }
    // Level 0, video, is the only level this driver reports, and every route and event uses it.
    RouterState state;
    state.deviceName = m_connection.name;
    state.model = Text::format(QStringLiteral("KUMO %1×%2"), m_sourceCount, m_destinationCount);
    state.vendor = RouterVendor::ajaKumo;
    state.sources = m_sources;
    state.destinations = m_destinations;
    state.levels = { RouterLevel { 0, QStringLiteral("Video"), LevelKind::video } };
    state.routing.insert(0, m_routing);
    // Destinations whose status could not be read are marked as not read, rather than shown as
    // unrouted.
    for (const int destination : std::as_const(m_unread))
        state.setRead(destination, 0, false);
    // Set before the connected event and the start of polling, so takes and polls are accepted
    // from here on.
    m_connected = true;
    qCInfo(lcKumo) << m_connection.name << "connected," << state.model;
    emitEvent(RouterDriverEvent::makeConnected(state));
    startPolling();
    endConnect(std::nullopt);
}

void KumoDriver::disconnect(std::function<void()> done)
{
    // From now on, get() refuses new requests and the first connect step reached ends quietly.
    m_torn = true;
    m_connected = false;
    m_polling = false;
    m_pollTimer->stop();
    m_events->finish();
    Platform::complete(std::move(done));
}

// Polling

void KumoDriver::startPolling()
{
    m_polling = true;
    m_pollTimer->start();
}

void KumoDriver::pollRouting(int destination)
{
    if (!m_connected)
        return;
    if (destination == 0) {
        // Each pass starts with fresh flags, which endPass() reads to decide between going offline
        // and clearing the error report.
        m_passAnswered = false;
        m_passRouterError = false;
    }
    if (destination >= m_destinationCount) {
        endPass();
        return;
    }
    // Snapshots the take epoch and the reply count, so that the reply can be checked against takes
    // and other replies that happened meanwhile.
    const quint64 epoch = m_takeEpoch;
    const quint64 answers = m_answers;
    intParam(statusId(destination + 1), [this, destination, epoch, answers](Integer value) {
        // notePollResult() returns false only after it has taken the driver offline, so the pass
        // stops there.
        if (!m_connected || !notePollResult(value, answers))
            return;
        const std::optional<int> source = value ? sourceIndex(*value) : std::nullopt;
        if (source) {
            // A take started while this answer was on its way: what it says may predate the
            // take, so the rest of the pass waits for the next one.
            if (epoch != m_takeEpoch) {
                m_pollTimer->start();
                return;
            }
            m_unread.remove(destination);
            const auto known = m_routing.constFind(destination);
            // An event is sent when the source changed, when the destination was not known before,
            // or when it was listed in m_mustReport, even if it matches.
            if (m_mustReport.remove(destination) || known == m_routing.cend()
                || *known != *source) {
                m_routing.insert(destination, *source);
                emitEvent(RouterDriverEvent::makeRouteChanged(0, destination, *source));
            }
        } else if (value && m_unread.remove(destination)) {
            emitEvent(RouterDriverEvent::makeRouteChanged(0, destination, std::nullopt));
        }
        pollRouting(destination + 1);
    });
}

bool KumoDriver::notePollResult(const Integer &result, quint64 answersBefore)
{
    // Any reply from the router counts toward the pass being answered and resets the count of
    // failed passes.
    if (result || result.error().routerAnswered) {
        m_passAnswered = true;
        m_failedPasses = 0;
    }
    if (result)
        return true;
    // An error answer keeps the pass going; the destination is simply skipped.
    if (result.error().routerAnswered) {
        // The router is there and says something is wrong: that is what the operator reads,
        // once until a whole pass goes by without such an answer.
        m_passRouterError = true;
        if (!std::exchange(m_pollErrorReported, true))
            emitEvent(RouterDriverEvent::makeCommandRefused(
                QStringLiteral("KUMO answered the routing poll with an error: ")
                + result.error().localizedDescription()));
        return true;
    }
    m_lastFailure = result.error().localizedDescription();
    // Silent for a whole time-out: a pulled cable or a router switched off, told in the words
    // of a TCP link whose router vanished. A reply to another request meanwhile shows the
    // router is there.
    if (result.error().timedOut && m_answers == answersBefore) {
        goOffline(TcpLink::vanishedText(), std::nullopt);
        return false;
    }
    return true;
}

void KumoDriver::endPass()
{
    // The error report is cleared only by a pass in which no error answer came, so the next error
    // is reported again.
    if (!m_passRouterError)
        m_pollErrorReported = false;
    // Only consecutive passes with no answer at all count. With a setting of 3, the third such
    // pass takes the router offline, and a setting of 0 or less acts as 1.
    if (!m_passAnswered && ++m_failedPasses >= std::max(1, m_timing.failedPassesBeforeOffline)) {
        goOffline(QStringLiteral("KUMO stopped answering: ") + m_lastFailure,
                  QStringLiteral("The router stopped answering."));
        return;
    }
    m_pollTimer->start();
}

void KumoDriver::goOffline(const QString &error, const std::optional<QString> &reason)
{
    // Polls only ever skip what fails, so without this a router that is gone would go on
    // showing as online until the operator tried a take.
    m_connected = false;
    m_polling = false;
    m_pollTimer->stop();
    qCWarning(lcKumo) << m_connection.name << "stopped answering:" << m_lastFailure;
    emitEvent(RouterDriverEvent::makeError(error));
    emitEvent(RouterDriverEvent::makeDisconnected(reason));
}

// Commands

void KumoDriver::take(int source, int destination, int, DriverCompletion done)
{
    if (!m_connected) {
        Platform::complete(std::move(done),
                           DriverResult(std::unexpected(DriverError::notConnectedError())));
        return;
    }
    // Every poll reply already on its way now ends its pass instead of overwriting what this take
    // sets.
    ++m_takeEpoch;
    const QString id = statusId(qint64(destination) + 1);
    const QString path = QStringLiteral("config?action=set&paramid=") + id
        + QStringLiteral("&value=") + QString::number(qint64(source) + 1);
    auto driver = self();
    get(path, [driver, id, source, destination, done = std::move(done)](Body body) mutable {
        // A set request that failed, timed out or not, leaves the destination unconfirmed and
        // completes with an error.
        if (!body) {
            // The request may be with the router all the same, and carried out when it
            // catches up. The controller puts the cell back; the next poll then shows what
            // the router holds, even if a poll already saw the take done.
            driver->takeUnconfirmed(destination);
            if (body.error().timedOut)
                done(std::unexpected(DriverError::otherError(
                    QStringLiteral("KUMO didn't confirm the route within %1 seconds. It may "
                                   "still change if the router carries it out later; the "
                                   "next poll shows the route it holds.")
                        .arg(QString::number(double(driver->m_timing.requestTimeout.count())
                                             / 1000.0)))));
            else
                done(std::unexpected(body.error().error));
            return;
        }
        // Reads the destination back, so the routing shown is what the router holds and not what
        // was asked.
        driver->intParam(
            id, [driver, source, destination, done = std::move(done)](Integer readBack) {
                // Accepted but not read back as a port: the poll tells what the router did.
                if (!readBack || (*readBack >= 1 && !sourceIndex(*readBack)))
                    driver->takeUnconfirmed(destination);
                if (readBack) {
                    if (const auto kept = sourceIndex(*readBack)) {
                        driver->m_routing.insert(destination, *kept);
                        driver->emitEvent(
                            RouterDriverEvent::makeRouteChanged(0, destination, *kept));
                        // For example, asking In 3 for Out 2 and reading back 5 stores index 4 and
                        // reports "kept Out 2 on In 5".
                        if (*kept != source)
                            driver->emitEvent(RouterDriverEvent::makeCommandRefused(
                                Text::format(QStringLiteral("KUMO kept Out %1 on In %2."),
                                             qint64(destination) + 1, *kept + 1)));
                    } else if (*readBack < 1) {
                        // The router cleared the destination instead of routing it.
                        driver->m_routing.remove(destination);
                        driver->emitEvent(
                            RouterDriverEvent::makeRouteChanged(0, destination, std::nullopt));
                        driver->emitEvent(RouterDriverEvent::makeCommandRefused(
                            QStringLiteral("KUMO left Out %1 without a source.")
                                .arg(qint64(destination) + 1)));
                    }
                }
                // The take completes successfully whenever the set request did, even when the
                // router kept another source.
                done(DriverResult());
            });
    });
}

void KumoDriver::takeAll(const QList<Route> &routes, DriverCompletion done)
{
    takeNext(routes, std::move(done));
}

void KumoDriver::takeNext(QList<Route> routes, DriverCompletion done)
{
    if (routes.isEmpty()) {
        Platform::complete(std::move(done), DriverResult());
        return;
    }
    const Route route = routes.takeFirst();
    auto driver = self();
    take(route.source, route.destination, route.level,
         [driver, routes = std::move(routes), done = std::move(done)](DriverResult result) mutable {
             if (!result) {
                 done(result);
                 return;
             }
             driver->takeNext(std::move(routes), std::move(done));
         });
}

void KumoDriver::setLock(int, int, bool, DriverCompletion done)
{
    // The router has no locks, so every lock request is refused as unsupported.
    Platform::complete(
        std::move(done),
        DriverResult(std::unexpected(DriverError::unsupportedFeature(QStringLiteral("Locking")))));
}

QByteArray KumoDriver::encodeLabel(const QString &label)
{
    // Escapes everything except unreserved characters and those listed, so '&', '=', '+' and
    // spaces cannot break the query. "A B&1" becomes "A%20B%261".
    return QUrl::toPercentEncoding(label, QByteArrayLiteral("!$'()*,;:@"));
}

void KumoDriver::setLabel(const QString &label, int index, PortKind kind, DriverCompletion done)
{
    if (!m_connected) {
        Platform::complete(std::move(done),
                           DriverResult(std::unexpected(DriverError::notConnectedError())));
        return;
    }
    const QString path = QStringLiteral("config?action=set&paramid=")
        + labelId(kind, qint64(index) + 1) + QStringLiteral("&value=")
        + QString::fromLatin1(encodeLabel(label));
    auto driver = self();
    get(path, [driver, label, index, kind, done = std::move(done)](Body body) {
        if (!body) {
            done(std::unexpected(body.error().error));
            return;
        }
        // The event carries the label as sent; it is not read back from the router.
        driver->emitEvent(RouterDriverEvent::makeLabelChanged(kind, index, label));
        done(DriverResult());
    });
}
