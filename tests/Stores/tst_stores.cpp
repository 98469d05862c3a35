/*
 * Exercises the three JSON stores, for labels, salvos and sub-panels, and StoreFile, which reads
 * and writes their files, against real files in a fresh temporary folder for each test. A store
 * reads its file when it is constructed and writes the whole encoded map back after a change. A
 * file it cannot read is moved aside under a numbered .corrupt name with one console line, which
 * ConsoleCapture collects. StoreFile's Options inject system calls and hooks, such as sync,
 * exchange and beforeReplace, so tests can crash, race or cut short a save and then check what is
 * kept aside, synced, reported and left on disk.
 */
#include "ConsoleCapture.h"
#include "Model/LabelStore.h"
#include "Model/PanelStore.h"
#include "Model/RouterMap.h"
#include "Model/SalvoStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// kKey is the same id as kRouter, written as text in the upper-case, hyphenated form without
// braces that the files use as a member name.
const QUuid kRouter = QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
const QString kKey = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");

// Gives an empty array when the file cannot be opened, so a missing file compares like an empty
// one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// Missing parent folders are created first, so paths such as elsewhere/labels.json work. An
// existing file is truncated and rewritten, not replaced.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Another program's version, put in the file's place as a save tool or an editor does.
void putInPlace(const QString &path, const QByteArray &bytes)
{
    // Unlike writeFile, the path ends up naming a different file, and the old one's content is
    // untouched until the rename.
    writeFile(path + QStringLiteral(".new"), bytes);
    QCOMPARE(::rename(qPrintable(path + ".new"), qPrintable(path)), 0);
}

// The salvo has a single route whose third value is source, and savedAt defaults to 10.
Salvo makeSalvo(const QString &name, std::optional<QUuid> panel, int source, double savedAt = 10)
{
    Salvo salvo;
    salvo.name = name;
    salvo.panelID = panel;
    salvo.routes = { Route { 0, 1, source } };
    salvo.savedAt = savedAt;
    return salvo;
}

SubPanel makePanel(const QString &name, QList<int> sources = {}, QList<int> destinations = {})
{
    SubPanel panel;
    panel.name = name;
    panel.sourceIndices = sources;
    panel.destinationIndices = destinations;
    return panel;
}

} // namespace

// init runs before every test function and every data row, so each starts with an empty folder,
// and path() names files inside it.
class TestStores : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void defaultLocationIsGenericDataFolder();

    void labelSetTrimsAndRemoves();
    void labelMergeSkipsEmptyNames();
    void labelKeysAreCanonicalUpperCase();
    void labelFileRoundTrip();
    void labelEditsWriteOnceWhatSetsWrite();
    void unreadableFilesMoveAside_data();
    void unreadableFilesMoveAside();
    void laterUnreadableFileKeepsEveryCopy();
    void blockedAsideNameKeepsTheOnlyCopy();
    void failedSaveKeepsTheChange();
    void labelChangeTheFileCannotHoldIsUndone();
    void oversizedFileIsUnreadable();
    void writeCutShortKeepsTheOldFile();
    void fifoIsUnreadableInsteadOfBlocking();
    void outsideWriteAtTheEndOfASaveIsKept_data();
    void outsideWriteAtTheEndOfASaveIsKept();
    void onlyUnfinishedWritesOfOursGoAtLoad_data();
    void onlyUnfinishedWritesOfOursGoAtLoad();
    void aChangeOfMetadataIsNoEdit();
    void aSaveToldDoneIsOnTheDisk();
    void lastInstantVersionsWhereTheFileSystemCannotSwap_data();
    void lastInstantVersionsWhereTheFileSystemCannotSwap();
    void savesKeepLinksAndPermissions();
    void keptEncodingWritesWhatAFullEncodeWrites_data();
    void keptEncodingWritesWhatAFullEncodeWrites();

    void salvoAddMatchesNameAndPanel();
    void salvoUpdateAndRenameNeedAKnownId();
    void salvoRemovalRules();
    void salvoOptionalKeysStayAbsent();
    void salvoNamesOfEveryFormReadBack();
    void repeatedRouterKeyKeepsTheLastMember();

    void panelIndicesHandedOutSorted();
    void panelUpsertKeepsPosition();
    void panelRemovalAndActive();
    void panelMove_data();
    void panelMove();
    void panelWritesEvenWithoutChange();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestStores::init()
{
    // Assigning the new folder destroys the previous QTemporaryDir, which deletes that folder.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestStores::defaultLocationIsGenericDataFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Each store's default file sits in the application's folder under the platform's generic data
    // location.
    QCOMPARE(LabelStore::defaultURL(), QDir(base).filePath(QStringLiteral("Quorvel/labels.json")));
    QCOMPARE(SalvoStore::defaultURL(), QDir(base).filePath(QStringLiteral("Quorvel/salvos.json")));
    QCOMPARE(PanelStore::defaultURL(), QDir(base).filePath(QStringLiteral("Quorvel/panels.json")));
}

void TestStores::labelSetTrimsAndRemoves()
{
    const QString file = path(QStringLiteral("Quorvel/labels.json"));
    LabelStore store(file);
    // The spy counts change notifications; a set that changes the map emits once.
    QSignalSpy changed(&store, &LabelStore::byConnectionChanged);

    // The label is trimmed of the spaces and newline around it and stored under its index as
    // decimal text.
    store.set(QStringLiteral("  Camera 4\n"), PortKind::source, 3, kRouter);
    QCOMPARE(store.labels(kRouter).sources.value(QStringLiteral("3")), QStringLiteral("Camera 4"));
    QCOMPARE(changed.count(), 1);
    // The file is compact JSON with sorted keys, and the router keeps an empty destinations object
    // beside its sources.
    QCOMPARE(readAll(file),
             QByteArray(R"({"0F8FAD5B-D9CB-469F-A165-70867728950E":)"
                        R"({"destinations":{},"sources":{"3":"Camera 4"}}})"));

    // A destination with the same index is a different override.
    store.set(QStringLiteral("Monitor"), PortKind::destination, 3, kRouter);
    // nullopt removes the destination override and leaves the source at the same index alone.
    store.set(std::nullopt, PortKind::destination, 3, kRouter);
    QCOMPARE(store.labels(kRouter).sources.value(QStringLiteral("3")), QStringLiteral("Camera 4"));
    QVERIFY(store.labels(kRouter).destinations.isEmpty());

    // Blank text clears like no text; the last override takes the router's member with it.
    store.set(QStringLiteral(" \t "), PortKind::source, 3, kRouter);
    QVERIFY(store.byConnection().isEmpty());
    // With its last override gone, the router's member goes too, leaving an empty object.
    QCOMPARE(readAll(file), QByteArray("{}"));

    // A negative index is ignored, and nothing is stored.
    store.set(QStringLiteral("X"), PortKind::source, -1, kRouter);
    QVERIFY(store.byConnection().isEmpty());
}

