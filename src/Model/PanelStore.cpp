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

// A sub-panel read from text that is exactly what the writer gives for it, without the
// platform's parser. The name is not made here: it is the string `name` of the text.
struct WrittenPanel
{
    SubPanel panel;
    EncodedJson::Reader::String name;
};

std::optional<WrittenPanel> readPanel(QByteArrayView text)
{
    EncodedJson::Reader in(text);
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
    WrittenPanel written;
    SubPanel &panel = written.panel;
    // The keys in the writer's order.
    if (!in.literal("{\"destinationIndices\":") || !indices(panel.destinationIndices)
        || !in.literal(",\"id\":") || !in.uuid(panel.id) || !in.literal(",\"name\":")
        || !in.string(&written.name) || !in.literal(",\"sourceIndices\":")
        || !indices(panel.sourceIndices) || !in.literal("}") || !in.atEnd())
        return std::nullopt;
    return written;
}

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
    m_content = load(m_file, &m_encoded, &m_backing).value_or(File());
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

PanelStore::PanelText PanelStore::textOf(const SubPanel &panel)
{
    // Put down as the writer puts it (keys in order, ints in decimal) without a tree of every
    // index.
    QByteArray front = "{\"destinationIndices\":";
    front.reserve(front.size() + 6 * panel.destinationIndices.size() + 56);
    appendIndices(front, panel.destinationIndices);
    front += ",\"id\":\"" + Json::uuidText(panel.id).toLatin1() + "\",\"name\":\"";
    QByteArray back = "\",\"sourceIndices\":";
    back.reserve(back.size() + 6 * panel.sourceIndices.size() + 2);
    appendIndices(back, panel.sourceIndices);
    back += '}';
    return { panel, front, back };
}

qsizetype PanelStore::textSize(const PanelText &text)
{
    return text.front.size() + EncodedJson::stringSize(text.value.name) + text.back.size();
}

// What a load found, before the names are made: each name is still the writer's text of it,
// so that the file's bytes can go first where little else of them is kept.
struct PanelStore::Loaded
{
    struct Router
    {
        QString key;
        QList<SubPanel> panels;
        QList<QByteArray> fronts;
        QList<QByteArray> backs;
    };
    struct Name
    {
        qsizetype router;
        qsizetype panel;
        QByteArray text;
        bool escaped;
    };
    std::vector<Router> routers;
    std::vector<Name> names;
    QMap<QString, QUuid> active;
};

