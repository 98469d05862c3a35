/*
 * Turns a Quartz router's byte stream into route answers and events, and writes the lines that ask
 * for or set video crosspoints. ingest() cuts the bytes into lines, drops overlong ones and hands
 * each trimmed line to handleLine(). handleLine() matches a "?" refusal or a route answer against
 * the deque of pending routes, then keeps the video level's routing. The first read begins with
 * beginInterrogation(); answers are only stored until finalize() reports the whole state once.
 * After that, each change becomes a routeChanged event and an observation for the link's command
 * table.
 */
#include "Drivers/QuartzParser.h"
#include "Platform/Text.h"

#include <algorithm>
#include <limits>
#include <utility>

Q_LOGGING_CATEGORY(lcQuartz, "quorvel.quartz", QtInfoMsg)
Q_LOGGING_CATEGORY(lcQuartzRaw, "quorvel.quartz.raw", QtWarningMsg)

namespace {

// Clamps to the range 2 to maxPortCount, but warns only when the saved count is too large: a saved
// 0 quietly becomes 2, while 5000 becomes 4096 with a warning.
int boundedCount(int saved, const char *what)
{
    const int count = std::clamp(saved, 2, QuartzParser::maxPortCount);
    if (saved > QuartzParser::maxPortCount)
        qCWarning(lcQuartz) << "saved" << what << "count" << saved << "is out of bounds; using"
                            << count;
    return count;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Strips only spaces and tabs; the buffer is built to treat a carriage return as a line end.
QStringView trimmed(QStringView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// A decimal integer with an optional sign; nothing on anything else or on overflow.
std::optional<int> parseNumber(QStringView text)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Digits accumulate in a qint64 and are refused the moment the value passes the int maximum,
    // so "2147483648" fails even with a minus sign. "-5" gives -5, and a lone "+" gives nothing.
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return int(negative ? -value : value);
}

} // namespace

QuartzParser::QuartzParser(const RouterConnection &connection, Hooks hooks)
    : m_hooks(std::move(hooks))
    , m_deviceName(connection.name)
    , m_sourceCount(boundedCount(connection.simSourceCount, "source"))
    , m_destinationCount(boundedCount(connection.simDestinationCount, "destination"))
    , m_buffer("\n", DelimitedBuffer::CarriageReturn::endsLine)
{ }

// Worked through: ".AVA12,3" gives levels "VA", destination 12 and source 3. ".AV12,3,4" (three
// pieces), ".A12,3" (no level letters) and ".AV0,3" (a zero port) give nothing. Empty pieces are
// skipped, so ".AV12,,3" still parses.
std::optional<QuartzParser::Answer> QuartzParser::parseAnswer(QStringView line)
{
    if (line.size() < 3 || !(line.startsWith(u".A") || line.startsWith(u".U")))
        return std::nullopt;
    QStringView rest = line.sliced(2);
    qsizetype letters = 0;
    while (letters < rest.size() && isAsciiLetter(rest.at(letters)))
        ++letters;
    if (letters == 0)
        return std::nullopt;
    const QStringView levels = rest.first(letters);
    rest = rest.sliced(letters);

    QStringView pieces[2];
    int count = 0;
    for (QStringView piece : rest.tokenize(u',', Qt::SkipEmptyParts)) {
        if (count == 2)
            return std::nullopt;
        pieces[count++] = piece;
    }
    if (count != 2)
        return std::nullopt;
    const auto destination = parseNumber(pieces[0]);
    const auto source = parseNumber(pieces[1]);
    if (!destination || !source || *destination < 1 || *source < 1)
        return std::nullopt;
    return Answer { levels.toString(), *destination, *source };
}

QList<int> QuartzParser::pendingConnects() const
{
    QList<int> destinations;
    destinations.reserve(qsizetype(m_pendingConnects.size()));
    for (const PendingConnect &pending : m_pendingConnects)
        destinations.append(pending.destination);
    return destinations;
}

void QuartzParser::emitEvent(const RouterDriverEvent &event)
{
    if (m_hooks.report)
        m_hooks.report(event);
}

void QuartzParser::send(const QByteArray &bytes)
{
    if (!m_hooks.send || bytes.isEmpty())
        return;
    qCDebug(lcQuartzRaw) << "send" << bytes;
    m_hooks.send(bytes);
}

void QuartzParser::beginInterrogation()
{
    // One write for the whole matrix rather than a flush per line.
    QByteArray batch;
    // Eight bytes per line covers ".IV", up to four digits and the CR, enough for maxPortCount
    // destinations.
    batch.reserve(m_destinationCount * 8);
    for (int n = 1; n <= m_destinationCount; ++n)
        batch.append(".IV").append(QByteArray::number(n)).append('\r');
    m_asked.ask(m_destinationCount);
    send(batch);
    if (m_hooks.arm)
        m_hooks.arm(Timer::noAnswer);
}

// Ports arrive 0-based and go out 1-based: source 4 to destination 9 is written ".SV10,5". The
// entry is queued before the caller writes the line.
QByteArray QuartzParser::lineForConnect(int source, int destination, quint64 command)
{
    if (int(m_pendingConnects.size()) >= maxPendingConnects) {
        // Forgotten, so no answer can match it: the link stops waiting for it too.
        m_hooks.commands.answer(m_pendingConnects.front().command);
        m_pendingConnects.pop_front();
    }
    m_pendingConnects.push_back({ destination, command });
    return ".SV" + QByteArray::number(destination + 1) + ',' + QByteArray::number(source + 1);
}

// Searches from the back so the newest route to that destination goes. std::next(it).base() is the
// forward iterator to the same element the reverse iterator points at.
void QuartzParser::connectNotSent(int destination)
{
    for (auto it = m_pendingConnects.rbegin(); it != m_pendingConnects.rend(); ++it) {
        if (it->destination == destination) {
            m_pendingConnects.erase(std::next(it).base());
            return;
        }
    }
}

void QuartzParser::reinterrogate(int destination)
{
    send(".IV" + QByteArray::number(destination + 1) + '\r');
}

// Targets that are not routes or lie outside the matrix are skipped. If none remain, send() writes
// nothing, because it ignores empty bytes.
void QuartzParser::reread(const QList<CommandTarget> &targets)
{
    QByteArray lines;
    for (const CommandTarget &target : targets) {
        if (target.kind == CommandTarget::Kind::route && target.index >= 0
            && target.index < m_destinationCount)
            lines += ".IV" + QByteArray::number(target.index + 1) + '\r';
    }
    send(lines);
}

// Answers only for route targets whose destination has been read, always at level 0.
std::optional<CommandTarget> QuartzParser::reported(const CommandTarget &target) const
{
    const auto source = m_routing.constFind(target.index);
    if (target.kind != CommandTarget::Kind::route || source == m_routing.cend())
        return std::nullopt;
    return CommandTarget::route(0, target.index, *source);
}

void QuartzParser::ingest(const QByteArray &bytes)
{
    qCDebug(lcQuartzRaw) << "recv" << bytes;
    m_buffer.append(bytes);
    while (const auto line = m_buffer.next()) {
        // After a clear mid-line, the next complete line is the tail of the dropped one. It is
        // skipped once, and the exchange resets the flag.
        if (std::exchange(m_discardingLine, false))
            continue; // the end of a line already dropped
        if (line->size() > maxLineLength) {
            warnOverlong();
            continue;
        }
        handleLine(trimmed(QString::fromUtf8(*line)));
    }
    // An unfinished remainder past the limit is thrown away rather than buffered. The flag makes
    // the next line end close the dropped line.
    if (m_buffer.unfinishedSize() > maxLineLength) {
        // Only the end of an overlong line is waited for; nothing of it is kept.
        if (!m_discardingLine)
            warnOverlong();
        m_buffer.clear();
        m_discardingLine = true;
    }
}

void QuartzParser::warnOverlong()
{
    // The first overlong line warns and every later one logs at debug level only.
    if (!std::exchange(m_overlongWarned, true))
        qCWarning(lcQuartz) << "dropping a line longer than" << maxLineLength << "bytes";
    else
        qCDebug(lcQuartz) << "dropping a line longer than" << maxLineLength << "bytes";
}

void QuartzParser::handleLine(QStringView line)
{
    if (line.isEmpty())
        return;
    if (line.startsWith(u'?')) {
        // It refuses the oldest route still waiting, which the table puts back and asks for
        // again; with none waiting it refused one of our questions.
        if (m_pendingConnects.empty()) {
            emitEvent(RouterDriverEvent::makeCommandRefused(
                QStringLiteral("The router refused the command.")));
            return;
        }
        // The front of the deque is taken as the refused route, so refusals are matched to routes
        // by order alone.
        const quint64 command = m_pendingConnects.front().command;
        m_pendingConnects.pop_front();
        m_hooks.commands.refuse(command, QStringLiteral("The router refused the command."));
        return;
    }
    const auto answer = parseAnswer(line);
    if (!answer)
        return;
    m_answerReceived = true;
    // Before the state is reported, each answer tells the link that replies are still arriving, so
    // the link does not treat the first read as a silence.
    if (!m_connectedEmitted)
        m_hooks.commands.hear(); // the first read's answers
    // An answer naming a pending route's destination answers the oldest such route, whatever
    // its levels and even out of order.
    const auto waiting = std::find_if(
        m_pendingConnects.begin(), m_pendingConnects.end(),
        [&](const PendingConnect &p) { return p.destination == answer->destination - 1; });
    // The match comes before the range and level checks. An answer for another level, or for a
    // port beyond the saved size, therefore still settles the pending route for that destination.
    if (waiting != m_pendingConnects.end()) {
        const quint64 command = waiting->command;
        m_pendingConnects.erase(waiting);
        m_hooks.commands.answer(command);
    }

    // Out-of-range answers are warned about once per parser, and only if m_warnings yields an
    // event; the routing is left untouched.
    if (answer->destination > m_destinationCount || answer->source > m_sourceCount) {
        if (!std::exchange(m_rangeWarned, true)) {
            if (auto event = m_warnings.warn(
                    Interrogation::beyondMatrixText(m_sourceCount, m_destinationCount)))
                emitEvent(*event);
        }
        return;
    }
    // Only the video level is kept; an answer for audio or data levels alone must not move
    // the video crosspoint.
    if (!answer->levels.contains(u'V')) {
        m_otherLevelAnswered = true;
        return;
    }

    // Back to 0-based to match m_routing and the pending entries.
    const int destination = answer->destination - 1;
    const int source = answer->source - 1;
    const auto held = m_routing.constFind(destination);
    // Before finalize(), every answer is stored with no event or observation. Afterwards, a
    // changed source is stored, reported as routeChanged and observed with shown true. An
    // unchanged one is only observed, with shown false, so the table can confirm it without a
    // duplicate event.
    const bool unchanged = held != m_routing.constEnd() && *held == source;
    const bool shown = !unchanged && m_connectedEmitted;
    if (!(unchanged && m_connectedEmitted)) {
        m_routing.insert(destination, source);
        if (m_connectedEmitted)
            emitEvent(RouterDriverEvent::makeRouteChanged(0, destination, source));
    }
    if (m_connectedEmitted)
        m_hooks.commands.observe(CommandTarget::route(0, destination, source), shown);
    // The quiet-period timer is armed only when m_asked says this destination's answer calls for
    // it.
    if (m_asked.answer(destination))
        scheduleFinalize();
}

void QuartzParser::scheduleFinalize()
{
    // Arms only during the first read and after at least one answer.
    if (m_connectedEmitted || !m_answerReceived)
        return;
    if (m_hooks.arm)
        m_hooks.arm(Timer::finalize);
}

void QuartzParser::finalize()
{
    // Guards against a timer firing after stop() or a second call, so connected is emitted at most
    // once.
    if (m_stopped || m_connectedEmitted)
        return;
    m_connectedEmitted = true;
    emitEvent(RouterDriverEvent::makeConnected(state()));
    if (auto warnings = m_warnings.stateReported())
        emitEvent(*warnings);
}

Interrogation::FirstRead QuartzParser::firstRead() const
{
    return { m_stopped, m_connectedEmitted, m_answerReceived, !m_routing.isEmpty() };
}

bool QuartzParser::checkAnswered()
{
    return Interrogation::checkAnswered(firstRead(), noAnswerText(), m_hooks);
}

// The levels text is passed only when some in-range answer lacked the video level; otherwise an
// empty text goes to m_warnings.failure().
bool QuartzParser::readLimitReached()
{
    // Every answer named another level than video, or a port beyond the saved size (the
    // warning held for that says so).
    const QString levels = m_otherLevelAnswered
        ? QStringLiteral("The router answered only for levels other than video (V), so no "
                         "video crosspoint could be read.")
        : QString();
    return Interrogation::readLimitReached(
        firstRead(), noAnswerText(), m_warnings.failure(levels), [this] { finalize(); }, m_hooks);
}

QString QuartzParser::noAnswerText()
{
    return QStringLiteral("The device answered TCP but spoke no Quartz — check the port and "
                          "matrix size.");
}

RouterState QuartzParser::state() const
{
    // A 16 by 8 link is described as "Quartz 16×8", the source count first. Only the video routing
    // read so far is copied, as level 0.
    RouterState state = Interrogation::matrixState(
        m_deviceName,
        Text::format(QStringLiteral("Quartz %1×%2"), m_sourceCount, m_destinationCount),
        RouterVendor::evertzQuartz, m_sourceCount, m_destinationCount);
    state.routing.insert(0, m_routing);
    // Every destination has a source: one without a video answer was not answered yet.
    state.markUnroutedUnread(0);
    return state;
}