void TestStores::labelMergeSkipsEmptyNames()
{
    const QString file = path(QStringLiteral("labels.json"));
    LabelStore store(file);
    store.set(QStringLiteral("Old zero"), PortKind::source, 0, kRouter);

    ParsedLabels parsed;
    // The blank name at 0 keeps the existing label instead of clearing it, the padded name is
    // trimmed, and the negative index is dropped, leaving two sources.
    parsed.sources = { { 0, QStringLiteral("  ") },
                       { 1, QStringLiteral(" One ") },
                       { -4, QStringLiteral("bad") } };
    // Indices past the int range are kept as decimal text: 1 << 40 is 1099511627776.
    parsed.destinations = { { qint64(1) << 40, QStringLiteral("Far") } };
    store.merge(parsed, kRouter);
    const PortLabels labels = store.labels(kRouter);
    QCOMPARE(labels.sources.value(QStringLiteral("0")), QStringLiteral("Old zero"));
    QCOMPARE(labels.sources.value(QStringLiteral("1")), QStringLiteral("One"));
    QCOMPARE(labels.sources.size(), 2);
    QCOMPARE(labels.destinations.value(QStringLiteral("1099511627776")), QStringLiteral("Far"));

    // An empty import for a router without overrides still writes and adds no entry.
    const QUuid other = QUuid::createUuid();
    // The file is deleted first, so its return shows that merge writes even when nothing changes.
    QFile::remove(file);
    store.merge(ParsedLabels(), other);
    QVERIFY(QFile::exists(file));
    QVERIFY(!readObject(file).contains(Json::uuidText(other)));
    QVERIFY(!store.byConnection().contains(Json::uuidText(other)));
}

void TestStores::labelKeysAreCanonicalUpperCase()
{
    const QString file = path(QStringLiteral("labels.json"));
    // The file's member uses the lower-case form of kRouter's id.
    writeFile(file,
              R"({"0f8fad5b-d9cb-469f-a165-70867728950e":)"
              R"({"sources":{"0":"Lower"},"destinations":{}}})");
    LabelStore store(file);
    // Member names match exactly, so the lower-case member is not kRouter's. After the set it
    // remains a separate entry, making two.
    QVERIFY(store.labels(kRouter).isEmpty());
    store.set(QStringLiteral("Upper"), PortKind::source, 0, kRouter);
    QCOMPARE(store.byConnection().size(), 2);
    QCOMPARE(store.labels(kRouter).sources.value(QStringLiteral("0")), QStringLiteral("Upper"));
}

void TestStores::labelFileRoundTrip()
{
    const QString file = path(QStringLiteral("labels.json"));
    {
        // The first store is destroyed before the second opens the file, so the second sees only
        // what the sets wrote.
        LabelStore store(file);
        // Curly quotes and an em dash check that non-ASCII text survives the file unchanged.
        store.set(QStringLiteral("Cam “1” — main"), PortKind::source, 0, kRouter);
        store.set(QStringLiteral("Out"), PortKind::destination, 11, kRouter);
    }
    {
        ConsoleCapture console;
        LabelStore store(file);
        QCOMPARE(store.labels(kRouter).sources.value(QStringLiteral("0")),
                 QStringLiteral("Cam “1” — main"));
        QCOMPARE(store.labels(kRouter).destinations.value(QStringLiteral("11")),
                 QStringLiteral("Out"));
        // A clean read prints nothing.
        QVERIFY(console.lines().isEmpty());
        // load returns the same map the store holds.
        QCOMPARE(*LabelStore::load(file), store.byConnection());
    }
    // A missing file loads as no value, not as an empty map.
    QVERIFY(!LabelStore::load(path(QStringLiteral("missing.json"))).has_value());
}

void TestStores::unreadableFilesMoveAside_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QByteArray>("content");

    // Each row holds a file the matching store must refuse: a wrong top-level type, broken or
    // empty JSON, or a member that is missing, null or of the wrong type.
    QTest::newRow("labels: top-level array") << "labels" << QByteArray("[]");
    QTest::newRow("labels: invalid JSON") << "labels" << QByteArray("{\"A\":");
    QTest::newRow("labels: empty file") << "labels" << QByteArray();
    QTest::newRow("labels: no destinations")
        << "labels" << QByteArray(R"({"A":{"sources":{"0":"x"}}})");
    QTest::newRow("labels: null destinations")
        << "labels" << QByteArray(R"({"A":{"sources":{},"destinations":null}})");
    QTest::newRow("labels: label not text")
        << "labels" << QByteArray(R"({"A":{"sources":{"0":5},"destinations":{}}})");
    QTest::newRow("salvos: top-level string") << "salvos" << QByteArray("\"x\"");
    QTest::newRow("salvos: no routes")
        << "salvos"
        << QByteArray(R"({"A":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"S"}]})");
    QTest::newRow("salvos: list not array") << "salvos" << QByteArray(R"({"A":{}})");
    QTest::newRow("panels: no active") << "panels" << QByteArray(R"({"panels":{}})");
    QTest::newRow("panels: no panels") << "panels" << QByteArray(R"({"active":{}})");
    QTest::newRow("panels: active not UUID")
        << "panels" << QByteArray(R"({"panels":{},"active":{"A":"nope"}})");
    QTest::newRow("panels: sub-panel without name")
        << "panels"
        << QByteArray(R"({"panels":{"A":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                      R"("sourceIndices":[],"destinationIndices":[]}]},"active":{}})");
}

void TestStores::unreadableFilesMoveAside()
{
    QFETCH(QString, store);
    QFETCH(QByteArray, content);
    const QString name = store + QStringLiteral(".json");
    const QString file = path(name);
    writeFile(file, content);

    ConsoleCapture console;
    // Each branch constructs and destroys its store within its own scope, so the console lines
    // come from the read alone.
    bool empty = false;
    if (store == QLatin1String("labels")) {
        LabelStore s(file);
        empty = s.byConnection().isEmpty();
    } else if (store == QLatin1String("salvos")) {
        SalvoStore s(file);
        empty = s.byConnection().isEmpty();
    } else {
        PanelStore s(file);
        empty = s.panels(kRouter).isEmpty() && !s.activePanelID(kRouter);
    }
    const QStringList lines = console.lines();
    QVERIFY(empty);
    // The file itself is gone, renamed to .corrupt with its bytes unchanged.
    QVERIFY(!QFile::exists(file));
    QCOMPARE(readAll(file + QStringLiteral(".corrupt")), content);
    QCOMPARE(lines.size(), 1);
    const QString expected = store == QLatin1String("labels")
        ? QStringLiteral("LabelStore: unreadable labels.json moved to labels.json.corrupt — ")
        : store == QLatin1String("salvos")
        ? QStringLiteral("SalvoStore: unreadable salvos.json moved to salvos.json.corrupt — ")
        : QStringLiteral("PanelStore: unreadable panels.json moved to panels.json.corrupt — ");
    QVERIFY2(lines.first().startsWith(expected), qPrintable(lines.first()));
    QVERIFY(lines.first().size() > expected.size()); // carries the error
    // The top-level-array row also checks the exact reason text.
    if (content.startsWith('['))
        QCOMPARE(lines.first(), expected + QStringLiteral("the top level is not an object"));
}

