/*
 * Scans JSON text by byte offsets, so that a caller can handle each member of the top-level
 * object, and each element of an array, on its own, and passes only one slice at a time to the
 * platform's parser. skipSpace, stringEnd and valueEnd find where a piece ends without checking
 * it. value() parses one slice. eachMember walks an object's members in file order, and members()
 * replays them so that repeated keys come out in the whole-text reader's order. elements() walks
 * an array. Errors use QJsonParseError's wording, with offsets into the whole text.
 */
#include "Model/JsonScan.h"

#include "Platform/Text.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace JsonScan {

QString error(QJsonParseError::ParseError code, qsizetype offset)
{
    // Only the code is set, so errorString() gives the parser's own message for it, the same text
    // the whole-text reader would give.
    QJsonParseError parse;
    parse.error = code;
    return Text::format(QStringLiteral("%1 at offset %2"), parse.errorString(), offset);
}

qsizetype skipSpace(QByteArrayView text, qsizetype at)
{
    while (at < text.size()
           && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    return at;
}

namespace {

// Past the closing quote of the string whose opening quote is at `at`.
qsizetype stringEnd(QByteArrayView text, qsizetype at)
{
    // A backslash skips the byte after it, so an escaped quote never closes the string. An
    // unterminated string, or one whose last byte is a backslash, ends at text.size().
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return text.size();
}

bool plainKey(QByteArrayView key)
{
    // A key of ASCII alone, with no escape and no control byte, decodes byte for byte, so Latin-1
    // gives the same QString the parser would give.
    for (const char c : key) {
        if (c == '\\' || uchar(c) < 0x20 || uchar(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

qsizetype valueEnd(QByteArrayView text, qsizetype at)
{
    if (at >= text.size())
        return at;
    if (text[at] == '"')
        return stringEnd(text, at);
    if (text[at] == '{' || text[at] == '[') {
        // Quotes found inside strings are skipped by stringEnd, so a bracket inside a string does
        // not change the depth. With no matching close, the value runs to the end of the text.
        qsizetype depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = stringEnd(text, at);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return at + 1;
            ++at;
        }
        return at;
    }
    // A scalar runs up to the next delimiter or whitespace. A delimiter at `at`, such as the `]`
    // after a trailing comma, gives an empty value.
    while (at < text.size() && !QByteArrayView(",}] \t\n\r").contains(text[at]))
        ++at;
    return at;
}

Json::Decoded<QJsonValue> value(QByteArrayView text, qsizetype begin, qsizetype end)
{
    const QByteArrayView piece = text.sliced(begin, end - begin);
    // Objects and arrays are parsed where they lie; anything else as the element of an array.
    const bool container = !piece.isEmpty() && (piece[0] == '{' || piece[0] == '[');
    // The document parser takes only an object or an array at the top level, so a scalar is
    // wrapped. For example, `tru` at offset 10 becomes `[tru]`, and the 1 subtracted below takes
    // the added bracket back out of the reported offset.
    const QByteArray source = container ? QByteArray::fromRawData(piece.data(), piece.size())
                                        : '[' + piece.toByteArray() + ']';
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(source, &parse);
    if (parse.error != QJsonParseError::NoError)
        return std::unexpected(error(parse.error, begin + parse.offset - (container ? 0 : 1)));
    if (!container)
        return document.array().at(0);
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

Result eachMember(QByteArrayView text, qsizetype begin, bool document,
                  const std::function<Result(const Member &)> &member)
{
    qsizetype at = begin;
    if (document) {
        // A leading UTF-8 byte-order mark is skipped, as the whole-text reader skips it.
        if (text.startsWith("\xEF\xBB\xBF"))
            at += 3;
        at = skipSpace(text, at);
        if (at >= text.size() || text[at] != '{') {
            // Another kind of document, or none: as the whole-text reader tells it.
            QJsonParseError parse;
            // The whole text is parsed again only to report the same error, or the same kind of
            // document, that the whole-text reader would.
            QJsonDocument::fromJson(text.toByteArray(), &parse);
            return std::unexpected(parse.error == QJsonParseError::NoError
                                       ? QStringLiteral("the top level is not an object")
                                       : error(parse.error, parse.offset));
        }
    }
    // Without `document`, `begin` must be the opening brace itself.
    ++at; // the opening brace
    at = skipSpace(text, at);
    if (at < text.size() && text[at] == '}') {
        ++at;
    } else {
        while (true) {
            if (at >= text.size() || text[at] != '"')
                return std::unexpected(error(at >= text.size() ? QJsonParseError::UnterminatedObject
                                                               : QJsonParseError::IllegalValue,
                                             at));
            Member found;
            found.keyBegin = at;
            const qsizetype keyEnd = stringEnd(text, at);
            // keyEnd - at < 2 catches a lone quote as the last byte. A key that does not end in a
            // quote ran to the end of the text.
            if (keyEnd > text.size() || text[keyEnd - 1] != '"' || keyEnd - at < 2)
                return std::unexpected(error(QJsonParseError::UnterminatedString, at));
            const QByteArrayView key = text.sliced(at + 1, keyEnd - at - 2);
            // A key whose text starts with a raw U+FEFF is marked, because the reader drops that
            // mark. Such a key is handed out equal to the same key without it, yet is filed apart.
            found.marked = key.startsWith("\xEF\xBB\xBF");
            if (plainKey(key)) {
                found.key = QString::fromLatin1(key);
            } else {
                // Escaped or non-ASCII keys are decoded by the parser, as a one-element array.
                const auto decoded = value(text, at, keyEnd);
                if (!decoded)
                    return std::unexpected(decoded.error());
                found.key = decoded->toString();
            }
            at = skipSpace(text, keyEnd);
            if (at >= text.size() || text[at] != ':')
                return std::unexpected(error(QJsonParseError::MissingNameSeparator, at));
            found.valueBegin = skipSpace(text, at + 1);
            found.valueEnd = valueEnd(text, found.valueBegin);
            if (found.valueEnd == found.valueBegin)
                return std::unexpected(error(QJsonParseError::IllegalValue, found.valueBegin));
            if (const Result result = member(found); !result)
                return result;
            at = skipSpace(text, found.valueEnd);
            if (at < text.size() && text[at] == ',') {
                at = skipSpace(text, at + 1);
                // After a comma only a key may follow. A closing brace there, as in `{"a":1,}`, is
                // an error, as it is for the parser.
                if (at < text.size() && text[at] != '"')
                    return std::unexpected(error(QJsonParseError::MissingObject, at));
                continue;
            }
            if (at < text.size() && text[at] == '}') {
                ++at;
                break;
            }
            return std::unexpected(error(at >= text.size() ? QJsonParseError::UnterminatedObject
                                                           : QJsonParseError::MissingValueSeparator,
                                         at));
        }
    }
    if (document && skipSpace(text, at) < text.size())
        return std::unexpected(error(QJsonParseError::GarbageAtEnd, skipSpace(text, at)));
    return {};
}

Result members(QByteArrayView text, qsizetype begin, bool document,
               const std::function<Result(const Member &)> &member)
{
    // The key each member is filed under; the reader hands its members out in the order of
    // that key's UTF-16 units.
    const auto filed = [](const Member &at) {
        return at.marked ? QChar(0xFEFF) + at.key : at.key;
    };
    QList<Member> found;
    QHash<QString, qsizetype> last; // by key filed under
    QHash<QString, QString> handedLast; // by key handed out
    const Result walked = eachMember(text, begin, document, [&](const Member &next) {
        const QString key = filed(next);
        last.insert(key, found.size());
        const auto latest = handedLast.constFind(next.key);
        if (latest == handedLast.cend() || *latest < key)
            handedLast.insert(next.key, key);
        found.append(next);
        return Result();
    });
    if (!walked)
        return walked;
    // Members filed apart under one key handed out are all read, the one handed out last
    // after the others.
    for (const bool lastHanded : { false, true }) {
        // In the first pass, members are handed out except each handed-out key's last-filed one.
        // The second pass hands out those last-filed members, so a caller that overwrites by key
        // ends with the one the reader keeps.
        for (qsizetype i = 0; i < found.size(); ++i) {
            const Member &at = found.at(i);
            const QString key = filed(at);
            // Only the last member under a filed key is handed out. For `"a":1,"a":2`, the first
            // is parsed only so that its errors still fail the read.
            if (last.value(key) == i) {
                if (lastHanded != (handedLast.value(at.key) == key))
                    continue;
                if (const Result result = member(at); !result)
                    return result;
            } else if (!lastHanded) {
                if (const auto parsed = value(text, at.valueBegin, at.valueEnd); !parsed)
                    return std::unexpected(parsed.error()); // read, though not kept
            }
        }
    }
    return {};
}

Result elements(QByteArrayView text, qsizetype begin,
                const std::function<Result(qsizetype, qsizetype)> &element)
{
    // `begin` must be the opening bracket. Callers check that it is one first.
    qsizetype at = skipSpace(text, begin + 1); // past the opening bracket
    if (at < text.size() && text[at] == ']')
        return {};
    while (true) {
        const qsizetype end = valueEnd(text, at);
        // An empty element, as in `[1,]` or `[,`, is reported as the parser reports it:
        // unterminated at the end of the text, illegal elsewhere.
        if (end == at)
            return std::unexpected(error(at >= text.size() ? QJsonParseError::UnterminatedArray
                                                           : QJsonParseError::IllegalValue,
                                         at));
        if (const Result result = element(at, end); !result)
            return result;
        at = skipSpace(text, end);
        if (at < text.size() && text[at] == ',') {
            at = skipSpace(text, at + 1);
            continue;
        }
        if (at < text.size() && text[at] == ']')
            return {};
        return std::unexpected(error(at >= text.size() ? QJsonParseError::UnterminatedArray
                                                       : QJsonParseError::MissingValueSeparator,
                                     at));
    }
}

} // namespace JsonScan
