// panels.json as found on disk: possibly hand-edited, truncated or from another version.

#include "Model/EncodedJson.h"
#include "Model/PanelStore.h"
#include "Model/RouterMap.h"
#include "StoreFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Runs the input through the store as a whole file: a plain load, then construction followed
    // by a save.
    StoreFuzz::checkFile(
        QStringLiteral("panels.json"), data, size,
        [](const QString &path) { return PanelStore::load(path); },
        [](const QString &path) {
            PanelStore store(path);
            store.save();
        });
    // Repeats the check piece by piece, with a decoder from the root object to PanelStore::File
    // and an encoder back to text.
    StoreFuzz::checkPiecewise(
        QStringLiteral("panels.json"), data, size,
        [](const QString &path) { return PanelStore::load(path); },
        [](const QString &path) {
            PanelStore store(path);
            store.save();
        },
        [](const QJsonObject &root) -> std::optional<PanelStore::File> {
            const auto panels = Json::optObject(root, QStringLiteral("panels"));
            const auto active = Json::optObject(root, QStringLiteral("active"));
            // Unless both "panels" and "active" give a usable object, the input is rejected as a
            // whole.
            if (!panels || !*panels || !active || !*active)
                return std::nullopt;
            auto lists = RouterMap::read<QList<SubPanel>>(**panels, RouterMap::readList<SubPanel>);
            PanelStore::File file;
            for (auto it = (*active)->constBegin(); it != (*active)->constEnd(); ++it) {
                // Wraps each entry in a one-member object so that reqUuid can read its value under
                // its own key. An entry that isn't a UUID rejects the whole file.
                const auto id = Json::reqUuid(QJsonObject { { it.key(), it.value() } }, it.key());
                if (!id)
                    return std::nullopt;
                file.active.insert(it.key(), *id);
            }
            // A panel map that couldn't be read also rejects the file, even after every active
            // entry was accepted.
            if (!lists)
                return std::nullopt;
            file.panels = *lists;
            return file;
        },
        [](const PanelStore::File &file) {
            // Writes both maps back: active ids as UUID text and each router's sub-panel list.
            return EncodedJson::text(QJsonObject {
                { QStringLiteral("active"), RouterMap::write(file.active, Json::uuidText) },
                { QStringLiteral("panels"),
                  RouterMap::write(file.panels, RouterMap::writeList<SubPanel>) } });
        });
    return 0;
}