// Nine names edited in the labels editor rewrote a 50 MB labels.json nine times.
void TestStores::labelEditsWriteOnceWhatSetsWrite()
{
    // The edits cover a trimmed set, the other kind at the same index, a set then a removal, a
    // blank that clears and a negative index that is ignored.
    const QList<LabelStore::Edit> edits {
        { PortKind::source, 3, QStringLiteral("  Camera 4\n") },
        { PortKind::destination, 3, QStringLiteral("Monitor") },
        { PortKind::source, 5, QStringLiteral("Gone") },
        { PortKind::source, 5, std::nullopt },
        { PortKind::destination, 0, QStringLiteral(" ") },
        { PortKind::source, -1, QStringLiteral("Ignored") },
    };
    // The same edits applied one set at a time produce the reference file.
    LabelStore each(path(QStringLiteral("each.json")));
    each.set(QStringLiteral("Kept"), PortKind::source, 9, kRouter);
    for (const LabelStore::Edit &edit : edits)
        each.set(edit.label, edit.kind, edit.index, kRouter);
    LabelStore batch(path(QStringLiteral("batch.json")));
    batch.set(QStringLiteral("Kept"), PortKind::source, 9, kRouter);
    QSignalSpy changed(&batch, &LabelStore::byConnectionChanged);
    // The batch set returns no failure and emits one change. It ends byte for byte where the
    // single sets end.
    QVERIFY(!batch.set(edits, kRouter));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(readAll(batch.url()), readAll(each.url()));
    QCOMPARE(batch.byConnection(), each.byConnection());
}

// A second unreadable file deleted the first rescue copy before taking its name.
void TestStores::laterUnreadableFileKeepsEveryCopy()
{
    const QString file = path(QStringLiteral("salvos.json"));
    // Content that is not JSON makes the store move the file aside at construction.
    writeFile(file, "first");
    {
        ConsoleCapture console;
        SalvoStore store(file);
    }
    writeFile(file, "second");
    {
        ConsoleCapture console;
        SalvoStore store(file);
        // .corrupt is taken by the first file, so the second goes to .corrupt-1. The text after
        // the dash is the reason, which is cut off here.
        QCOMPARE(
            console.lines().value(0).section(QStringLiteral(" — "), 0, 0),
            QStringLiteral("SalvoStore: unreadable salvos.json moved to salvos.json.corrupt-1"));
        // The next save writes a fresh file at the usual place.
        store.add(makeSalvo(QStringLiteral("A"), std::nullopt, 1), kRouter);
    }
    QCOMPARE(readAll(file + QStringLiteral(".corrupt")), QByteArray("first"));
    QCOMPARE(readAll(file + QStringLiteral(".corrupt-1")), QByteArray("second"));
    // The router holds just the one salvo added after the move.
    QCOMPARE(SalvoStore::load(file)->value(kKey).size(), 1);
}

// A folder squatting on the aside name made the move fail silently; the first save then
// replaced the unreadable file, the only copy of the operator's labels.
void TestStores::blockedAsideNameKeepsTheOnlyCopy()
{
    const QString file = path(QStringLiteral("labels.json"));
    writeFile(file, "[\"precious\"]");
    // Writing a file inside .corrupt makes that name a folder.
    writeFile(file + QStringLiteral(".corrupt/keep"), "blocker");

    ConsoleCapture console;
    LabelStore store(file);
    store.set(QStringLiteral("New"), PortKind::source, 0, kRouter);
    const QStringList lines = console.lines();
    // The move passes over the blocked name to .corrupt-1, and the following save adds no failure
    // line.
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().section(QStringLiteral(" — "), 0, 0),
             QStringLiteral("LabelStore: unreadable labels.json moved to labels.json.corrupt-1"));
    QCOMPARE(readAll(file + QStringLiteral(".corrupt-1")), QByteArray("[\"precious\"]"));
    QCOMPARE(LabelStore::load(file)->value(kKey).sources.value(QStringLiteral("0")),
             QStringLiteral("New"));
}

void TestStores::failedSaveKeepsTheChange()
{
    // A plain file where the folder should be: the folder cannot be created.
    writeFile(path(QStringLiteral("blocked")), "x");
    // The path runs through the plain file, so its folders cannot be made.
    const QString file = path(QStringLiteral("blocked/Quorvel/labels.json"));

    ConsoleCapture console;
    LabelStore labels(file);
    // set returns an optional StoreFailure, present when the save failed.
    const auto failure = labels.set(QStringLiteral("Kept"), PortKind::source, 2, kRouter);
    SalvoStore salvos(path(QStringLiteral("blocked/salvos.json")));
    salvos.add(makeSalvo(QStringLiteral("S"), std::nullopt, 1), kRouter);
    PanelStore panels(path(QStringLiteral("blocked/panels.json")));
    panels.upsert(makePanel(QStringLiteral("P")), kRouter);
    const QStringList lines = console.lines();

    QCOMPARE(labels.labels(kRouter).sources.value(QStringLiteral("2")), QStringLiteral("Kept"));
    QCOMPARE(salvos.salvos(kRouter).size(), 1);
    QCOMPARE(panels.panels(kRouter).size(), 1);
    // There is one console line per store, in the order they tried to save.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith(QStringLiteral("LabelStore: save failed — ")));
    QVERIFY(lines[1].startsWith(QStringLiteral("SalvoStore: save failed — ")));
    QVERIFY(lines[2].startsWith(QStringLiteral("PanelStore: save failed — ")));
    // The prefix is 26 characters, so a longer line carries a reason after it.
    QVERIFY(lines[0].size() > 26);
    // The returned failure's reason is the text logged after the prefix.
    QCOMPARE(QStringLiteral("LabelStore: save failed — ") + failure.value_or(StoreFailure()).reason,
             lines[0]);
}

// A label the file could not hold stayed in memory, and every later label save failed too.
void TestStores::labelChangeTheFileCannotHoldIsUndone()
{
    LabelStore store(path(QStringLiteral("labels.json")));
    store.set(QStringLiteral("Kept"), PortKind::source, 0, kRouter);
    ConsoleCapture console;
    // Each U+0001 is written as six bytes.
    const QString huge(StoreFile::defaultMaxSize / 6, QChar(1));
    // The failure is of kind refused, and the label is taken back out of memory, so the next set
    // can save.
    QCOMPARE(store.set(huge, PortKind::source, 1, kRouter).value_or(StoreFailure()).kind,
             StoreFailure::Kind::refused);
    QVERIFY(!store.set(QStringLiteral("Next"), PortKind::source, 2, kRouter));
    // The file holds only the labels at 0 and 2; the refused label at 1 left nothing behind.
    QCOMPARE(LabelStore::load(store.url())->value(kKey).sources.keys(), QStringList({ "0", "2" }));
}

void TestStores::oversizedFileIsUnreadable()
{
    const QString file = path(QStringLiteral("big.json"));
    // The file is 2050 bytes: over a 1024-byte limit and under 4096.
    writeFile(file, QByteArray(2048, ' ') + "{}");
    StoreFile small(file, 1024);
    const auto bytes = small.read();
    QVERIFY(!bytes.has_value());
    QVERIFY(!bytes.error().isEmpty());
    StoreFile large(file, 4096);
    QVERIFY(large.read().has_value());

    // Nor is such a file ever written: the last readable content stays.
    writeFile(file, "{}");
    // write returns a message only when it fails: 1025 bytes are refused, and exactly 1024 are
    // allowed.
    QVERIFY(small.write(QByteArray(1025, ' ')).has_value());
    QVERIFY(!small.write(QByteArray(1024, ' ')).has_value());
    // The read result holds an optional content, so value_or unwraps the inner level.
    QCOMPARE(small.read()->value_or(QByteArray()), QByteArray(1024, ' '));
    QVERIFY(small.write(QByteArray(4096, ' ')).has_value());
    // The refused 4096-byte write left the 1024-byte content in place.
    QCOMPARE(small.read()->value_or(QByteArray()).size(), 1024);
}