std::optional<PanelStore::File> PanelStore::load(StoreFile &file, Texts *texts, QByteArray *backing)
{
    QByteArray kept; // the file's bytes, while names or texts are views of them
    // Only one sub-panel's tree exists at a time, however large the file, and none for a
    // sub-panel in the writer's own form.
    const auto decode = [&](const QByteArray &bytes) -> Json::Decoded<Loaded> {
        Loaded loaded;
        const auto router = [&](const JsonScan::Member &member) -> JsonScan::Result {
            if (bytes[member.valueBegin] != '[')
                return std::unexpected(QStringLiteral("“%1” is not an array").arg(member.key));
            Loaded::Router router { member.key, {}, {}, {} };
            const qsizetype at = qsizetype(loaded.routers.size());
            const auto each = [&](qsizetype begin, qsizetype end) -> JsonScan::Result {
                if (auto written = readPanel(QByteArrayView(bytes).sliced(begin, end - begin))) {
                    const EncodedJson::Reader::String &name = written->name;
                    loaded.names.push_back(
                        { at, router.panels.size(),
                          EncodedJson::view(bytes, begin + name.begin, begin + name.end),
                          name.escaped });
                    if (texts) {
                        router.fronts.append(EncodedJson::view(bytes, begin, begin + name.begin));
                        router.backs.append(EncodedJson::view(bytes, begin + name.end, end));
                    }
                    router.panels.append(std::move(written->panel));
                    return {};
                }
                // Anything else is decoded as the whole-file reader would, and kept as the
                // writer gives it.
                const auto value = JsonScan::value(bytes, begin, end);
                if (!value)
                    return std::unexpected(value.error());
                auto panel = RouterMap::readRecord<SubPanel>(*value, member.key);
                if (!panel)
                    return std::unexpected(panel.error());
                if (texts) {
                    PanelText text = textOf(*panel);
                    router.fronts.append(std::move(text.front));
                    router.backs.append(std::move(text.back));
                }
                // Held as the writer's text of it, as a name read in that form is.
                QByteArray name;
                EncodedJson::appendString(name, std::exchange(panel->name, {}));
                const bool escaped = name.contains('\\');
                loaded.names.push_back({ at, router.panels.size(), name, escaped });
                router.panels.append(std::move(*panel));
                return {};
            };
            if (const auto listed = JsonScan::elements(bytes, member.valueBegin, each); !listed)
                return listed;
            loaded.routers.push_back(std::move(router));
            return {};
        };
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
        if (!panels || bytes[panels->valueBegin] != '{') {
            // Not an object: as the whole-file reader tells it, or missing when null.
            const auto object = panels ? rootObject(bytes, *panels) : std::optional<QJsonObject>();
            return std::unexpected(object ? QStringLiteral("“panels” is missing") : object.error());
        }
        if (const auto read = JsonScan::members(bytes, panels->valueBegin, false, router); !read)
            return std::unexpected(read.error());
        const auto object = active ? rootObject(bytes, *active) : std::optional<QJsonObject>();
        if (!object)
            return std::unexpected(object.error());
        if (!*object)
            return std::unexpected(QStringLiteral("“active” is missing"));
        auto map = readActive(**object);
        if (!map)
            return std::unexpected(map.error());
        loaded.active = std::move(*map);
        // The texts kept as views keep the file's bytes while they are most of it; otherwise
        // they and the names are copied out, and the bytes go before the names are made.
        kept = bytes;
        if (texts) {
            QList<QByteArray *> views;
            for (Loaded::Router &router : loaded.routers) {
                for (QList<QByteArray> *side : { &router.fronts, &router.backs }) {
                    for (QByteArray &text : *side)
                        views.append(&text);
                }
            }
            EncodedJson::releaseIfMostlyReplaced(views, kept);
        }
        if (kept.isEmpty()) {
            for (Loaded::Name &name : loaded.names) {
                if (EncodedJson::isViewOf(name.text, bytes))
                    name.text = QByteArray(name.text.constData(), name.text.size());
            }
        }
        return loaded;
    };
    auto loaded = file.loadText(decode, QStringLiteral("PanelStore"));
    if (!loaded && file.rescue())
        return File();
    if (!loaded)
        return std::nullopt;

    for (Loaded::Name &name : loaded->names)
        loaded->routers[size_t(name.router)].panels[name.panel].name
            = EncodedJson::writtenString(std::exchange(name.text, {}), name.escaped);
    File content;
    content.active = std::move(loaded->active);
    Texts byRouter;
    for (Loaded::Router &router : loaded->routers) {
        if (texts) {
            RouterText text { EncodedJson::keyText(router.key), router.panels, {} };
            text.panels.reserve(router.panels.size());
            for (qsizetype i = 0; i < router.panels.size(); ++i)
                text.panels.append({ router.panels.at(i), std::move(router.fronts[i]),
                                     std::move(router.backs[i]) });
            byRouter.insert(router.key, std::move(text));
        }
        content.panels.insert(router.key, std::move(router.panels));
    }
    if (texts) {
        *texts = std::move(byRouter);
        *backing = kept;
    }
    return content;
}

QList<SubPanel> PanelStore::panels(const QUuid &connection) const
{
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
    QList<SubPanel> &list = m_content.panels[Json::uuidText(connection)];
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
        QList<bool> moving(old.size(), false);
        for (int offset : fromOffsets) {
            if (offset >= 0 && offset < old.size())
                moving[offset] = true;
        }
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
    emit fileChanged();
    StoreOutcome outcome = save();
    if (outcome && outcome->kind == StoreFailure::Kind::refused) {
        m_content = before; // kept, it would make every later save fail too
        emit fileChanged();
    }
    return outcome;
}

