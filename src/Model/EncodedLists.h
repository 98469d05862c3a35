#pragma once

#include "Model/EncodedJson.h"
#include "Model/JsonScan.h"
#include "Model/RouterMap.h"
#include "Model/StoreFile.h"

#include <QList>
#include <QMap>
#include <QStringDecoder>

#include <algorithm>
#include <vector>

// A record read from text that is exactly what the writer gives for it, without the platform's
// parser. The name is not made here: it is the string `name` of the text.
template<typename Item> struct WrittenRecord
{
    Item record;
    EncodedJson::Reader::String name;
};

// The text of a store's lists of records per router, `{"key":[record,…],…}`, as last written,
// kept per router and per record (see EncodedJson): a save encodes only the records that
// changed and hands the file to the writer a piece at a time. Texts read from the file stay
// views of its bytes until most of those are replaced.
//
// `Text` is one record's text as the writer gives it, without the record's name, which is
// written again from the record: a long name is held once, as the record's. It has
//   Item value;                           the record the text was made for
//   QByteArray tail;                      from the closing quote of the name to the end
//   QByteArrayView head(QByteArray &scratch) const, qsizetype headSize() const;
//                                         up to the opening quote of the name
//   void views(QList<QByteArray *> &into);  its texts that may view the file's bytes
//   static Text of(const Item &);         made from a record
//   static std::optional<WrittenRecord<Item>> read(QByteArrayView);
//   static Text viewing(const QByteArray &bytes, qsizetype begin, qsizetype end,
//                       const WrittenRecord<Item> &);  the text of a record read from
//                                         bytes[begin, end), as views of them
template<typename Item, typename Text> class EncodedLists final
{
public:
    using Lists = QMap<QString, QList<Item>>;
    class Loaded;

    // Brings the texts up to `lists`, encoding only the records that are new.
    void refresh(const Lists &lists);
    // The size of the text; put() hands it to the writer, never joined: that would be one more
    // copy of the file.
    qsizetype size() const;
    void put(const StoreFile::Put &put) const;

private:
    struct Router
    {
        QByteArray key; // `"key":`
        QList<Item> value; // the list the texts were made for
        QList<Text> texts;
    };

    static QList<Text> matched(QList<Text> &kept, const QList<Item> &list);
    // The texts of the routers that may view the file's bytes.
    template<typename Routers> static QList<QByteArray *> views(Routers &routers)
    {
        QList<QByteArray *> views;
        for (auto &router : routers) {
            for (Text &text : router.texts)
                text.views(views);
        }
        return views;
    }

    QMap<QString, Router> m_routers;
    QByteArray m_backing; // the file as read, while texts of it are kept
};

// The lists of a file as it is read: only one record's tree exists at a time, however large
// the file, and none for a record in the writer's own form. Until finish(), each name is still
// the writer's text of it (or its UTF-8), so that the file's bytes can go first where little
// else of them is kept.
template<typename Item, typename Text> class EncodedLists<Item, Text>::Loaded final
{
public:
    // With `keepTexts`, each record's text is kept as the writer gives it.
    explicit Loaded(bool keepTexts)
        : m_keepTexts(keepTexts)
    { }

    // Reads the member's list of records.
    JsonScan::Result read(const QByteArray &bytes, const JsonScan::Member &member);
    // The file's bytes, kept while names and texts view them: always without texts (until
    // finish()), with texts while their views are most of it; otherwise none, and every view is
    // copied out.
    QByteArray release(const QByteArray &bytes);
    // The lists, their names made; with `texts`, which then holds their texts and `backing`.
    Lists finish(EncodedLists *texts, QByteArray backing);

private:
    struct Router
    {
        QString key;
        QList<Item> items;
        QList<Text> texts;
    };
    struct Name
    {
        qsizetype router;
        qsizetype item;
        QByteArray text;
        bool escaped;
        // A long name copied out of the file in pieces: each is let go as soon as it is in the
        // name (the decoder carries a character cut at its end), so the copy and the name are
        // never both whole. A name as long as the file peaks at 2.1 times the file so, at 3.0
        // copied whole.
        QList<QByteArray> pieces;

        QString make();
    };

    bool m_keepTexts;
    std::vector<Router> m_routers;
    std::vector<Name> m_names;
};