// A full disk emptied the file under a successful commit (the buffered write failed only when
// it was flushed), or was told as "Unknown error". A file size limit cuts writes the same way.
void TestStores::writeCutShortKeepsTheOldFile()
{
    const QString file = path(QStringLiteral("labels.json"));
    writeFile(file, "{}");
    StoreFile store(file);
    // Saved so that both the limit and the signal handler can be restored afterwards.
    rlimit before {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // This sets a 4-byte file size limit. The hard limit stays as it was, so the soft limit can be
    // raised back.
    const rlimit small { 4, before.rlim_max };
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Both writes run before the limits are restored, and the results are checked only afterwards,
    // so a failed check cannot leave the process limited.
    const auto failures = { store.write(QByteArray(10, ' ')), store.write(QByteArray(99999, ' ')) };
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldSignal);
    for (const std::optional<QString> &failure : failures)
        QCOMPARE(failure, std::optional(qt_error_string(EFBIG)));
    QCOMPARE(readAll(file), QByteArray("{}"));
}

// A FIFO as a store file blocked the launch forever in open().
void TestStores::fifoIsUnreadableInsteadOfBlocking()
{
    const QString file = path(QStringLiteral("labels.json"));
    // mkfifo creates a named pipe where the labels file is expected.
    QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    ConsoleCapture console;
    LabelStore store(file);
    QVERIFY(store.byConnection().isEmpty());
    // The store reports the pipe as not a regular file and starts empty.
    QCOMPARE(console.lines(),
             QStringList { "LabelStore: unreadable labels.json moved to labels.json.corrupt — "
                           "It is not a regular file." });
    // The FIFO itself was moved, as it was.
    const QFileInfo aside(file + QStringLiteral(".corrupt"));
    // The .corrupt name now holds the FIFO, which exists but is not a regular file.
    QVERIFY(aside.exists() && !aside.isFile());
}

void TestStores::outsideWriteAtTheEndOfASaveIsKept_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("put in its place") << false;
    QTest::newRow("written in place, times kept") << true;
}

// A version written while a save ran was renamed over by its commit, unseen.
void TestStores::outsideWriteAtTheEndOfASaveIsKept()
{
#ifndef __linux__
    // Skipped on systems other than Linux.
    QSKIP("Only a swap keeps what lands after the last look.");
#endif
    QFETCH(bool, inPlace);
    const QString file = path(QStringLiteral("labels.json"));
    writeFile(file, "{}");
    // Writes [] behind the store's back. Depending on the row, it goes into a new file renamed
    // over the store's file, or into the file itself with its old access and modification times
    // put back.
    const auto outside = [&] {
        struct stat before = {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &before) == 0);
        writeFile(inPlace ? file : path(QStringLiteral("new")), "[]");
        // Only the content and the status-change time differ from before the write.
        const timespec times[2] = { before.st_atim, before.st_mtim };
        QVERIFY(inPlace ? ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0
                        : ::rename(QFile::encodeName(path(QStringLiteral("new"))).constData(),
                                   QFile::encodeName(file).constData())
                        == 0);
    };
    int writes = 0;
    // The third argument is called during each write, and only the first call makes the outside
    // change.
    StoreFile store(file, StoreFile::defaultMaxSize, [&] {
        if (writes++ == 0)
            outside();
    });
    QList<StoreFile::Kept> kept;
    // setOnKept reports each outside version the store copies aside, with copyPath naming the
    // copy.
    store.setOnKept([&kept](const StoreFile::Kept &version) { kept.append(version); });
    QVERIFY(store.read());
    QVERIFY(!store.write("{\"ours\":1}"));
    QVERIFY(!store.write("{\"ours\":2}"));
    // The first save keeps [] aside instead of silently replacing it. The second save finds
    // nothing new, so one version is kept and the file ends with ours.
    QCOMPARE(kept.size(), 1);
    QCOMPARE(readAll(kept.first().copyPath), QByteArray("[]"));
    QCOMPARE(readAll(file), QByteArray("{\"ours\":2}"));
}

void TestStores::onlyUnfinishedWritesOfOursGoAtLoad_data()
{
    QTest::addColumn<bool>("swapped"); // where a save was cut short
    QTest::newRow("syncing its content") << false;
    QTest::newRow("after a swap that took out another writer's version") << true;
}

// The load after a crash deleted the version another writer left in a save's last instant,
// without a word.
void TestStores::onlyUnfinishedWritesOfOursGoAtLoad()
{
    QFETCH(bool, swapped);
    const QString file = path(QStringLiteral("labels.json"));
    writeFile(file, "{}");
    // The child does the save and dies by SIGKILL at the point the row chooses, as a crash would.
    if (::fork() == 0) { // a child killed where the row says
        const auto kill = std::bind(::kill, ::getpid(), SIGKILL);
        // The options take the size limit, a hook that puts another writer's [] in place, and kill
        // as the third value.
        StoreFile::Options options { StoreFile::defaultMaxSize, [&] { putInPlace(file, "[]"); },
                                     kill };
        // In the content-sync row the sync call kills the child instead, before any swap.
        if (!swapped)
            options.system.sync = kill;
        // The exit codes are never expected to be reached, since the parent requires a death by
        // signal.
        StoreFile store(file, options);
        ::_exit(store.read() && store.write("{}") ? 2 : 1);
    }
    int status = 0;
    QVERIFY(::wait(&status) > 0 && WIFSIGNALED(status));
    ConsoleCapture console;
    const LabelStore store(file);
    // Each version kept at load is reported on the console, one line for each.
    QCOMPARE(store.keptAtLoad().size(), console.lines().size());
    // After the swap, the folder holds the file and the other writer's version saved as .outside.
    // Otherwise it holds the file alone, with no leftover from the cut save.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), swapped ? 2 : 1);
    QCOMPARE(readAll(file + QStringLiteral(".outside")), swapped ? "[]" : QByteArray());
    // A second load finds nothing left to report.
    QVERIFY(LabelStore(file).keptAtLoad().isEmpty()); // told once
}

