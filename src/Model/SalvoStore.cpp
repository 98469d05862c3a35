/*
 * Keeps each connection's salvos in memory and mirrors them to salvos.json through a StoreFile.
 * The constructor loads the file once, filling both the map and m_encoded, the encoded text as
 * last read or written. Every change goes through commit or removeWhere, which store the new list,
 * emit byConnectionChanged and then save. SalvoText parses and writes one salvo in the writer's
 * fixed key order, so unchanged salvos can stay views into the file's bytes instead of being
 * encoded again.
 */
#include "Model/SalvoStore.h"

#include "Model/JsonScan.h"
#include "Model/RouterMap.h"

#include <QJsonDocument>

SalvoStore::SalvoStore(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_file(filePath)
{
    // StoreFile reports, during a save, versions written by someone else and folders where the
    // file couldn't be swapped in; these callbacks turn those reports into this object's signals.
    m_file.setOnKept([this](const StoreFile::Kept &kept) { emit outsideVersionKept(kept); });
    m_file.setOnUnguarded([this](const QString &folder) { emit outsideEditsUnguarded(folder); });
    // A missing file gives std::nullopt and so an empty map; an unreadable one gives an empty map
    // after it is moved aside.
    m_byConnection = load(m_file, &m_encoded).value_or(Map());
}

QString SalvoStore::defaultURL()
{
    return StoreFile::defaultPath(QStringLiteral("salvos.json"));
}

// Uses a StoreFile of its own and keeps no texts, so it leaves any store instance untouched.
std::optional<SalvoStore::Map> SalvoStore::load(const QString &filePath)
{
    StoreFile file(filePath);
    return load(file);
}

namespace {

// The writer's text of a salvo starts `{"id":"<id>","name":"`, then its name.
constexpr QByteArrayView kIdKey = "{\"id\":\"";
constexpr QByteArrayView kNameKey = "\",\"name\":\"";
// The lengths of kIdKey (7) and kNameKey (10) with the 36-character id text between them.
constexpr qsizetype kHeadSize = 7 + 36 + 10;

} // namespace

// Accepts only the exact sequence of literals the writer puts down; any other order or extra byte
// gives std::nullopt. For example `{"id":…,"name":"A","routes":[]}` is read with no panelID and no
// savedAt.
std::optional<WrittenRecord<Salvo>> SalvoStore::SalvoText::read(QByteArrayView text)
{
    EncodedJson::Reader in(text);
    WrittenRecord<Salvo> written;
    Salvo &salvo = written.record;
    // The keys in the writer's order, the optional ones left out when absent.
    if (!in.literal("{\"id\":") || !in.uuid(salvo.id) || !in.literal(",\"name\":")
        || !in.string(&written.name))
        return std::nullopt;
    if (QUuid panel; in.literal(",\"panelID\":")) {
        if (!in.uuid(panel))
            return std::nullopt;
        salvo.panelID = panel;
    }
    if (!in.literal(",\"routes\":["))
        return std::nullopt;
    // An empty route list is the literal `[]`; otherwise routes are read until no comma follows
    // one.
    if (!in.literal("]")) {
        do {
            Route route;
            if (!in.literal("{\"destination\":") || !in.integer(route.destination)
                || !in.literal(",\"level\":") || !in.integer(route.level)
                || !in.literal(",\"source\":") || !in.integer(route.source) || !in.literal("}"))
                return std::nullopt;
            salvo.routes.append(route);
        } while (in.literal(","));
        if (!in.literal("]"))
            return std::nullopt;
    }
    if (double savedAt = 0; in.literal(",\"savedAt\":")) {
        if (!in.number(savedAt))
            return std::nullopt;
        salvo.savedAt = savedAt;
    }
    // atEnd rejects trailing bytes after the closing brace.
    if (!in.literal("}") || !in.atEnd())
        return std::nullopt;
    return written;
}

// The tail starts with the quote that closes the name, so that head, name and tail joined give the
// whole record.
SalvoStore::SalvoText SalvoStore::SalvoText::of(const Salvo &salvo)
{
    // What follows the name, put down as the writer puts it (keys in order, ints in decimal,
    // the date as the writer writes that double) without a tree of every route.
    QByteArray tail = "\"";
    if (salvo.panelID)
        tail += ",\"panelID\":\"" + Json::uuidText(*salvo.panelID).toLatin1() + '"';
    tail += ",\"routes\":[";
    // Reserves about 40 bytes per route as a guess; the appends still grow the array past it.
    tail.reserve(tail.size() + salvo.routes.size() * 40 + 40);
    for (qsizetype i = 0; i < salvo.routes.size(); ++i) {
        const Route &route = salvo.routes.at(i);
        tail += i > 0 ? ",{\"destination\":" : "{\"destination\":";
        tail += QByteArray::number(route.destination);
        tail += ",\"level\":";
        tail += QByteArray::number(route.level);
        tail += ",\"source\":";
        tail += QByteArray::number(route.source);
        tail += '}';
    }
    tail += ']';
    if (salvo.savedAt)
        tail += ",\"savedAt\":" + EncodedJson::text(QJsonValue(*salvo.savedAt));
    tail += '}';
    return { salvo, tail };
}

// The tail is a view of the file's bytes from the end of the name to the record's end, so `bytes`
// must outlive it.
SalvoStore::SalvoText SalvoStore::SalvoText::viewing(const QByteArray &bytes, qsizetype begin,
                                                     qsizetype end,
                                                     const WrittenRecord<Salvo> &written)
{
    return { written.record, EncodedJson::view(bytes, begin + written.name.end, end) };
}

// Rebuilds the head into the caller's scratch buffer; the returned view is only valid until
// scratch changes.
QByteArrayView SalvoStore::SalvoText::head(QByteArray &scratch) const
{
    scratch.resize(0);
    scratch += kIdKey;
    scratch += Json::uuidText(value.id).toLatin1();
    scratch += kNameKey;
    return scratch;
}

qsizetype SalvoStore::SalvoText::headSize() const
{
    return kHeadSize;
}

std::optional<SalvoStore::Map> SalvoStore::load(StoreFile &file, Texts *texts)
{
    // Must outlive the decode lambda's result, since the loaded names and texts point into these
    // bytes.
    QByteArray kept; // the file's bytes, while names or texts are views of them
    const auto decode = [&](const QByteArray &bytes) -> Json::Decoded<Texts::Loaded> {
        Texts::Loaded loaded(texts != nullptr);
        const auto router = [&](const JsonScan::Member &member) {
            return loaded.read(bytes, member);
        };
        if (const auto read = JsonScan::members(bytes, 0, true, router); !read)
            return std::unexpected(read.error());
        kept = loaded.release(bytes);
        return loaded;
    };
    auto loaded = file.loadText(decode, QStringLiteral("SalvoStore"));
    // An unreadable file that was moved aside counts as empty, not as missing.
    if (!loaded && file.rescue())
        return Map();
    if (!loaded)
        return std::nullopt;
    return loaded->finish(texts, std::move(kept));
}

QList<Salvo> SalvoStore::salvos(const QUuid &connection) const
{
    // QMap::value gives an empty list for a connection with no salvos.
    return m_byConnection.value(Json::uuidText(connection));
}

StoreOutcome SalvoStore::add(const Salvo &salvo, const QUuid &connection)
{
    const QString key = Json::uuidText(connection);
    QList<Salvo> list = m_byConnection.value(key);
    // panelID is compared as a whole, so two whole-router salvos without a panelID also match by
    // name.
    const auto same = std::find_if(list.begin(), list.end(), [&](const Salvo &existing) {
        return existing.name == salvo.name && existing.panelID == salvo.panelID;
    });
    if (same != list.end()) {
        same->routes = salvo.routes;
        same->savedAt = salvo.savedAt;
    } else {
        list.append(salvo);
    }
    return commit(key, list);
}

StoreOutcome SalvoStore::update(const QUuid &id, const QList<Route> &routes, double savedAt,
                                const QUuid &connection)
{
    const QString key = Json::uuidText(connection);
    QList<Salvo> list = m_byConnection.value(key);
    // Returns std::nullopt for an unknown id without emitting or saving.
    for (Salvo &salvo : list) {
        if (salvo.id == id) {
            salvo.routes = routes;
            salvo.savedAt = savedAt;
            return commit(key, list);
        }
    }
    return std::nullopt;
}

StoreOutcome SalvoStore::rename(const QUuid &id, const QString &name, const QUuid &connection)
{
    const QString key = Json::uuidText(connection);
    QList<Salvo> list = m_byConnection.value(key);
    for (Salvo &salvo : list) {
        if (salvo.id == id) {
            salvo.name = name;
            return commit(key, list);
        }
    }
    return std::nullopt;
}

// Remembers whether the key existed and its old list, so that a refused save can restore exactly
// that state. StoreFile refuses content larger than its maximum size; a notWritten failure leaves
// the change in memory.
StoreOutcome SalvoStore::commit(const QString &key, const QList<Salvo> &list)
{
    const auto old = m_byConnection.constFind(key);
    const std::optional<QList<Salvo>> before
        = old != m_byConnection.cend() ? std::optional(*old) : std::nullopt;
    m_byConnection.insert(key, list);
    emit byConnectionChanged();
    StoreOutcome outcome = save();
    if (outcome && outcome->kind == StoreFailure::Kind::refused) {
        // Kept, it would make every later save fail too.
        if (before)
            m_byConnection.insert(key, *before);
        else
            m_byConnection.remove(key);
        emit byConnectionChanged();
    }
    return outcome;
}

// A list left empty is erased, so the map never holds an empty list; the signal and the save
// happen even when the connection had no list.
template<typename Predicate>
StoreOutcome SalvoStore::removeWhere(const QUuid &connection, Predicate predicate)
{
    const auto it = m_byConnection.find(Json::uuidText(connection));
    if (it != m_byConnection.end()) {
        it->removeIf(predicate);
        if (it->isEmpty())
            m_byConnection.erase(it);
    }
    emit byConnectionChanged();
    return save();
}

StoreOutcome SalvoStore::remove(const QUuid &id, const QUuid &connection)
{
    return removeWhere(connection, [&](const Salvo &salvo) { return salvo.id == id; });
}

StoreOutcome SalvoStore::removeAll(const QUuid &panelID, const QUuid &connection)
{
    return removeWhere(connection, [&](const Salvo &salvo) { return salvo.panelID == panelID; });
}

StoreOutcome SalvoStore::removeAll(const QUuid &connection)
{
    m_byConnection.remove(Json::uuidText(connection));
    emit byConnectionChanged();
    return save();
}

StoreOutcome SalvoStore::save()
{
    // The size given to StoreFile must equal the total of the pieces m_encoded puts; otherwise the
    // write fails as content that changed while it was written.
    m_encoded.refresh(m_byConnection);
    const auto pieces = [this](const StoreFile::Put &put) {
        m_encoded.put(put);
    };
    return m_file.save(m_encoded.size(), pieces, QStringLiteral("SalvoStore"));
}