template<typename Item, typename Text>
JsonScan::Result EncodedLists<Item, Text>::Loaded::read(const QByteArray &bytes,
                                                        const JsonScan::Member &member)
{
    if (bytes[member.valueBegin] != '[')
        return std::unexpected(QStringLiteral("“%1” is not an array").arg(member.key));
    Router router { member.key, {}, {} };
    const qsizetype at = qsizetype(m_routers.size());
    const auto each = [&](qsizetype begin, qsizetype end) -> JsonScan::Result {
        if (auto written = Text::read(QByteArrayView(bytes).sliced(begin, end - begin))) {
            const EncodedJson::Reader::String &name = written->name;
            m_names.push_back({ at,
                                router.items.size(),
                                EncodedJson::view(bytes, begin + name.begin, begin + name.end),
                                name.escaped,
                                {} });
            if (m_keepTexts)
                router.texts.append(Text::viewing(bytes, begin, end, *written));
            router.items.append(std::move(written->record));
            return {};
        }
        // Anything else is decoded as the whole-file reader would, and kept as the writer
        // gives it.
        const auto value = JsonScan::value(bytes, begin, end);
        if (!value)
            return std::unexpected(value.error());
        auto record = RouterMap::readRecord<Item>(*value, member.key);
        if (!record)
            return std::unexpected(record.error());
        if (m_keepTexts)
            router.texts.append(Text::of(*record));
        // Held as the writer's text of it, as a name read in that form is.
        QByteArray name;
        EncodedJson::appendString(name, std::exchange(record->name, {}));
        const bool escaped = name.contains('\\');
        m_names.push_back({ at, router.items.size(), name, escaped, {} });
        router.items.append(std::move(*record));
        return {};
    };
    if (const auto listed = JsonScan::elements(bytes, member.valueBegin, each); !listed)
        return listed;
    m_routers.push_back(std::move(router));
    return {};
}

template<typename Item, typename Text>
QByteArray EncodedLists<Item, Text>::Loaded::release(const QByteArray &bytes)
{
    QByteArray kept = bytes;
    if (m_keepTexts)
        EncodedJson::releaseIfMostlyReplaced(views(m_routers), kept);
    if (!kept.isEmpty())
        return kept;
    // Pieces large enough to be mappings of their own, given back as each is let go.
    constexpr qsizetype piece = 8 << 20;
    for (Name &name : m_names) {
        if (!EncodedJson::isViewOf(name.text, bytes))
            continue;
        if (name.escaped || name.text.size() <= piece) {
            name.text = QByteArray(name.text.constData(), name.text.size());
            continue;
        }
        for (qsizetype at = 0; at < name.text.size(); at += piece)
            name.pieces.append(name.text.sliced(at, std::min(piece, name.text.size() - at)));
        name.text = QByteArray();
    }
    return kept;
}

template<typename Item, typename Text> QString EncodedLists<Item, Text>::Loaded::Name::make()
{
    if (pieces.isEmpty())
        return EncodedJson::writtenString(std::exchange(text, {}), escaped);
    qsizetype size = 0;
    for (const QByteArray &piece : std::as_const(pieces))
        size += piece.size();
    QString name(size, Qt::Uninitialized); // a unit a byte at most
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QChar *end = name.data();
    for (QByteArray &piece : pieces)
        end = utf8.appendToBuffer(end, std::exchange(piece, {}));
    name.truncate(end - name.constData());
    name.squeeze();
    return name;
}

template<typename Item, typename Text>
auto EncodedLists<Item, Text>::Loaded::finish(EncodedLists *texts, QByteArray backing) -> Lists
{
    for (Name &name : m_names)
        m_routers[size_t(name.router)].items[name.item].name = name.make();
    Lists lists;
    QMap<QString, typename EncodedLists::Router> byRouter;
    for (Router &router : m_routers) {
        if (texts) {
            typename EncodedLists::Router text { EncodedJson::keyText(router.key), router.items,
                                                 std::move(router.texts) };
            for (qsizetype i = 0; i < text.texts.size(); ++i)
                text.texts[i].value = router.items.at(i);
            byRouter.insert(router.key, std::move(text));
        }
        lists.insert(router.key, std::move(router.items));
    }
    if (texts) {
        texts->m_routers = std::move(byRouter);
        texts->m_backing = std::move(backing);
    }
    return lists;
}