// Each was taken for an outside edit: the unchanged file was kept as ".outside" and the
// operator told it "was changed outside Quorvel".
void TestStores::aChangeOfMetadataIsNoEdit()
{
    const QString file = path(QStringLiteral("labels.json"));
    // link is the name for a hard link made next to the file.
    const QByteArray name = QFile::encodeName(file), link = name + ".link";
    LabelStore store(file);
    QSignalSpy kept(&store, &LabelStore::outsideVersionKept);
    // Its mode set, a hard link made beside it, or a user attribute (where the file system
    // keeps them).
    int stamps = 0;
    // The kinds 0, 1 and 2 are a mode change, a new hard link and a user extended attribute.
    for (const int kind : { 0, 1, 2 }) {
        // Each round starts with a save, and the change then touches the file that save wrote.
        QVERIFY(!store.set(QStringLiteral("Cam"), PortKind::source, 0, kRouter));
        // This is the status-change time right after that save.
        const QDateTime changed = QFileInfo(file).metadataChangeTime();
        const auto change = [&] {
            if (kind == 0)
                return ::chmod(name, 0600);
            if (kind == 1)
                return ::unlink(link), ::link(name, link);
            const QByteArray stamp = QByteArray::number(++stamps); // an equal one changes nothing
            return ::setxattr(name, "user.indexed", stamp.constData(), size_t(stamp.size()), 0);
        };
        // File systems without user attributes skip that kind.
        if (kind == 2 && change() != 0 && errno == ENOTSUP)
            continue;
        // Made again until the clock's tick shows in the status-change time.
        QTRY_VERIFY(change() == 0 && QFileInfo(file).metadataChangeTime() != changed);
        // The next save sees only a metadata change and must keep no copy.
        QVERIFY(!store.set(QStringLiteral("Mon"), PortKind::source, 0, kRouter));
    }
    // No outside version was kept in any round.
    QCOMPARE(kept.count(), 0);
    QCOMPARE(LabelStore::load(file)->value(kKey).sources.value(QStringLiteral("0")), u"Mon");
}

// Neither the folder nor the new file's permissions were synced: after a power cut the old
// file could come back though the save was told done.
void TestStores::aSaveToldDoneIsOnTheDisk()
{
    const QString file = path(QStringLiteral("labels.json"));
    writeFile(file, "{}");
    QStringList synced; // what each sync found: a file's mode, or the files a folder names
    StoreFile::Options options;
    // Records what each synced descriptor refers to, then syncs it for real.
    options.system.sync = [&](int fd) {
        struct stat status = {};
        ::fstat(fd, &status);
        synced.append(S_ISDIR(status.st_mode)
                          ? QDir(m_dir->path()).entryList(QDir::Files).join(u' ')
                          : QString::number(status.st_mode & 07777, 8));
        return ::fsync(fd);
    };
    StoreFile store(file, options);
    QVERIFY(store.read());
    // An outside version before the save makes the store keep it aside first.
    putInPlace(file, "[]"); // kept aside first
    // The save must carry this mode to the new file.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
    QVERIFY(!store.write("{ }"));
    const QString folder = QStringLiteral("labels.json labels.json.outside");
    // The expected order is: the folder after the outside copy is made; the new content, with no
    // permissions yet; the file again once 640 is set on it; and the folder after the replace.
    QCOMPARE(synced, QStringList({ folder, "0", "640", folder }));
}

void TestStores::lastInstantVersionsWhereTheFileSystemCannotSwap_data()
{
    QTest::addColumn<bool>("links");
    QTest::newRow("hard links") << true;
    QTest::newRow("no hard links") << false;
}

// The rename over lost a version written into the file in its last instant; without hard
// links, one written while another was copied. Nothing told the operator.
void TestStores::lastInstantVersionsWhereTheFileSystemCannotSwap()
{
    QFETCH(bool, links);
    const QString file = path(QStringLiteral("labels.json"));
    writeFile(file, "{}");
    QStringList writes { "[1]", "[2]" };
    // Fails the way an unsupported call does, so the store cannot swap.
    const auto refuse = [](const QByteArray &, const QByteArray &) {
        return errno = EINVAL, -1;
    };
    StoreFile::Options options;
    // exchange is refused in both rows. The row without hard links also refuses the second system
    // call, and its sync puts [1], then [2], in place.
    options.system.exchange = refuse;
    if (links) // written into the file just before the rename
        options.beforeReplace = std::bind(writeFile, file, QByteArray("[1]"));
    else // put in its place as the new content is synced, then as the first copy is
        options.system = { refuse, refuse, [&](int fd) {
                              if (!writes.isEmpty())
                                  putInPlace(file, writes.takeFirst().toLatin1());
                              return ::fsync(fd);
                          } };
    // With exchange refused, the store falls back to the rename over the file.
    StoreFile store(file, options);
    QStringList kept;
    store.setOnKept(
        [&](const StoreFile::Kept &v) { kept << QString::fromLatin1(readAll(v.copyPath)); });
    QStringList told;
    store.setOnUnguarded([&](const QString &folder) { told.append(folder); });
    QVERIFY(store.read() && !store.write("{ }"));
    // With links, the one version written just before the rename is kept. Without links, both
    // versions that replaced the file during the save are kept, in order.
    QCOMPARE(kept, links ? QStringList("[1]") : QStringList({ "[1]", "[2]" }));
    // The folder is reported once, through setOnUnguarded.
    QCOMPARE(told, QStringList(m_dir->path()));
}

// What the platform's atomic writer kept, the store's own writer keeps: a symbolic link stays
// a link to the file written, the file's permissions stay, and a read-only file is refused.
void TestStores::savesKeepLinksAndPermissions()
{
    const QString real = path(QStringLiteral("elsewhere/labels.json"));
    writeFile(real, "{}");
    // Only the owner can read and write, which the save must keep.
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    const QString link = path(QStringLiteral("labels.json"));
    QVERIFY(QFile::link(real, link));
    LabelStore store(link);
    QVERIFY(!store.set(QStringLiteral("Cam"), PortKind::source, 0, kRouter));
    // The link still points at the real file, so the save wrote through the link.
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    struct stat status = {};
    QVERIFY(::stat(QFile::encodeName(real).constData(), &status) == 0);
    QCOMPARE(status.st_mode & 0777, 0600u);
    QCOMPARE(LabelStore::load(real)->value(kKey).sources.value(QStringLiteral("0")), u"Cam");

    // The superuser keeps the owner and group, and refuses a read-only file too.
    const bool root = ::geteuid() == 0;
    // When running as root, the file is given another owner and group; otherwise the check is
    // skipped.
    QVERIFY(!root || ::chown(QFile::encodeName(real).constData(), 4321, 4322) == 0);
    QVERIFY(!store.set(QStringLiteral("Cam 2"), PortKind::source, 0, kRouter));
    // Owner and group are packed into one number: 4321 * 10000 + 4322.
    QVERIFY(!root || QFileInfo(real).ownerId() * 10000 + QFileInfo(real).groupId() == 43214322);
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner));
    // A read-only file is refused, so set returns a failure.
    QVERIFY(store.set(QStringLiteral("Mon"), PortKind::source, 0, kRouter).has_value());
    // No temporary file is left beside the real one.
    QVERIFY(QDir(path(QStringLiteral("elsewhere"))).entryList(QDir::Files).size() == 1);
}

void TestStores::keptEncodingWritesWhatAFullEncodeWrites_data()
{
    // Files as another program lays them out, and as the stores write them, whose text is
    // kept as read.
    QTest::addColumn<bool>("asWritten");
    QTest::newRow("indented") << false;
    QTest::newRow("as written") << true;
}

