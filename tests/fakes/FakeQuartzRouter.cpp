/*
 * Fake router that speaks a line protocol for tests. Its test server hands each received chunk to
 * read() and counts connections through the second callback. read() buffers the bytes per client
 * and splits them at CR, and handleLine() answers each line: ".IV" asks for a destination's route,
 * ".SV" sets one, and anything else gets "?". The route table m_routing stores destinations and
 * sources 0-based, while the wire carries them 1-based. Misbehaviour modes delay, drop, refuse or
 * contradict the answers, and floodChunk() builds the hostile traffic the server streams after
 * startFlood().
 */
#include "FakeQuartzRouter.h"

FakeQuartzRouter::FakeQuartzRouter(int sources, int destinations, QObject *parent,
                                   std::chrono::milliseconds lifetime)
    : QObject(parent)
    , m_sources(sources)
    , m_destinations(destinations)
    , m_server(this,
               { [this](Client &client, const QByteArray &data) { return read(client, data); },
                 [this] {
                     ++connections;
                     emit clientConnected();
                 } },
               lifetime)
{
    // Each destination starts on source d % sources; for example, 4 sources and 6 destinations
    // give 0,1,2,3,0,1.
    for (int d = 0; d < destinations; ++d)
        m_routing[d] = d % sources;
}

FakeQuartzRouter::~FakeQuartzRouter() = default;

void FakeQuartzRouter::misbehave(Misbehaviour mode, std::chrono::milliseconds lateBy)
{
    // A stuck router reports the last destination's route, with both numbers 1-based.
    m_misbehaving.set(mode, lateBy, [this] {
        sendRaw(".AV" + levels + QByteArray::number(m_destinations) + ','
                + QByteArray::number(m_routing.value(m_destinations - 1) + 1) + lineEnd);
    });
}

std::optional<int> FakeQuartzRouter::route(int destination) const
{
    // nullopt for a destination never routed, such as one outside the initial range.
    if (!m_routing.contains(destination))
        return std::nullopt;
    return m_routing.value(destination);
}

QByteArray FakeQuartzRouter::read(Client &client, const QByteArray &data)
{
    ++readChunks;
    client.buffer.append(data);
    QByteArray reply;
    qsizetype end;
    // Lines end at CR; a following LF is removed by trimmed() on the next line. Empty lines are
    // skipped, and an unfinished tail stays buffered for the next chunk.
    while ((end = client.buffer.indexOf('\r')) >= 0) {
        const QByteArray line = client.buffer.left(end).trimmed();
        client.buffer.remove(0, end + 1);
        if (!line.isEmpty())
            handleLine(line, reply);
        // In slow mode each line's answer is handed to the delayed delivery on its own, and the
        // reply is emptied for the next line.
        if (m_misbehaving.is(Misbehaviour::slow)) // each answer in turn
            m_misbehaving.deliver(std::exchange(reply, {}), [this](auto &b) { sendRaw(b); });
    }
    // In late mode the whole answer goes out through the delayed delivery, so nothing is returned
    // for immediate sending.
    if (m_misbehaving.is(Misbehaviour::late)) {
        m_misbehaving.deliver(reply, [this](const QByteArray &bytes) { sendRaw(bytes); });
        return {};
    }
    return reply;
}

void FakeQuartzRouter::handleLine(const QByteArray &line, QByteArray &reply)
{
    lines.append(line);
    emit lineReceived(line);
    // Every line is logged and signalled first; a stuck router then answers nothing at all.
    if (m_misbehaving.is(Misbehaviour::stuckChatty))
        return;
    if (refuseNext > 0 || m_misbehaving.is(Misbehaviour::refuseAll)) {
        // refuseNext counts down one per line and never goes below 0, even when refuseAll is what
        // caused the refusal.
        refuseNext = std::max(0, refuseNext - 1);
        reply.append("?").append(lineEnd);
        return;
    }
    bool ok = false;
    if (line.startsWith(".IV")) {
        const int n = line.mid(3).toInt(&ok);
        // Destinations are 1-based from 1 to m_destinations; a number outside that range, or text
        // that does not parse, is answered with "?".
        if (!ok || n < 1 || n > m_destinations) {
            reply.append("?").append(lineEnd);
            return;
        }
        // A valid question is answered only when answerInterrogations is set and the route is
        // known; otherwise no reply is sent.
        if (answerInterrogations && m_routing.contains(n - 1))
            reply.append(".A" + levels + QByteArray::number(n) + ','
                         + QByteArray::number(m_routing.value(n - 1) + 1) + lineEnd);
    } else if (line.startsWith(".SV")) {
        const QList<QByteArray> numbers = line.mid(3).split(',');
        // Exactly two comma-separated numbers are needed; with any other count ok stays false,
        // numbers[1] is never read, and the line gets "?".
        const int d = numbers.size() == 2 ? numbers[0].toInt(&ok) : 0;
        const int s = ok ? numbers[1].toInt(&ok) : 0;
        if (!ok || d < 1 || d > m_destinations || s < 1 || s > m_sources) {
            reply.append("?").append(lineEnd);
            return;
        }
        // Contradict mode answers with the unchanged current route instead of the one asked for.
        if (m_misbehaving.is(Misbehaviour::contradict)) {
            reply.append(".U" + levels + QByteArray::number(d) + ','
                         + QByteArray::number(m_routing.value(d - 1) + 1) + lineEnd);
        } else if (answerConnects) {
            // The route is stored 0-based and echoed 1-based; with answerConnects off, nothing
            // changes and nothing is sent.
            m_routing[d - 1] = s - 1;
            reply.append(".U" + levels + QByteArray::number(d) + ',' + QByteArray::number(s)
                         + lineEnd);
        }
    } else {
        reply.append("?").append(lineEnd);
    }
}

void FakeQuartzRouter::startFlood(FloodMode mode)
{
    m_server.flood([this, mode](quint64 sequence) { return floodChunk(mode, sequence); });
}

QByteArray FakeQuartzRouter::floodChunk(FloodMode mode, quint64 sequence) const
{
    // Each line-based chunk holds 1024 lines, and the sequence number makes every chunk continue
    // where the last one ended.
    constexpr int perChunk = 1024;
    QByteArray chunk;
    switch (mode) {
    case FloodMode::randomBytes:
        return FloodBytes::random(sequence);
    case FloodMode::validEvents:
        for (int i = 0; i < perChunk; ++i) {
            const quint64 n = sequence * perChunk + quint64(i);
            // Updates the router sends unasked.
            chunk += ".UV" + QByteArray::number(n % quint64(m_destinations) + 1) + ','
                + QByteArray::number((n / quint64(m_destinations) + n) % quint64(m_sources) + 1)
                + lineEnd;
        }
        return chunk;
    case FloodMode::absurdIndices:
        for (int i = 0; i < perChunk; ++i) {
            const quint64 n = sequence * perChunk + quint64(i);
            // Both indices start just past the router's size and grow with n, so none of them ever
            // exists.
            chunk += ".AV" + QByteArray::number(quint64(m_destinations) + 1 + n) + ','
                + QByteArray::number(quint64(m_sources) + 1 + n) + lineEnd;
        }
        return chunk;
    case FloodMode::endlessLine:
        // 16 KiB with no line end, so a reader waiting for CR never gets a complete line.
        return QByteArray(16 * 1024, 'a');
    case FloodMode::refusals:
        return ("?" + lineEnd).repeated(perChunk);
    }
    return chunk;
}