template<typename Item, typename Text> void EncodedLists<Item, Text>::refresh(const Lists &lists)
{
    auto kept = m_routers.begin();
    for (auto it = lists.constBegin(); it != lists.constEnd(); ++it) {
        while (kept != m_routers.end() && kept.key() < it.key())
            kept = m_routers.erase(kept);
        if (kept == m_routers.end() || kept.key() != it.key())
            kept = m_routers.insert(kept, it.key(),
                                    Router { EncodedJson::keyText(it.key()), {}, {} });
        if (kept->value != *it || kept->texts.size() != it->size()) {
            kept->texts = matched(kept->texts, *it);
            kept->value = *it;
        }
        ++kept;
    }
    while (kept != m_routers.end())
        kept = m_routers.erase(kept);
    // Once most of the file as read has been replaced, what is left of it is copied out so
    // that the rest can go.
    if (!m_backing.isEmpty())
        EncodedJson::releaseIfMostlyReplaced(views(m_routers), m_backing);
}

template<typename Item, typename Text>
QList<Text> EncodedLists<Item, Text>::matched(QList<Text> &kept, const QList<Item> &list)
{
    // Each record is looked for from just after the last match, then, for one that moved back,
    // from the first text not yet matched; so appending, replacing, moving or removing records
    // looks at each text about once and encodes only the new records.
    const qsizetype count = kept.size();
    std::vector<bool> taken(size_t(count), false);
    const auto find = [&](const Item &item, qsizetype from, qsizetype to) {
        while (from < to && (taken[size_t(from)] || !(kept.at(from).value == item)))
            ++from;
        return from < to ? from : count;
    };
    QList<Text> texts;
    texts.reserve(list.size());
    qsizetype next = 0;
    qsizetype untaken = 0;
    for (const Item &item : list) {
        qsizetype found = find(item, next, count);
        if (found == count)
            found = find(item, untaken, next);
        if (found == count) {
            texts.append(Text::of(item));
            continue;
        }
        taken[size_t(found)] = true;
        texts.append(std::move(kept[found]));
        next = found + 1;
        while (untaken < count && taken[size_t(untaken)])
            ++untaken;
    }
    return texts;
}

template<typename Item, typename Text> qsizetype EncodedLists<Item, Text>::size() const
{
    qsizetype size = 2 + std::max<qsizetype>(0, m_routers.size() - 1);
    for (const Router &router : m_routers) {
        size += router.key.size() + 2 + std::max<qsizetype>(0, router.texts.size() - 1);
        for (const Text &text : router.texts)
            size += text.headSize() + EncodedJson::stringSize(text.value.name) + text.tail.size();
    }
    return size;
}

template<typename Item, typename Text>
void EncodedLists<Item, Text>::put(const StoreFile::Put &put) const
{
    QByteArray scratch;
    put("{");
    for (auto it = m_routers.cbegin(); it != m_routers.cend(); ++it) {
        if (it != m_routers.cbegin())
            put(",");
        put(it->key);
        put("[");
        for (qsizetype i = 0; i < it->texts.size(); ++i) {
            const Text &text = it->texts.at(i);
            if (i > 0)
                put(",");
            put(text.head(scratch));
            // A long name goes in slices, each of whole characters.
            const QStringView name = text.value.name;
            for (qsizetype at = 0; at < name.size();) {
                qsizetype end = std::min<qsizetype>(at + 4096, name.size());
                if (end < name.size() && name[end].isLowSurrogate())
                    --end;
                scratch.resize(0);
                EncodedJson::appendString(scratch, name.sliced(at, end - at));
                put(scratch);
                at = end;
            }
            put(text.tail);
        }
        put("]");
    }
    put("}");
}