void TestStores::keptEncodingWritesWhatAFullEncodeWrites()
{
    QFETCH(bool, asWritten);
    const auto format = asWritten ? QJsonDocument::Compact : QJsonDocument::Indented;
    // Keys the writer orders by UTF-16 unit where code-point order differs (U+E000 against
    // U+10000), escapes, control characters and line separators, routers read from the file
    // and routers changed since.
    const QStringList odd { QStringLiteral("Quote \" back \\ slash / tab \t"),
                            QStringLiteral("\u0001\u001F new\nline \u2028 \u007F"),
                            QStringLiteral("é ß 漢字 \U0001F3AC \uE000 \uFFFD"), QString() };
    // The router keys are a lower-case id, a private-use character, a supplementary character, a
    // non-ASCII letter and text that needs escapes.
    const QStringList keys { QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                             QStringLiteral("\uE000"), QStringLiteral("\U00010000"),
                             QStringLiteral("é"), QStringLiteral("\"\n") };
    QList<QUuid> routers;
    // Thirty routers, which the steps edit in turn.
    for (int r = 0; r < 30; ++r)
        routers.append(QUuid::createUuid());

    QJsonObject labelRoot;
    QJsonObject salvoRoot;
    QJsonObject panelLists;
    // Each odd key gets one label, one salvo and one panel, each carrying a different odd text.
    for (const QString &key : keys) {
        labelRoot.insert(key, PortLabels { { { QStringLiteral("0"), odd[0] } }, {} }.toJson());
        salvoRoot.insert(key, QJsonArray { makeSalvo(odd[1], std::nullopt, 2, 0.1).toJson() });
        panelLists.insert(key, QJsonArray { makePanel(odd[2], { 3, 1 }).toJson() });
    }
    // Most of each file is one router's, removed on the way, so that what is left of the
    // file as read is copied out of it.
    PortLabels many;
    // The first router's forty labels and forty salvos make up most of those two files.
    QJsonArray manySalvos;
    for (int i = 0; i < 40; ++i) {
        many.sources.insert(QString::number(i), QStringLiteral("Camera %1").arg(i));
        manySalvos.append(makeSalvo(QString::number(i), std::nullopt, i, i).toJson());
    }
    labelRoot.insert(Json::uuidText(routers.first()), many.toJson());
    salvoRoot.insert(Json::uuidText(routers.first()), manySalvos);
    // One panel name of over 3000 characters makes up most of the panel file.
    panelLists.insert(Json::uuidText(routers.first()),
                      QJsonArray { makePanel(odd[0] + QString(3000, u'n')).toJson() });
    writeFile(path(QStringLiteral("labels.json")), QJsonDocument(labelRoot).toJson(format));
    writeFile(path(QStringLiteral("salvos.json")), QJsonDocument(salvoRoot).toJson(format));
    writeFile(path(QStringLiteral("panels.json")),
              QJsonDocument(QJsonObject { { "panels", panelLists }, { "active", QJsonObject() } })
                  .toJson(format));
    LabelStore labels(path(QStringLiteral("labels.json")));
    SalvoStore salvos(path(QStringLiteral("salvos.json")));
    PanelStore panels(path(QStringLiteral("panels.json")));
    // The five odd keys plus the first router.
    QCOMPARE(labels.byConnection().size(), keys.size() + 1);
    QCOMPARE(panels.panels(routers.first()).value(0).name, odd[0] + QString(3000, u'n'));

    // The reference the files are compared against is compact JSON.
    const auto compact = [](const QJsonObject &root) {
        return QJsonDocument(root).toJson(QJsonDocument::Compact);
    };
    // After each step, every file must equal the full compact encode of what its store holds, and
    // must read back equal to it.
    const auto check = [&] {
        QCOMPARE(readAll(labels.url()),
                 compact(RouterMap::write(labels.byConnection(),
                                          [](const PortLabels &l) { return l.toJson(); })));
        QCOMPARE(readAll(salvos.url()),
                 compact(RouterMap::write(salvos.byConnection(), RouterMap::writeList<Salvo>)));
        // The panel store's stored form is its file read back: the file must be the full
        // encode of that, and hand out what the live store hands out.
        const auto file = PanelStore::load(panels.url());
        QVERIFY(file);
        QCOMPARE(
            readAll(panels.url()),
            compact({ { "panels", RouterMap::write(file->panels, RouterMap::writeList<SubPanel>) },
                      { "active", RouterMap::write(file->active, Json::uuidText) } }));
        PanelStore reread(panels.url());
        for (const QUuid &router : routers) {
            QCOMPARE(reread.panels(router), panels.panels(router));
            QCOMPARE(reread.activePanelID(router), panels.activePanelID(router));
        }
        QCOMPARE(*LabelStore::load(labels.url()), labels.byConnection());
        QCOMPARE(*SalvoStore::load(salvos.url()), salvos.byConnection());
    };

    // Four passes over the routers make 120 steps. At step 30 the first router is removed from all
    // three stores.
    for (int step = 0; step < 4 * routers.size(); ++step) {
        if (step == routers.size()) {
            labels.removeAll(routers.first());
            salvos.removeAll(routers.first());
            panels.removeAll(routers.first());
        }
        const QUuid &router = routers[step % routers.size()];
        const QString &text = odd[step % odd.size()];
        // The index grows with the step, and the port kind alternates.
        labels.set(text + QString::number(step), PortKind(step % 2), step, router);
        // Every third step's salvo has no panel, and savedAt runs upward from -5 in steps of 0.37.
        Salvo salvo = makeSalvo(text, step % 3 ? std::optional(router) : std::nullopt, step,
                                step * 0.37 - 5);
        salvos.add(salvo, router);
        // The source list is unsorted and has a duplicate, so the stored order differs from the
        // order handed out.
        SubPanel panel = makePanel(text, { step, 2, step }, { 1 });
        panels.upsert(panel, router);
        // Every fifth step makes the new panel active; steps 2, 5, 8 and so on move the first
        // panel to the step's position.
        if (step % 5 == 0)
            panels.setActivePanelID(panel.id, router);
        if (step % 3 == 2)
            panels.move({ 0 }, step, router);
        if (step % 4 == 1) {
            // Changed in place: the salvos after it keep their text.
            const Salvo first = salvos.salvos(router).first();
            // Renaming and updating the first salvo must leave the encoding of the salvos after it
            // byte for byte unchanged.
            salvos.rename(first.id, odd[2], router);
            salvos.update(first.id, first.routes, step * 1.5, router);
        }
        if (step % 7 == 0) {
            // Every seventh step removes the next router's labels, this router's first salvo and
            // the new panel.
            labels.removeAll(routers[(step + 1) % routers.size()]);
            salvos.remove(salvos.salvos(router).first().id, router);
            panels.remove(panel.id, router);
        }
        check();
        // Stops at the first failed step instead of failing every step after it.
        if (QTest::currentTestFailed())
            return;
    }
}

void TestStores::salvoAddMatchesNameAndPanel()
{
    const QString file = path(QStringLiteral("salvos.json"));
    SalvoStore store(file);
    QSignalSpy changed(&store, &SalvoStore::byConnectionChanged);
    const QUuid panel = QUuid::createUuid();

    const Salvo whole = makeSalvo(QStringLiteral("Show"), std::nullopt, 1);
    store.add(whole, kRouter);
    const Salvo fromPanel = makeSalvo(QStringLiteral("Show"), panel, 2);
    store.add(fromPanel, kRouter);
    store.add(makeSalvo(QStringLiteral("show"), panel, 3), kRouter); // case matters
    QCOMPARE(store.salvos(kRouter).size(), 3);

    // The same name and panel as fromPanel, so this add replaces that salvo's routes and savedAt.
    const Salvo again = makeSalvo(QStringLiteral("Show"), panel, 9, 99.5);
    store.add(again, kRouter);
    const QList<Salvo> list = store.salvos(kRouter);
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[0], whole);
    // The replaced salvo keeps its id and its position.
    QCOMPARE(list[1].id, fromPanel.id);
    QCOMPARE(list[1].routes, again.routes);
    QCOMPARE(list[1].savedAt, std::optional<double>(99.5));
    QCOMPARE(list[2].name, QStringLiteral("show"));
    // Every add emits, including the one that replaces.
    QCOMPARE(changed.count(), 4);
    QCOMPARE(SalvoStore::load(file)->value(kKey), list);
}

