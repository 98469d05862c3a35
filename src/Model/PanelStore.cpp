/*
 * Keeps each router's sub-panels and its active panel choice in panels.json. Loading walks the
 * root as the whole-file reader does, keeping the last "panels" and "active" members. Each
 * router's panels are read through Texts, so panels already in the writer's form can keep views of
 * the file's bytes as their text. Every change copies the content first, edits it, and goes
 * through changed(), which saves and puts the copy back if the file refuses the result. save()
 * refreshes the encoded panel texts from the content and writes them after a freshly written
 * "active" member.
 */
#include "Model/PanelStore.h"

#include "Model/EncodedJson.h"
#include "Model/JsonScan.h"
#include "Model/RouterMap.h"

#include <QJsonDocument>

#include <algorithm>
#include <charconv>
#include <functional>

namespace {

const QString kPanels = QStringLiteral("panels");
const QString kActive = QStringLiteral("active");

// Sorts and drops repeats, so [3, 1, 3] gives [1, 3]. adjacent_find with greater_equal finds the
// first pair that does not strictly rise; when there is none, the list is returned as it is.
QList<int> sortedDistinct(QList<int> indices)
{
    // A list that is so already stays shared rather than copied.
    if (std::adjacent_find(indices.cbegin(), indices.cend(), std::greater_equal<int>())
        == indices.cend())
        return indices;
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

// A member of the root read as the whole-file reader reads it: missing when null.
Json::Decoded<std::optional<QJsonObject>> rootObject(QByteArrayView text,
                                                     const JsonScan::Member &member)
{
    const auto value = JsonScan::value(text, member.valueBegin, member.valueEnd);
    if (!value)
        return std::unexpected(value.error());
    // Wrapping the value in a one-member object gives it the same error text and null handling as
    // optObject gives any other member.
    return Json::optObject(QJsonObject { { member.key, *value } }, member.key);
}

Json::Decoded<QMap<QString, QUuid>> readActive(const QJsonObject &active)
{
    QMap<QString, QUuid> map;
    for (auto it = active.constBegin(); it != active.constEnd(); ++it) {
        // Read as every stored id is read, so the nil UUID is an id like any other.
        auto id = Json::reqUuid(QJsonObject { { it.key(), it.value() } }, it.key());
        if (!id)
            return std::unexpected(id.error());
        map.insert(it.key(), *id);
    }
    return map;
}

// Writes `[i,j,…]` with no spaces, so [4, 12] becomes "[4,12]"; sixteen characters hold any int in
// decimal with its sign.
void appendIndices(QByteArray &text, const QList<int> &indices)
{
    text += '[';
    char digits[16];
    for (qsizetype i = 0; i < indices.size(); ++i) {
        if (i > 0)
            text += ',';
        const auto end = std::to_chars(digits, digits + sizeof digits, indices.at(i)).ptr;
        text.append(digits, end - digits);
    }
    text += ']';
}

} // namespace

PanelStore::PanelStore(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_file(filePath)
{
    m_file.setOnKept([this](const StoreFile::Kept &kept) { emit outsideVersionKept(kept); });
    m_file.setOnUnguarded([this](const QString &folder) { emit outsideEditsUnguarded(folder); });
    m_content = load(m_file, &m_encoded).value_or(File());
}

QString PanelStore::defaultURL()
{
    return StoreFile::defaultPath(QStringLiteral("panels.json"));
}

std::optional<PanelStore::File> PanelStore::load(const QString &filePath)
{
    StoreFile file(filePath);
    return load(file);
}

PanelStore::PanelText PanelStore::PanelText::of(const SubPanel &panel)
{
    // Put down as the writer puts it (keys in order, ints in decimal) without a tree of every
    // index.
    QByteArray front = "{\"destinationIndices\":";
    // The name is in neither part: front ends just after the name's opening quote, and tail starts
    // at its closing quote, so the escaped name goes between them.
    front.reserve(front.size() + 6 * panel.destinationIndices.size() + 56);
    appendIndices(front, panel.destinationIndices);
    front += ",\"id\":\"" + Json::uuidText(panel.id).toLatin1() + "\",\"name\":\"";
    QByteArray tail = "\",\"sourceIndices\":";
    tail.reserve(tail.size() + 6 * panel.sourceIndices.size() + 2);
    appendIndices(tail, panel.sourceIndices);
    tail += '}';
    return { panel, front, tail };
}

std::optional<WrittenRecord<SubPanel>> PanelStore::PanelText::read(QByteArrayView text)
{
    EncodedJson::Reader in(text);
    // Reads `[`, then integers separated by commas, then `]`; an empty list is `[]`, and a missing
    // bracket or a non-integer fails the whole panel.
    const auto indices = [&in](QList<int> &into) {
        if (!in.literal("["))
            return false;
        if (in.literal("]"))
            return true;
        do {
            int index = 0;
            if (!in.integer(index))
                return false;
            into.append(index);
        } while (in.literal(","));
        into.squeeze();
        return in.literal("]");
    };
    WrittenRecord<SubPanel> written;
    // written.name records where the name's characters lie in `text`; viewing() uses this to split
    // the text around the name.
    SubPanel &panel = written.record;
    // The keys in the writer's order.
    if (!in.literal("{\"destinationIndices\":") || !indices(panel.destinationIndices)
        || !in.literal(",\"id\":") || !in.uuid(panel.id) || !in.literal(",\"name\":")
        || !in.string(&written.name) || !in.literal(",\"sourceIndices\":")
        || !indices(panel.sourceIndices) || !in.literal("}") || !in.atEnd())
        return std::nullopt;
    return written;
}

PanelStore::PanelText PanelStore::PanelText::viewing(const QByteArray &bytes, qsizetype begin,
                                                     qsizetype end,
                                                     const WrittenRecord<SubPanel> &written)
{
    // Both parts view `bytes` counted from the panel's start: front runs up to the name's first
    // character and tail from its end, matching the split of().
    return { written.record, EncodedJson::view(bytes, begin, begin + written.name.begin),
             EncodedJson::view(bytes, begin + written.name.end, end) };
}

std::optional<PanelStore::File> PanelStore::load(StoreFile &file, Texts *texts)
{
    QByteArray kept; // the file's bytes, while names or texts are views of them
    QMap<QString, QUuid> activeIds;
    const auto decode = [&](const QByteArray &bytes) -> Json::Decoded<Texts::Loaded> {
        // Told whether the caller passed `texts`; the static load() passes none.
        Texts::Loaded loaded(texts != nullptr);
        // The root's two members are looked up as the whole-file reader looks them up: the
        // last of each name; every other member is only parsed.
        std::optional<JsonScan::Member> panels;
        std::optional<JsonScan::Member> active;
        const auto parse = [&](const JsonScan::Member &member) -> JsonScan::Result {
            const auto value = JsonScan::value(bytes, member.valueBegin, member.valueEnd);
            if (!value)
                return std::unexpected(value.error());
            return {};
        };
        const auto walked = JsonScan::eachMember(
            bytes, 0, true, [&](const JsonScan::Member &member) -> JsonScan::Result {
                // A marked member is never taken as "panels" or "active"; it is only parsed.
                auto *named = member.marked ? nullptr
                    : member.key == kPanels ? &panels
                    : member.key == kActive ? &active
                                            : nullptr;
                if (!named)
                    return parse(member);
                // An earlier member of the name is read, though not kept.
                const std::optional<JsonScan::Member> earlier = std::exchange(*named, member);
                return earlier ? parse(*earlier) : JsonScan::Result();
            });
        if (!walked)
            return std::unexpected(walked.error());
        // "panels" must be an object, and the first byte of its value tells this without parsing
        // it.
        if (!panels || bytes[panels->valueBegin] != '{') {
            // Not an object: as the whole-file reader tells it, or missing when null.
            const auto object = panels ? rootObject(bytes, *panels) : std::optional<QJsonObject>();
            // When rootObject succeeds here (the member is null or absent), "panels" is reported
            // missing; otherwise its own error is reported.
            return std::unexpected(object ? QStringLiteral("“panels” is missing") : object.error());
        }
        const auto router = [&](const JsonScan::Member &member) {
            return loaded.read(bytes, member);
        };
        // Each member of the panels object is one router, read by loaded.read.
        if (const auto read = JsonScan::members(bytes, panels->valueBegin, false, router); !read)
            return std::unexpected(read.error());
        // "active" is required as well: when absent or null it is reported missing, and any other
        // value that is not an object reports its own error.
        const auto object = active ? rootObject(bytes, *active) : std::optional<QJsonObject>();
        if (!object)
            return std::unexpected(object.error());
        if (!*object)
            return std::unexpected(QStringLiteral("“active” is missing"));
        auto map = readActive(**object);
        if (!map)
            return std::unexpected(map.error());
        activeIds = std::move(*map);
        // The bytes are kept only after every step has succeeded.
        kept = loaded.release(bytes);
        return loaded;
    };
    auto loaded = file.loadText(decode, QStringLiteral("PanelStore"));
    // When StoreFile has moved an unreadable file aside, the store starts empty rather than having
    // no content.
    if (!loaded && file.rescue())
        return File();
    if (!loaded)
        return std::nullopt;
    return File { loaded->finish(texts, std::move(kept)), std::move(activeIds) };
}

QList<SubPanel> PanelStore::panels(const QUuid &connection) const
{
    // Callers get copies with each index list sorted and without repeats; the stored lists keep
    // the order they were given in.
    QList<SubPanel> list = m_content.panels.value(Json::uuidText(connection));
    for (SubPanel &panel : list) {
        panel.sourceIndices = sortedDistinct(panel.sourceIndices);
        panel.destinationIndices = sortedDistinct(panel.destinationIndices);
    }
    return list;
}

StoreOutcome PanelStore::upsert(const SubPanel &panel, const QUuid &connection)
{
    const File before = m_content;
    // operator[] creates the router's entry if it has none.
    QList<SubPanel> &list = m_content.panels[Json::uuidText(connection)];
    // A panel with the same id is replaced where it stands; otherwise the new one is added at the
    // end.
    const auto same = std::find_if(list.begin(), list.end(), [&](const SubPanel &existing) {
        return existing.id == panel.id;
    });
    if (same != list.end())
        *same = panel;
    else
        list.append(panel);
    return changed(before);
}

StoreOutcome PanelStore::remove(const QUuid &id, const QUuid &connection)
{
    const File before = m_content;
    const QString key = Json::uuidText(connection);
    const auto it = m_content.panels.find(key);
    if (it != m_content.panels.end()) {
        // Every panel with the id is removed. A router left with none loses its entry, and its
        // active choice is cleared only when it was this panel.
        it->removeIf([&](const SubPanel &panel) { return panel.id == id; });
        if (it->isEmpty())
            m_content.panels.erase(it);
    }
    const auto active = m_content.active.constFind(key);
    if (active != m_content.active.constEnd() && *active == id)
        m_content.active.remove(key);
    return changed(before);
}

StoreOutcome PanelStore::move(const QList<int> &fromOffsets, int toOffset, const QUuid &connection)
{
    const File before = m_content;
    const auto it = m_content.panels.find(Json::uuidText(connection));
    if (it != m_content.panels.end()) {
        const QList<SubPanel> &old = *it;
        // Offsets out of range are ignored, and a repeated offset counts once.
        QList<bool> moving(old.size(), false);
        for (int offset : fromOffsets) {
            if (offset >= 0 && offset < old.size())
                moving[offset] = true;
        }
        // Moved panels keep their relative order and land before the first unmoved panel at or
        // past toOffset, counted in the old list: [A,B,C,D] with fromOffsets {0} and toOffset 3
        // gives [B,C,A,D]. This `before` hides the saved File only inside the block; changed()
        // below gets the File.
        QList<SubPanel> before, moved, after;
        for (int i = 0; i < old.size(); ++i) {
            if (moving[i])
                moved.append(old[i]);
            else if (i < toOffset)
                before.append(old[i]);
            else
                after.append(old[i]);
        }
        *it = before + moved + after;
    }
    return changed(before);
}

std::optional<QUuid> PanelStore::activePanelID(const QUuid &connection) const
{
    const auto it = m_content.active.constFind(Json::uuidText(connection));
    if (it == m_content.active.constEnd())
        return std::nullopt;
    return *it;
}

StoreOutcome PanelStore::setActivePanelID(const std::optional<QUuid> &id, const QUuid &connection)
{
    const File before = m_content;
    const QString key = Json::uuidText(connection);
    // No id clears the router's choice.
    if (id)
        m_content.active.insert(key, *id);
    else
        m_content.active.remove(key);
    return changed(before);
}

StoreOutcome PanelStore::removeAll(const QUuid &connection)
{
    const File before = m_content;
    const QString key = Json::uuidText(connection);
    m_content.panels.remove(key);
    m_content.active.remove(key);
    return changed(before);
}

StoreOutcome PanelStore::changed(const File &before)
{
    // The change signal goes out before the save, so listeners see the new content even when the
    // save fails; a refused save restores `before` and signals again.
    emit fileChanged();
    StoreOutcome outcome = save();
    if (outcome && outcome->kind == StoreFailure::Kind::refused) {
        m_content = before; // kept, it would make every later save fail too
        emit fileChanged();
    }
    return outcome;
}

StoreOutcome PanelStore::save()
{
    // refresh brings the panel texts in line with m_content.panels before their sizes and pieces
    // are used below.
    m_encoded.refresh(m_content.panels);
    // The root's members in the writer's key order, "active" before "panels". The active
    // choices are small and written afresh.
    const QByteArray head = '{' + EncodedJson::keyText(kActive)
        + EncodedJson::text(RouterMap::write(m_content.active, Json::uuidText)) + ','
        + EncodedJson::keyText(kPanels);
    const auto pieces = [&](const StoreFile::Put &put) {
        put(head);
        m_encoded.put(put);
        put("}");
    };
    // The size is the exact byte count: the head, the panel texts, and the closing brace.
    return m_file.save(head.size() + m_encoded.size() + 1, pieces, QStringLiteral("PanelStore"));
}
