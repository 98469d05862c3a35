#include "Model/PanelStore.h"

#include "Model/JsonScan.h"
#include "Model/RouterMap.h"

#include <QJsonDocument>

#include <algorithm>

namespace {

const QString kPanels = QStringLiteral("panels");
const QString kActive = QStringLiteral("active");

QList<int> sortedDistinct(QList<int> indices)
{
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

// Whether `value` is a router's sub-panels exactly as the writer gives them: then its text is
// kept as it is, and read into `panels` without the platform's parser.
bool readPanels(QByteArrayView value, QList<SubPanel> &panels)
{
    EncodedJson::Reader in(value);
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
        return in.literal("]");
    };
    // The keys in the writer's order.
    if (!in.literal("["))
        return false;
    if (!in.literal("]")) {
        do {
            SubPanel panel;
            EncodedJson::Reader::String name;
            if (!in.literal("{\"destinationIndices\":") || !indices(panel.destinationIndices)
                || !in.literal(",\"id\":") || !in.uuid(panel.id) || !in.literal(",\"name\":")
                || !in.string(&name) || !in.literal(",\"sourceIndices\":")
                || !indices(panel.sourceIndices) || !in.literal("}"))
                return false;
            const QByteArrayView text = value.sliced(name.begin, name.end - name.begin);
            panel.name = name.ascii ? QString::fromLatin1(text)
                                    : EncodedJson::writtenString(text, name.escaped);
            panels.append(std::move(panel));
        } while (in.literal(","));
        if (!in.literal("]"))
            return false;
    }
    return in.atEnd();
}

} // namespace

PanelStore::PanelStore(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_file(filePath)
{
    m_file.setOnKept([this](const StoreFile::Kept &kept) { emit outsideVersionKept(kept); });
    m_content = load(m_file, &m_encodedPanels, &m_backing).value_or(File());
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

std::optional<PanelStore::File> PanelStore::load(StoreFile &file, Encoded *encoded,
                                                 QByteArray *backing)
{
    // Only one router's tree exists at a time, however large the file, and none for a router
    // in the writer's own form.
    const auto decode = [&](const QByteArray &bytes) -> Json::Decoded<File> {
        File content;
        Encoded texts;
        bool hasPanels = false;
        bool hasActive = false;
        const auto router = [&](const JsonScan::Member &member) -> JsonScan::Result {
            const QByteArrayView value = QByteArrayView(bytes).sliced(
                member.valueBegin, member.valueEnd - member.valueBegin);
            const QByteArray key = EncodedJson::keyText(member.key);
            const QByteArrayView keyAsRead = QByteArrayView(bytes).sliced(
                member.keyBegin, member.valueBegin - member.keyBegin);
            QList<SubPanel> panels;
            if (keyAsRead == QByteArrayView(key) && readPanels(value, panels)) {
                if (encoded)
                    texts.keep(member.key, panels,
                               EncodedJson::view(bytes, member.keyBegin, member.valueEnd));
                content.panels.insert(member.key, std::move(panels));
                return {};
            }
            // Anything else is decoded as the whole-file reader would, and kept as the writer
            // gives it.
            const auto parsed = JsonScan::value(bytes, member.valueBegin, member.valueEnd);
            if (!parsed)
                return std::unexpected(parsed.error());
            auto list = RouterMap::readList<SubPanel>(*parsed, member.key);
            if (!list)
                return std::unexpected(list.error());
            if (encoded)
                texts.keep(member.key, *list, key + EncodedJson::text(RouterMap::writeList(*list)));
            content.panels.insert(member.key, std::move(*list));
            return {};
        };
        const auto result = JsonScan::members(bytes, 0, true, [&](const JsonScan::Member &member) {
            const bool panels = member.key == kPanels;
            if (panels && bytes[member.valueBegin] == '{') {
                hasPanels = true;
                return JsonScan::members(bytes, member.valueBegin, false, router);
            }
            // Other members are only parsed, as the whole-file reader parses them.
            const auto object = rootObject(bytes, member);
            if (!object)
                return JsonScan::Result(std::unexpected(object.error()));
            if (panels || member.key != kActive || !*object)
                return JsonScan::Result(); // "panels" here is null: missing
            hasActive = true;
            auto active = readActive(**object);
            if (!active)
                return JsonScan::Result(std::unexpected(active.error()));
            content.active = std::move(*active);
            return JsonScan::Result();
        });
        if (!result)
            return std::unexpected(result.error());
        if (!hasPanels)
            return std::unexpected(QStringLiteral("“panels” is missing"));
        if (!hasActive)
            return std::unexpected(QStringLiteral("“active” is missing"));
        if (encoded) {
            *encoded = std::move(texts);
            *backing = bytes;
        }
        return content;
    };
    auto content = file.loadText(decode, QStringLiteral("PanelStore"));
    if (!content && file.rescue())
        return File();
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

StoreOutcome PanelStore::save()
{
    // The root's members in the writer's key order, "active" before "panels". The active
    // choices are small and written afresh; the sub-panels go to the file a router at a time,
    // since joined they would be one more copy of it.
    const QByteArray head = '{' + EncodedJson::keyText(kActive)
        + EncodedJson::text(RouterMap::write(m_content.active, Json::uuidText)) + ','
        + EncodedJson::keyText(kPanels);
    const auto router = [](const QList<SubPanel> &list, char &) {
        return EncodedJson::text(RouterMap::writeList(list));
    };
    const auto equal = [](const QList<SubPanel> &kept, const QList<SubPanel> &list) {
        return kept == list;
    };
    const qsizetype size
        = head.size() + m_encodedPanels.update(m_content.panels, router, equal) + 1;
    // Once most of the file as read has been replaced, what is left of it is copied out so that
    // the rest can go.
    if (!m_backing.isEmpty())
        EncodedJson::releaseIfMostlyReplaced(m_encodedPanels.texts(), m_backing);
    const auto pieces = [&](const StoreFile::Put &put) {
        put(head);
        m_encodedPanels.put(put);
        put("}");
    };
    return m_file.save(size, pieces, QStringLiteral("PanelStore"));
}