void TestStores::salvoUpdateAndRenameNeedAKnownId()
{
    const QString file = path(QStringLiteral("salvos.json"));
    SalvoStore store(file);
    Salvo salvo = makeSalvo(QStringLiteral("A"), std::nullopt, 1);
    // No savedAt, so the update has to add one.
    salvo.savedAt.reset();
    store.add(salvo, kRouter);
    // The file is deleted so that any later write shows as the file coming back.
    QFile::remove(file);

    // Unknown salvo ids, and a known id under an unknown router, change nothing and write nothing.
    store.update(QUuid::createUuid(), {}, 5, kRouter);
    store.rename(QUuid::createUuid(), QStringLiteral("B"), kRouter);
    store.update(salvo.id, {}, 5, QUuid::createUuid());
    QVERIFY(!QFile::exists(file));

    store.update(salvo.id, { Route { 1, 2, 3 } }, 42.25, kRouter);
    // Salvo names are kept as given, spaces included, unlike labels.
    store.rename(salvo.id, QStringLiteral(" B "), kRouter);
    const Salvo stored = SalvoStore::load(file)->value(kKey).first();
    QCOMPARE(stored.routes, QList<Route>({ Route { 1, 2, 3 } }));
    QCOMPARE(stored.savedAt, std::optional<double>(42.25));
    QCOMPARE(stored.name, QStringLiteral(" B "));
}

void TestStores::salvoRemovalRules()
{
    const QString file = path(QStringLiteral("salvos.json"));
    SalvoStore store(file);
    const QUuid panelA = QUuid::createUuid();
    const QUuid panelB = QUuid::createUuid();
    const Salvo whole = makeSalvo(QStringLiteral("W"), std::nullopt, 1);
    const Salvo a = makeSalvo(QStringLiteral("A"), panelA, 1);
    const Salvo b = makeSalvo(QStringLiteral("B"), panelB, 1);
    for (const Salvo &s : { whole, a, b })
        store.add(s, kRouter);

    // removeAll with a panel id removes only that panel's salvos on the router.
    store.removeAll(panelA, kRouter);
    QCOMPARE(store.salvos(kRouter), QList<Salvo>({ whole, b }));

    QFile::remove(file);
    store.remove(QUuid::createUuid(), kRouter); // unknown id still writes
    QVERIFY(QFile::exists(file));

    store.remove(whole.id, kRouter);
    store.remove(b.id, kRouter);
    QVERIFY(store.salvos(kRouter).isEmpty());
    // The router's last salvo takes its member with it.
    QVERIFY(!store.byConnection().contains(kKey));
    QCOMPARE(readAll(file), QByteArray("{}"));

    store.add(whole, kRouter);
    // removeAll with only a router id clears that router's salvos.
    store.removeAll(kRouter);
    QCOMPARE(readAll(file), QByteArray("{}"));
}

void TestStores::salvoOptionalKeysStayAbsent()
{
    const QString file = path(QStringLiteral("salvos.json"));
    // A salvo without panelID and savedAt.
    writeFile(file,
              R"({"0F8FAD5B-D9CB-469F-A165-70867728950E":[{"id":)"
              R"("0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Bare","routes":[]}]})");
    SalvoStore store(file);
    QCOMPARE(store.salvos(kRouter).size(), 1);
    // Adding to another router rewrites the file, and the bare salvo must come back with only its
    // three keys.
    store.add(makeSalvo(QStringLiteral("Other"), std::nullopt, 1), QUuid::createUuid());
    const QJsonObject bare = readObject(file).value(kKey).toArray().first().toObject();
    QCOMPARE(bare.keys(), QStringList({ "id", "name", "routes" }));
}

// Names are made after the file's text is let go, a long one in pieces: a character cut at a
// piece's edge, or a name the fast reader leaves to the parser (an unpaired surrogate), must
// come back exactly and be written back byte for byte.
void TestStores::salvoNamesOfEveryFormReadBack()
{
    const QString file = path(QStringLiteral("salvos.json"));
    QString longName;
    // Texts of two and four UTF-16 units alternate until the name reaches at least 9 << 20, that
    // is 9437184 units.
    for (int i = 0; longName.size() < (9 << 20); ++i)
        longName += i % 3 ? QStringLiteral("é漢") : QStringLiteral("\U0001F3AC x");
    // An unpaired high surrogate followed by a tab and U+0001, then a large savedAt.
    const QList<Salvo> written { makeSalvo(longName, std::nullopt, 1),
                                 makeSalvo(QChar(0xD800) + QStringLiteral("\t\u0001"), kRouter, 2,
                                           0.5),
                                 makeSalvo(QStringLiteral("Plain"), std::nullopt, 3, 780000000) };
    const QByteArray bytes = QJsonDocument(RouterMap::write(SalvoStore::Map { { kKey, written } },
                                                            RouterMap::writeList<Salvo>))
                                 .toJson(QJsonDocument::Compact);
    writeFile(file, bytes);
    SalvoStore store(file);
    QCOMPARE(store.salvos(kRouter), written);
    // Removing the nil id matches nothing but still writes, so the bytes must match the original
    // exactly.
    store.remove(QUuid(), kRouter);
    QVERIFY(readAll(file) == bytes);
}

// The platform's reader keeps the last member of a repeated key and never reads the earlier
// one, so a broken earlier member does not make the file unreadable.
void TestStores::repeatedRouterKeyKeepsTheLastMember()
{
    // The quoted kKey and its colon as raw bytes, for building JSON by hand.
    const QByteArray key = '"' + kKey.toLatin1() + "\":";
    writeFile(path(QStringLiteral("labels.json")),
              '{' + key + "{\"sources\":{}}," + key
                  + R"({"destinations":{},"sources":{"0":"Cam"}}})");
    writeFile(path(QStringLiteral("salvos.json")),
              '{' + key + "[\"not a salvo\"]," + key + "[]," + key
                  + R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"S","routes":[]}]})");
    const LabelStore labels(path(QStringLiteral("labels.json")));
    const SalvoStore salvos(path(QStringLiteral("salvos.json")));
    // rescue() is empty when nothing was moved aside.
    QVERIFY(!labels.rescue() && !salvos.rescue());
    QCOMPARE(labels.labels(kRouter).sources.value(QStringLiteral("0")), QStringLiteral("Cam"));
    QCOMPARE(salvos.salvos(kRouter).size(), 1);

    // It is still parsed, as that reader parses it: broken JSON there is an unreadable file.
    writeFile(path(QStringLiteral("salvos.json")), '{' + key + "[01]," + key + "[]}");
    // [01] is invalid JSON, because a number cannot start with 0 followed by more digits.
    QVERIFY(SalvoStore(path(QStringLiteral("salvos.json"))).rescue());

    // A key after a raw byte-order mark is another member to that reader, read after the key
    // without it; and it is not the "panels" of panels.json.
    const QByteArray marked = "\"\xEF\xBB\xBF" + key.mid(1);
    // The marked member holds a salvo without routes, which makes the file unreadable.
    writeFile(path(QStringLiteral("salvos.json")),
              '{' + marked + R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"S"}],)" + key
                  + "[]}");
    QVERIFY(SalvoStore(path(QStringLiteral("salvos.json"))).rescue());
    writeFile(path(QStringLiteral("panels.json")),
              "{\"panels\":{" + marked
                  + R"([{"destinationIndices":[],"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                    R"("name":"P","sourceIndices":[]}],)"
                  + key + "[]},\"\xEF\xBB\xBFpanels\":{},\"active\":{}}");
    const PanelStore panels(path(QStringLiteral("panels.json")));
    // kRouter reads back the marked member's panel P. The marked panels member beside the real one
    // takes nothing over and moves nothing aside.
    QVERIFY(!panels.rescue());
    QCOMPARE(panels.panels(kRouter).value(0).name, QStringLiteral("P"));
}