void PanelStore::refresh()
{
    auto kept = m_encoded.begin();
    for (auto it = m_content.panels.constBegin(); it != m_content.panels.constEnd(); ++it) {
        while (kept != m_encoded.end() && kept.key() < it.key())
            kept = m_encoded.erase(kept);
        if (kept == m_encoded.end() || kept.key() != it.key())
            kept = m_encoded.insert(kept, it.key(),
                                    RouterText { EncodedJson::keyText(it.key()), {}, {} });
        if (kept->value != *it || kept->panels.size() != it->size()) {
            // Sub-panels are matched to kept texts in order, and from the start for one that
            // moved, so that adding, replacing, moving or removing one encodes only the new.
            const qsizetype count = kept->panels.size();
            std::vector<bool> taken(size_t(count), false);
            const auto find = [&](const SubPanel &panel, qsizetype from, qsizetype to) {
                while (from < to && (taken[size_t(from)] || !(kept->panels[from].value == panel)))
                    ++from;
                return from < to ? from : count;
            };
            QList<PanelText> panels;
            panels.reserve(it->size());
            qsizetype next = 0;
            for (const SubPanel &panel : *it) {
                qsizetype found = find(panel, next, count);
                if (found == count)
                    found = find(panel, 0, next);
                if (found < count) {
                    taken[size_t(found)] = true;
                    panels.append(kept->panels[found]);
                    next = found + 1;
                } else {
                    panels.append(textOf(panel));
                }
            }
            kept->panels = std::move(panels);
            kept->value = *it;
        }
        ++kept;
    }
    while (kept != m_encoded.end())
        kept = m_encoded.erase(kept);

    // Once most of the file as read has been replaced, what is left of it is copied out so
    // that the rest can go.
    if (!m_backing.isEmpty()) {
        QList<QByteArray *> texts;
        for (RouterText &router : m_encoded) {
            for (PanelText &panel : router.panels)
                texts << &panel.front << &panel.back;
        }
        EncodedJson::releaseIfMostlyReplaced(texts, m_backing);
    }
}

StoreOutcome PanelStore::save()
{
    refresh();
    // The root's members in the writer's key order, "active" before "panels". The active
    // choices are small and written afresh; the sub-panels are handed to the writer one at a
    // time, since joined they would be one more copy of the file.
    const QByteArray head = '{' + EncodedJson::keyText(kActive)
        + EncodedJson::text(RouterMap::write(m_content.active, Json::uuidText)) + ','
        + EncodedJson::keyText(kPanels) + '{';
    qsizetype size = head.size() + 2 + std::max<qsizetype>(0, m_encoded.size() - 1);
    for (const RouterText &router : std::as_const(m_encoded)) {
        size += router.key.size() + 2 + std::max<qsizetype>(0, router.panels.size() - 1);
        for (const PanelText &panel : router.panels)
            size += textSize(panel);
    }
    const auto pieces = [&](const StoreFile::Put &put) {
        QByteArray name;
        put(head);
        for (auto it = m_encoded.cbegin(); it != m_encoded.cend(); ++it) {
            if (it != m_encoded.cbegin())
                put(",");
            put(it->key);
            put("[");
            for (qsizetype i = 0; i < it->panels.size(); ++i) {
                const PanelText &panel = it->panels.at(i);
                if (i > 0)
                    put(",");
                put(panel.front);
                // A long name goes in slices, each of whole characters.
                const QStringView text = panel.value.name;
                for (qsizetype at = 0; at < text.size();) {
                    qsizetype end = std::min<qsizetype>(at + 4096, text.size());
                    if (end < text.size() && text[end].isLowSurrogate())
                        --end;
                    name.resize(0);
                    EncodedJson::appendString(name, text.sliced(at, end - at));
                    put(name);
                    at = end;
                }
                put(panel.back);
            }
            put("]");
        }
        put("}}");
    };
    return m_file.save(size, pieces, QStringLiteral("PanelStore"));
}