void TestStores::panelIndicesHandedOutSorted()
{
    const QString file = path(QStringLiteral("panels.json"));
    PanelStore store(file);
    // Unsorted, with duplicates.
    store.upsert(makePanel(QStringLiteral("P"), { 5, 2, 5, 1 }, { 3, 3 }), kRouter);
    const SubPanel out = store.panels(kRouter).first();
    // Handed out sorted and without duplicates.
    QCOMPARE(out.sourceIndices, QList<int>({ 1, 2, 5 }));
    QCOMPARE(out.destinationIndices, QList<int>({ 3 }));
    const QJsonObject stored = readObject(file)[QStringLiteral("panels")][kKey][0].toObject();
    // Stored as given, both in the file and in what load returns.
    QCOMPARE(stored[QStringLiteral("sourceIndices")].toArray(), QJsonArray({ 5, 2, 5, 1 }));
    QCOMPARE(PanelStore::load(file)->panels.value(kKey).first().sourceIndices,
             QList<int>({ 5, 2, 5, 1 }));
}

void TestStores::panelUpsertKeepsPosition()
{
    PanelStore store(path(QStringLiteral("panels.json")));
    // fileChanged fires once for each upsert.
    QSignalSpy changed(&store, &PanelStore::fileChanged);
    SubPanel a = makePanel(QStringLiteral("A"));
    const SubPanel b = makePanel(QStringLiteral("B"));
    store.upsert(a, kRouter);
    store.upsert(b, kRouter);
    a.name = QStringLiteral("A2");
    a.sourceIndices = { 4 };
    // Upserting a known id replaces that panel in place.
    store.upsert(a, kRouter);
    QCOMPARE(store.panels(kRouter), QList<SubPanel>({ a, b }));
    const SubPanel c = makePanel(QStringLiteral("C"));
    store.upsert(c, kRouter);
    // A new id goes to the end.
    QCOMPARE(store.panels(kRouter).last(), c);
    QCOMPARE(changed.count(), 4);
}

void TestStores::panelRemovalAndActive()
{
    const QString file = path(QStringLiteral("panels.json"));
    PanelStore store(file);
    const SubPanel a = makePanel(QStringLiteral("A"));
    const SubPanel b = makePanel(QStringLiteral("B"));
    store.upsert(a, kRouter);
    store.upsert(b, kRouter);

    store.setActivePanelID(a.id, kRouter);
    // Removing another panel keeps the active one.
    store.remove(b.id, kRouter);
    QCOMPARE(store.activePanelID(kRouter), std::optional<QUuid>(a.id));
    store.remove(a.id, kRouter);
    // Removing the active panel clears the active entry.
    QVERIFY(!store.activePanelID(kRouter));
    // Both members stay as empty objects, with the keys sorted.
    QCOMPARE(readAll(file), QByteArray(R"({"active":{},"panels":{}})"));

    // Removing the last sub-panel leaves an active entry that names another id.
    const QUuid stray = QUuid::createUuid();
    store.upsert(a, kRouter);
    store.setActivePanelID(stray, kRouter);
    store.remove(a.id, kRouter);
    const QJsonObject root = readObject(file);
    QVERIFY(!root[QStringLiteral("panels")].toObject().contains(kKey));
    QCOMPARE(root[QStringLiteral("active")][kKey].toString(), Json::uuidText(stray));

    store.upsert(a, kRouter);
    store.removeAll(kRouter);
    QCOMPARE(readAll(file), QByteArray(R"({"active":{},"panels":{}})"));
    PanelStore reread(file);
    QVERIFY(reread.panels(kRouter).isEmpty());

    // The nil UUID is an id like any other: the file stays, sub-panels and all.
    store.upsert(a, kRouter);
    store.setActivePanelID(QUuid(), kRouter);
    PanelStore nilActive(file);
    QCOMPARE(nilActive.panels(kRouter), QList<SubPanel> { a });
    QCOMPARE(nilActive.activePanelID(kRouter), std::optional<QUuid>(QUuid()));
    // Nothing was moved aside, so the nil id read back without error.
    QVERIFY(!QFileInfo::exists(file + QStringLiteral(".corrupt")));
}

void TestStores::panelMove_data()
{
    QTest::addColumn<QList<int>>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("expected");

    // to is a position in the list before the move, so A placed before C gives BACD.
    QTest::newRow("first to 2") << QList<int> { 0 } << 2 << "BACD";
    QTest::newRow("last to 0") << QList<int> { 3 } << 0 << "DABC";
    QTest::newRow("first to end") << QList<int> { 0 } << 4 << "BCDA";
    // Moved panels keep their list order whatever the order of from, so A and C go to the end as
    // AC.
    QTest::newRow("two to end") << QList<int> { 2, 0 } << 4 << "BDAC";
    // Positions outside the list are ignored.
    QTest::newRow("out of range ignored") << QList<int> { 7, -1 } << 0 << "ABCD";
    // A target past the end places the panel at the end.
    QTest::newRow("target past end") << QList<int> { 1 } << 99 << "ACDB";
}

void TestStores::panelMove()
{
    QFETCH(QList<int>, from);
    QFETCH(int, to);
    QFETCH(QString, expected);
    const QString file = path(QStringLiteral("panels.json"));
    PanelStore store(file);
    for (const char *name : { "A", "B", "C", "D" })
        store.upsert(makePanel(QString::fromLatin1(name)), kRouter);
    store.move(from, to, kRouter);
    QString order;
    for (const SubPanel &panel : PanelStore::load(file)->panels.value(kKey))
        order += panel.name;
    QCOMPARE(order, expected);
}

void TestStores::panelWritesEvenWithoutChange()
{
    const QString file = path(QStringLiteral("panels.json"));
    PanelStore store(file);
    // Moving in a store with no panels changes nothing but still writes.
    store.move({ 0 }, 1, kRouter);
    QCOMPARE(readAll(file), QByteArray(R"({"active":{},"panels":{}})"));
    QFile::remove(file);
    // Clearing an active id that was never set also writes.
    store.setActivePanelID(std::nullopt, kRouter);
    QCOMPARE(readAll(file), QByteArray(R"({"active":{},"panels":{}})"));
}

QTEST_GUILESS_MAIN(TestStores)
#include "tst_stores.moc"
