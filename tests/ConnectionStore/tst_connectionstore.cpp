/*
 * Qt Test suite that runs ConnectionStore end to end against a temporary directory made fresh for
 * each test. It covers loading, rescuing and rewriting connections.json, per-router labels, salvos
 * and sub-panels keyed by router id, shared controllers, and the launch-time auto-connect task.
 * Each test builds a store from options(), which puts all four store files in that directory and
 * swaps in DriverBench, so every driver is a simulator whose connect delay is set by router name
 * and whose creation is counted. init() gives each test a new directory and bench, and cleanup()
 * delivers deferred deletions before the directory goes. Tests check what reached disk by reading
 * the files back with fileArray() or the stores' load functions.
 */
#include "Controllers/ConnectionStore.h"
#include "Drivers/SimulatorDriver.h"

#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Drivers for the tests: every router, whatever its vendor, is a simulator that comes online
// after the delay named for it (nobody ever dials the saved addresses).
struct DriverBench
{
    // The maker reads this hash only when it builds a driver, so a test sets its entries before
    // anything connects. For example, {"Slow": 400ms} gives Slow 400 ms and every other name the
    // 10 ms default.
    QHash<QString, std::chrono::milliseconds> delays; // by router name; default 10 ms
    // Counts drivers built, which the launch tests use to tell which routers were dialled.
    // Creating a controller alone builds none: controllerIsSharedAndCreatedDisconnected expects 0.
    int made = 0;

    // The maker captures the bench by pointer, so the bench must outlive every store using it.
    // m_bench is a member that init resets with = {}, which keeps its address the same.
    DriverMaker maker()
    {
        return [this](const RouterConnection &connection) -> RouterDriverPtr {
            ++made;
            SimulatorDriver::Timing timing;
            timing.connectDelay = delays.value(connection.name, 10ms);
            // Takes answer after 1 ms, which droppedControllerStaysSafeForItsHolder relies on when
            // it waits 10 ms past a take still in flight.
            timing.takeDelay = 1ms;
            return std::make_shared<SimulatorDriver>(connection, timing);
        };
    }
};

// Builds a record for the loopback address with the vendor's default port. The id is left as a
// default RouterConnection carries it, and tests treat records from separate calls as distinct
// routers by that id.
RouterConnection router(const QString &name, RouterVendor vendor = RouterVendor::blackmagicVideohub)
{
    RouterConnection c;
    c.name = name;
    c.vendor = vendor;
    c.host = QStringLiteral("127.0.0.1");
    c.port = vendor.defaultPort();
    return c;
}

// Reduces a list to its names in order, so one QCOMPARE checks both order and content.
QStringList names(const QList<RouterConnection> &list)
{
    QStringList out;
    for (const auto &c : list)
        out.append(c.name);
    return out;
}

// Everything written to standard output while `fn` runs.
QString captureStdout(const std::function<void()> &fn)
{
    // Output goes to a temporary file rather than a pipe, so a large write cannot block with
    // nobody reading it.
    QTemporaryFile sink;
    // If no temporary file can be opened, fn is not run and an empty string is returned.
    if (!sink.open())
        return {};
    // Flushes stdio's buffer first, so text printed before the capture is not written into the
    // sink.
    std::fflush(stdout);
    // Keeps a duplicate of the real stdout descriptor so it can be put back after fn.
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(sink.handle(), STDOUT_FILENO);
    fn();
    // This second flush pushes what fn printed through stdio into the sink before the descriptor
    // is restored. Without it, that text would reach the real stdout later instead.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Rewinds before reading, because the writes went through the shared descriptor and left its
    // offset at the end.
    sink.seek(0);
    // Decoded as UTF-8, since the expected rescue message contains a non-ASCII dash.
    return QString::fromUtf8(sink.readAll());
}

} // namespace

// QtTest runs the private slots in declaration order, each wrapped by init() and cleanup(). Each
// _data slot feeds rows to the slot of the same name without the suffix.
class tst_ConnectionStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstRunListsTheSamplesAndKeepsTheirIDs();
    void unreadableFileIsMovedAside_data();
    void unreadableFileIsMovedAside();
    void emptyListStaysEmpty();
    void recordsWithoutAnIDKeepTheIDTheyAreGiven();
    void fileKeepsOrderAndRoundTrips();
    void routerPastTheBoundIsRefused();
    void awkwardNamesSurviveEveryStore_data();
    void awkwardNamesSurviveEveryStore();
    void outsideVersionIsKeptBeforeASave_data();
    void outsideVersionIsKeptBeforeASave();

    void removingAdjustsTheSelection_data();
    void removingAdjustsTheSelection();
    void removingDeletesOnlyThatRoutersData();
    void ephemeralRouterIsNeverWritten();
    void updateReplacesRecordAndDropsController();
    void updateOfAnUnknownIDChangesNothing();
    void droppedControllerStaysSafeForItsHolder();
    void controllerIsSharedAndCreatedDisconnected();

    void launchWithOnlyTheSimulatorConnectsNothing();
    void launchSelectsTheFirstToComeOnline();
    void launchPrefersListOrderWithinOnePoll();
    void launchKeepsTheOperatorsSelection();
    void launchGivesUpAfterThePollLimit();
    void launchRunsOnceAndLeavesBusyControllersAlone();
    void launchIsCancelledByUpdateAndRemove();
    void removingAConnectingRouterReleasesItsController();

private:
    // Store options with all four files inside the test directory, drivers from m_bench and a 20
    // ms launch poll. Tests that need another interval or limit copy the result and change it
    // before building the store.
    ConnectionStore::Options options();
    // Resolves a name inside the current temporary directory, so it is only meaningful between
    // init and cleanup.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Replaces connections.json with the given bytes, creating its folder first, so a store built
    // afterwards loads exactly these bytes.
    void writeFile(const QByteArray &bytes);
    // Parses connections.json as an array. A missing file, bad JSON or a non-array all give an
    // empty array, so a size of 0 does not tell these cases apart.
    QJsonArray fileArray() const;

    // Held by pointer so cleanup can delete the directory and its files, and init can make a new
    // one.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared by every store a test builds, so made counts drivers across all of them.
    DriverBench m_bench;
};

// Runs before every test. launchIsCancelledByUpdateAndRemove also calls it itself, so each round
// of its loop starts on a new directory and bench.
void tst_ConnectionStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Resets the delays and the counter in place; makers handed out earlier still point at this
    // same object.
    m_bench = {};
}

void tst_ConnectionStore::cleanup()
{
    // Delivers pending deferred deletions so no object released during a test survives into the
    // next. The directory is removed only after that.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_dir.reset();
}

ConnectionStore::Options tst_ConnectionStore::options()
{
    ConnectionStore::Options o;
    // The first-run test writes nothing beforehand, yet expects connections.json in this
    // subfolder, so the store must create missing folders itself.
    o.connectionsPath = path(QStringLiteral("Quorvel/connections.json"));
    o.labelsPath = path(QStringLiteral("Quorvel/labels.json"));
    o.salvosPath = path(QStringLiteral("Quorvel/salvos.json"));
    o.panelsPath = path(QStringLiteral("Quorvel/panels.json"));
    o.driverMaker = m_bench.maker();
    o.usage = RouterController::UsageHooks {}; // no usage events leave a test
    // A short poll keeps the launch tests fast. launchWithOnlyTheSimulatorConnectsNothing waits
    // exactly one such interval.
    o.launchPollInterval = 20ms;
    return o;
}

void tst_ConnectionStore::writeFile(const QByteArray &bytes)
{
    // mkpath also succeeds when the folder exists, so writeFile can run more than once.
    QDir().mkpath(path(QStringLiteral("Quorvel")));
    QFile file(path(QStringLiteral("Quorvel/connections.json")));
    // On failure QVERIFY returns from writeFile, not from its caller. QtTest has already recorded
    // the test as failed, but the caller goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile closes when it leaves scope, which flushes the bytes before any store reads them.
    file.write(bytes);
}

QJsonArray tst_ConnectionStore::fileArray() const
{
    QFile file(path(QStringLiteral("Quorvel/connections.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // fromJson yields a null document on bad input, and array() of that is empty.
    return QJsonDocument::fromJson(file.readAll()).array();
}

// With no connections.json, a store lists three samples, selects the first and writes them to
// disk, so their ids and the data keyed by them survive a restart.
void tst_ConnectionStore::firstRunListsTheSamplesAndKeepsTheirIDs()
{
    QList<RouterConnection> first;
    {
        // The inner scope destroys this store before the second one reads the same files.
        ConnectionStore store(options());
        first = store.connections();
        QCOMPARE(names(first), (QStringList { "Demo Router", "Studio Videohub", "Ultrix Main" }));
        QCOMPARE(first[0].vendor, RouterVendor::simulator);
        QCOMPARE(first[1].vendor, RouterVendor::blackmagicVideohub);
        QCOMPARE(first[1].host, QStringLiteral("192.168.1.50"));
        QCOMPARE(first[1].port, 9990);
        QCOMPARE(first[2].vendor, RouterVendor::rossUltrix);
        QCOMPARE(first[2].host, QStringLiteral("192.168.1.60"));
        QCOMPARE(first[2].port, 2000);
        // After a first load, the first router in the list is selected.
        QCOMPARE(store.selectedConnectionID(), std::optional(first[0].id));
        QCOMPARE(store.selectedConnection()->name, QStringLiteral("Demo Router"));
        // Distinct ids matter because labels, salvos and panels are all keyed by them.
        QVERIFY(first[0].id != first[1].id && first[1].id != first[2].id);
        // The samples used to stay unsaved, so every launch gave them new ids and their
        // labels, salvos and sub-panels were lost.
        QCOMPARE(fileArray().size(), 3);
        // A label for the second sample, keyed by its id, to be checked after the reload.
        store.labels().set(QStringLiteral("Camera 1"), PortKind::source, 0, first[1].id);
    }
    ConnectionStore again(options());
    // Whole records compare equal, ids included, which shows the samples were read back rather
    // than made again.
    QCOMPARE(again.connections(), first);
    // Source labels are keyed by the port index as text, here "0".
    QCOMPARE(again.labels().labels(first[1].id).sources.value("0"), QStringLiteral("Camera 1"));
}

// Each row is a connections.json the store must refuse whole: a syntax error, a wrong shape, a
// wrongly typed field, or a file past the count or size bound. The count row holds maxRouters
// copies of "{}," plus a final "{}", which is maxRouters + 1 records, one more than the bound.
void tst_ConnectionStore::unreadableFileIsMovedAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("invalid JSON") << QByteArray("[{\"name\": ");
    QTest::newRow("an object, not a list") << QByteArray("{\"name\":\"A\"}");
    QTest::newRow("a list of numbers") << QByteArray("[5]");
    QTest::newRow("port as text") << QByteArray("[{\"name\":\"A\",\"port\":\"9990\"}]");
    QTest::newRow("unparsable id") << QByteArray("[{\"id\":\"not-a-uuid\"}]");
    // The explicit length keeps the bytes after the leading NUL, where the char-pointer
    // constructor alone would stop at once.
    QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe garbage", 12);
    // 47 MB of routers took the app past 4 GB with no window after 25 s.
    QTest::newRow("more routers than are read")
        << "[" + QByteArray("{},").repeated(ConnectionStore::maxRouters) + "{}]";
    // maxFileSize spaces before a valid "[]", so the JSON is fine but the file is two bytes over
    // the bound.
    QTest::newRow("larger than the file may hold")
        << QByteArray(ConnectionStore::maxFileSize, ' ') + "[]";
}

// A refused file is moved to a numbered .corrupt copy and reported on stdout. The store then
// starts empty and saves a fresh file.
void tst_ConnectionStore::unreadableFileIsMovedAside()
{
    QFETCH(QByteArray, content);
    writeFile(content);
    // An older aside copy is kept: it may hold what the operator needs.
    QFile old(path(QStringLiteral("Quorvel/connections.json.corrupt")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("older");
    old.close();

    // Built inside the capture so its one-line stdout report of the rescue can be checked.
    std::unique_ptr<ConnectionStore> store;
    const QString out
        = captureStdout([&] { store = std::make_unique<ConnectionStore>(options()); });
    QVERIFY(store->connections().isEmpty());
    QVERIFY(!store->selectedConnectionID().has_value());
    QVERIFY(!store->selectedConnection().has_value());
    // Expects the copy under the -1 suffix, while the plain .corrupt file made above stays as it
    // was.
    const QString prefix = QStringLiteral(
        "ConnectionStore: unreadable connections.json moved to connections.json.corrupt-1 — ");
    QVERIFY2(out.startsWith(prefix), qPrintable(out));
    // Exactly one newline, at the end, so the report is a single line.
    QVERIFY2(out.endsWith(QLatin1Char('\n')) && out.count(QLatin1Char('\n')) == 1, qPrintable(out));
    QVERIFY(out.size() > prefix.size() + 1); // names the error too
    // The original is moved, not copied, so the next save starts from no file.
    QVERIFY(!QFile::exists(path(QStringLiteral("Quorvel/connections.json"))));
    QFile aside(path(QStringLiteral("Quorvel/connections.json.corrupt-1")));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), content);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("older"));
    // rescues() lists the copies made at load: one here, with the path the file was moved to.
    QCOMPARE(store->rescues().size(), 1);
    QCOMPARE(store->rescues().first().copyPath, aside.fileName());

    // The next save writes a fresh file.
    store->add(router(QStringLiteral("New")));
    QCOMPARE(fileArray().size(), 1);
}

// The 1001st router was added but never written, and from then on every save failed: a
// rename of any other router was lost too.
void tst_ConnectionStore::routerPastTheBoundIsRefused()
{
    // Exactly maxRouters records, maxRouters - 1 simulators plus one empty object, so the store is
    // full but still readable.
    writeFile("["
              + QByteArray("{\"vendor\":\"simulator\"},").repeated(ConnectionStore::maxRouters - 1)
              + "{}]");
    ConnectionStore store(options());
    // A list at the bound is accepted at load.
    QCOMPARE(store.connections().size(), ConnectionStore::maxRouters);
    // StoreOutcome tests true when a failure is present; here the failure's reason names the
    // limit.
    const StoreOutcome refused = store.add(router(QStringLiteral("One more")));
    QVERIFY(refused && refused->reason.contains(QLatin1String("at most 1000 routers")));
    QCOMPARE(store.connections().size(), ConnectionStore::maxRouters);
    RouterConnection renamed = store.connections().at(5);
    renamed.name = QStringLiteral("Renamed");
    // An empty StoreOutcome means success, so a full store still saves edits to routers it already
    // holds.
    QCOMPARE(store.update(renamed), StoreOutcome());
    QCOMPARE(fileArray().size(), ConnectionStore::maxRouters);
    QCOMPARE(fileArray().at(5).toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("Renamed"));
    // Nor does a record the file could not hold: it is undone.
    // Its live controller stays too: it used to be dropped, and the router reconnected.
    RouterConnection huge = renamed;
    // A name of maxFileSize characters alone makes the written list larger than the file may be.
    huge.name = QString(ConnectionStore::maxFileSize, u'x');
    const ConnectionStore::ControllerPtr controller = store.controller(renamed);
    QSignalSpy dropped(&store, &ConnectionStore::controllerDropped);
    // value_or turns a success into a default StoreFailure, so .kind can be read in either case.
    QCOMPARE(store.update(huge).value_or(StoreFailure()).kind, StoreFailure::Kind::refused);
    QCOMPARE(store.connections().at(5).name, QStringLiteral("Renamed"));
    // The refused update leaves the same controller object handed out for this router.
    QCOMPARE(store.controller(renamed), controller);
    QCOMPARE(dropped.count(), 0);
    // Ephemeral routers are never written, so they do not count.
    QCOMPARE(store.add(router(QStringLiteral("Passing")), false), StoreOutcome());
}

// A name a spreadsheet hands over with U+FEFF in front lost it at the next launch, in every
// store; connections.json kept it one run longer.
void tst_ConnectionStore::awkwardNamesSurviveEveryStore_data()
{
    // Names that a JSON writer or reader might alter: byte-order marks at either end, unpaired
    // surrogates, a line separator, control characters, and a long mix of these.
    QTest::addColumn<QString>("name");
    QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFFCam");
    QTest::newRow("trailing U+FEFF") << QStringLiteral("Cam\uFEFF");
    // A low surrogate first and a high one last, so neither forms a pair.
    QTest::newRow("lone surrogates") << QChar(0xDC00) + QStringLiteral("a") + QChar(0xD800);
    QTest::newRow("line separator") << QStringLiteral("a\u2028b");
    QTest::newRow("control characters") << QStringLiteral("a\u0001\u001F\u007F\t\nb");
    // Repeats a piece 1 << 17 = 131072 times. The piece mixes a byte-order mark, two- and
    // three-byte characters, one outside the BMP, and a backslash and a quote that JSON must
    // escape.
    QTest::newRow("1 MB") << QStringLiteral("\uFEFF\u00E9\u6F22\U0001F3AC\\\"").repeated(1 << 17);
}

// The name is written into all four stores, then read and saved again on three launches, so a loss
// in any read and write cycle shows up.
void tst_ConnectionStore::awkwardNamesSurviveEveryStore()
{
    QFETCH(QString, name);
    // Starts from an empty list so no samples are added.
    writeFile("[]");
    const RouterConnection r = router(name);
    {
        ConnectionStore store(options());
        store.add(r);
        store.labels().set(name, PortKind::source, 0, r.id);
        store.salvoStore().add(Salvo { QUuid::createUuid(), name, {}, {}, {} }, r.id);
        store.panelStore().upsert(SubPanel { QUuid::createUuid(), name, {}, {} }, r.id);
    }
    // Each round also saves every store. The update passes the first record unchanged just to
    // force connections.json to be written again, and each save returns an empty outcome on
    // success, hence the negations.
    for (int launch = 0; launch < 3; ++launch) {
        ConnectionStore store(options());
        // value(0) gives an empty record if the list came back empty, so the check fails rather
        // than reading out of range.
        QVERIFY(store.connections().value(0).name == name);
        QVERIFY(store.labels().labels(r.id).sources.value(QStringLiteral("0")) == name);
        QVERIFY(store.salvoStore().salvos(r.id).value(0).name == name);
        QVERIFY(store.panelStore().panels(r.id).value(0).name == name);
        // Each writes back what it read.
        QVERIFY(!store.update(store.connections().first()) && !store.labels().save()
                && !store.salvoStore().save() && !store.panelStore().save());
    }
}

// In the changed and made rows, a store file gets new contents from outside. The in-place rows
// (empty outside) change a file's bytes but put back its size and times.
void tst_ConnectionStore::outsideVersionIsKeptBeforeASave_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("outside"); // empty: the file rewritten in place, times kept
    QTest::newRow("connections, changed") << "connections.json" << QByteArray("[ ]");
    QTest::newRow("labels, made") << "labels.json" << QByteArray("{ }");
    QTest::newRow("salvos, made") << "salvos.json" << QByteArray("{ }");
    QTest::newRow("panels, made") << "panels.json" << QByteArray(R"({"active":{},"panels":{} })");
    // addRow formats each row name from the file name.
    for (const char *file : { "connections.json", "labels.json", "salvos.json", "panels.json" })
        QTest::addRow("%s, in place", file) << file << QByteArray();
}

// A restore or a sync tool's version of a store file was overwritten by the next change; so
// was one written in place with its size and times kept ("cp -p", "touch -r").
void tst_ConnectionStore::outsideVersionIsKeptBeforeASave()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, outside);
    writeFile("[]");
    ConnectionStore store(options());
    const RouterConnection a = router(QStringLiteral("A"));
    store.add(a);
    // Collects each outsideVersionKept report, holding the file name and where the outside copy
    // went.
    QList<StoreFile::Kept> kept;
    connect(&store, &ConnectionStore::outsideVersionKept, this,
            [&kept](const StoreFile::Kept &version) { kept.append(version); });
    const QString target = path(QStringLiteral("Quorvel/") + file);
    const auto contents = [](const QString &at) {
        QFile read(at);
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    };
    // An in-place row first saves the other three stores so every file exists, then records the
    // file's stat to copy its size and times.
    const bool inPlace = outside.isEmpty();
    struct stat before = {};
    if (inPlace) {
        // Makes sure the labels, salvos and panels files exist, so stat can read them.
        QVERIFY(!store.labels().save() && !store.salvoStore().save() && !store.panelStore().save());
        QVERIFY(::stat(QFile::encodeName(target).constData(), &before) == 0);
        // Content of the same size: as many spaces as the file holds, so a 2-byte file becomes two
        // spaces.
        outside = QByteArray(before.st_size, ' ');
    }
    QFile replaced(target);
    // ReadWrite opens without truncating, so an in-place row overwrites the bytes where they
    // stand.
    QVERIFY(replaced.open(inPlace ? QIODevice::ReadWrite : QIODevice::WriteOnly)
            && replaced.write(outside) == outside.size());
    replaced.close();
    // The access and modification times from before. For the other rows, before stays zeroed and
    // this array is not used.
    const timespec times[2] = { before.st_atim, before.st_mtim };
    // utimensat puts back the old times, so only the contents differ from what the store last
    // wrote.
    if (inPlace)
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0) == 0);
    store.remove(a); // writes all four files
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().fileName, file);
    // The outside version is copied beside the file with an .outside suffix before the store
    // writes over it.
    QCOMPARE(kept.first().copyPath, target + QStringLiteral(".outside"));
    QCOMPARE(contents(kept.first().copyPath), outside);
    // The store's save still replaces the file afterwards.
    QVERIFY(contents(target) != outside);
    // The store's own version is not taken for an outside one.
    store.add(a);
    QCOMPARE(kept.size(), 1);
}

// An empty array is a valid list: no samples, no selection, and no rescue copy.
void tst_ConnectionStore::emptyListStaysEmpty()
{
    writeFile("[]");
    ConnectionStore store(options());
    QVERIFY(store.connections().isEmpty());
    QVERIFY(!store.selectedConnectionID().has_value());
    QCOMPARE(fileArray().size(), 0);
    QVERIFY(!QFile::exists(path(QStringLiteral("Quorvel/connections.json.corrupt"))));
}

// Records with no id or a null id get ids at the first load, and those ids must stay the same at
// the next load.
void tst_ConnectionStore::recordsWithoutAnIDKeepTheIDTheyAreGiven()
{
    // A record without an id used to get a new random id at every launch.
    const QUuid known = QUuid::createUuid();
    // The first record has no port, and the test expects 6107 for its vendor. The known id is
    // spelt with Json::uuidText, the same form the store writes.
    writeFile(QStringLiteral("[{\"name\":\"Hand written\",\"vendor\":\"lightware\"},"
                             "{\"id\":null,\"name\":\"Null id\"},"
                             "{\"id\":\"%1\",\"name\":\"Known\"}]")
                  .arg(Json::uuidText(known))
                  .toUtf8());
    QList<RouterConnection> first;
    {
        ConnectionStore store(options());
        first = store.connections();
        QCOMPARE(names(first), (QStringList { "Hand written", "Null id", "Known" }));
        QCOMPARE(first[0].port, 6107);
        QCOMPARE(first[2].id, known);
    }
    ConnectionStore again(options());
    // Equal records, ids included, show the ids given at the first load were saved.
    QCOMPARE(again.connections(), first);
}

void tst_ConnectionStore::fileKeepsOrderAndRoundTrips()
{
    writeFile("[]");
    RouterConnection a = router(QStringLiteral("A"));
    // Fields beyond name and address, so the round trip covers them too.
    a.accentHue = 0.25;
    RouterConnection b = router(QStringLiteral("B"), RouterVendor::evertzQuartz);
    b.bonjourName = QStringLiteral("Hub");
    b.bonjourType = QStringLiteral("_videohub._tcp");
    {
        ConnectionStore store(options());
        QSignalSpy changed(&store, &ConnectionStore::connectionsChanged);
        QSignalSpy selected(&store, &ConnectionStore::selectedConnectionIDChanged);
        store.add(a);
        store.add(b);
        // Each add sends both signals once: the list changed and the new router became selected.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(selected.size(), 2);
        QCOMPARE(store.selectedConnectionID(), std::optional(b.id));
        // Selecting the router already selected notifies nobody.
        store.setSelectedConnectionID(b.id);
        QCOMPARE(selected.size(), 2);
    }
    QFile file(path(QStringLiteral("Quorvel/connections.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(!bytes.contains('\n') && !bytes.contains(": "), bytes.constData()); // compact
    // Ids are written in Json::uuidText form.
    QVERIFY(bytes.contains(Json::uuidText(a.id).toUtf8()));
    ConnectionStore again(options());
    // Both records come back equal and in the order they were added.
    QCOMPARE(again.connections(), (QList<RouterConnection> { a, b }));
    // Selection is not stored: a launch starts on the first router.
    QCOMPARE(again.selectedConnectionID(), std::optional(a.id));
}

// Each row gives the index selected, the index removed, the index expected to be selected
// afterwards, and the list size. For example, the third row selects R2 of three, removes R0 and
// keeps R2.
void tst_ConnectionStore::removingAdjustsTheSelection_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("expected"); // -1: none
    QTest::addColumn<int>("count");
    QTest::newRow("selected first: the next becomes first") << 0 << 0 << 1 << 3;
    QTest::newRow("selected middle: the first is selected") << 1 << 1 << 0 << 3;
    QTest::newRow("another router: selection kept") << 2 << 0 << 2 << 3;
    // Removing the only router leaves nothing to select.
    QTest::newRow("the last router: nothing selected") << 0 << 0 << -1 << 1;
}

void tst_ConnectionStore::removingAdjustsTheSelection()
{
    QFETCH(int, selected);
    QFETCH(int, removed);
    QFETCH(int, expected);
    QFETCH(int, count);
    writeFile("[]");
    ConnectionStore store(options());
    QList<RouterConnection> list;
    for (int i = 0; i < count; ++i) {
        list.append(router(QStringLiteral("R%1").arg(i)));
        store.add(list.last());
    }
    store.setSelectedConnectionID(list[selected].id);
    store.remove(list[removed]);
    QCOMPARE(store.connections().size(), count - 1);
    // -1 stands for no selection.
    const std::optional<QUuid> want
        = expected < 0 ? std::nullopt : std::optional(list[expected].id);
    QCOMPARE(store.selectedConnectionID(), want);
    // The removal is saved at once.
    QCOMPARE(fileArray().size(), count - 1);
}

// Two routers get the same label, salvo, sub-panel and active panel. Removing one must clear its
// entries in memory and on disk and leave the other's untouched.
void tst_ConnectionStore::removingDeletesOnlyThatRoutersData()
{
    writeFile("[]");
    ConnectionStore store(options());
    const RouterConnection a = router(QStringLiteral("A"));
    const RouterConnection b = router(QStringLiteral("B"));
    store.add(a);
    store.add(b);
    for (const auto &c : { a, b }) {
        store.labels().set(QStringLiteral("Cam"), PortKind::source, 1, c.id);
        Salvo salvo;
        salvo.name = QStringLiteral("Show");
        salvo.routes = { Route { 0, 1, 2 } };
        store.salvoStore().add(salvo, c.id);
        SubPanel panel;
        panel.name = QStringLiteral("Desk");
        panel.sourceIndices = { 1 };
        store.panelStore().upsert(panel, c.id);
        store.panelStore().setActivePanelID(panel.id, c.id);
    }
    // This remove writes labels, salvos and panels too; below they are reloaded from disk and
    // searched by id text.
    store.remove(a);
    QVERIFY(store.labels().labels(a.id).isEmpty());
    QVERIFY(store.salvoStore().salvos(a.id).isEmpty());
    QVERIFY(store.panelStore().panels(a.id).isEmpty());
    QVERIFY(!store.panelStore().activePanelID(a.id).has_value());
    QCOMPARE(store.labels().labels(b.id).sources.size(), 1);
    QCOMPARE(store.salvoStore().salvos(b.id).size(), 1);
    QCOMPARE(store.panelStore().panels(b.id).size(), 1);
    QVERIFY(store.panelStore().activePanelID(b.id).has_value());

    // The removal reached every file.
    QVERIFY(!LabelStore::load(path("Quorvel/labels.json"))->contains(Json::uuidText(a.id)));
    QVERIFY(!SalvoStore::load(path("Quorvel/salvos.json"))->contains(Json::uuidText(a.id)));
    const auto panels = PanelStore::load(path("Quorvel/panels.json"));
    QVERIFY(!panels->panels.contains(Json::uuidText(a.id)));
    QVERIFY(!panels->active.contains(Json::uuidText(a.id)));
    QVERIFY(panels->active.contains(Json::uuidText(b.id)));
}

// add with false keeps a router in the list with a controller, but no save writes it, not even
// saves caused by other routers.
void tst_ConnectionStore::ephemeralRouterIsNeverWritten()
{
    writeFile("[]");
    ConnectionStore store(options());
    RouterConnection temp = router(QStringLiteral("Temp"));
    store.add(temp, false);
    QCOMPARE(store.connections().size(), 1);
    // An ephemeral router is still selected when it is added.
    QCOMPARE(store.selectedConnectionID(), std::optional(temp.id));
    QCOMPARE(store.controller(temp)->connection().name, QStringLiteral("Temp"));
    QCOMPARE(fileArray().size(), 0);

    store.add(router(QStringLiteral("Saved")));
    temp.name = QStringLiteral("Temp renamed");
    // Updating the ephemeral router changes it in memory only.
    store.update(temp);
    // It keeps its place ahead of the router added after it.
    QCOMPARE(names(store.connections()), (QStringList { "Temp renamed", "Saved" }));
    const QJsonArray written = fileArray();
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].toObject().value("name").toString(), QStringLiteral("Saved"));

    ConnectionStore again(options());
    // A fresh store sees only the saved router.
    QCOMPARE(names(again.connections()), QStringList { "Saved" });
}

void tst_ConnectionStore::updateReplacesRecordAndDropsController()
{
    writeFile("[]");
    ConnectionStore store(options());
    RouterConnection a = router(QStringLiteral("A"));
    store.add(a);
    const auto before = store.controller(a);
    before->connect();
    // Waits for the simulator to connect after its 10 ms default delay.
    QTRY_COMPARE(before->status().kind(), ConnectionStatus::connected);

    RouterConnection edited = a;
    edited.name = QStringLiteral("A edited");
    edited.port = 9991;
    QSignalSpy changed(&store, &ConnectionStore::connectionsChanged);
    // Views rebuild when they hear of the change: they must already get the new controller.
    // (They used to be handed the old one, which was dropped right after.)
    ConnectionStore::ControllerPtr seenByObserver;
    // This handler runs while update emits connectionsChanged and must already get the new
    // controller.
    connect(&store, &ConnectionStore::connectionsChanged, this,
            [&] { seenByObserver = store.controller(edited); });
    store.update(edited);
    QCOMPARE(changed.size(), 1);
    QVERIFY(seenByObserver && seenByObserver != before);
    QCOMPARE(store.connections().first(), edited);
    // The update disconnects the controller it replaces.
    QCOMPARE(before->status().kind(), ConnectionStatus::disconnected);

    const auto after = store.controller(edited);
    QCOMPARE(after, seenByObserver);
    // The new controller starts disconnected and holds the edited record.
    QCOMPARE(after->status().kind(), ConnectionStatus::disconnected);
    QCOMPARE(after->connection(), edited);
    // controller() looks up by id, so the old record a and the edited one share a controller.
    QCOMPARE(store.controller(a), after); // looked up by id only
    QCOMPARE(fileArray()[0].toObject().value("port").toInt(), 9991);

    // An update that changes nothing still rebuilds the controller.
    store.update(edited);
    QVERIFY(store.controller(edited) != after);
}

// An update with an id not in the list sends nothing and writes nothing. The file is deleted first
// so that any write would show.
void tst_ConnectionStore::updateOfAnUnknownIDChangesNothing()
{
    writeFile("[]");
    ConnectionStore store(options());
    store.add(router(QStringLiteral("A")));
    QFile::remove(path(QStringLiteral("Quorvel/connections.json")));
    QSignalSpy changed(&store, &ConnectionStore::connectionsChanged);
    store.update(router(QStringLiteral("Stranger")));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(names(store.connections()), QStringList { "A" });
    QVERIFY(!QFile::exists(path(QStringLiteral("Quorvel/connections.json")))); // nothing written
}

// Removing a router drops the store's hold on its controller, but a view's shared_ptr keeps it
// alive, disconnected, until released.
void tst_ConnectionStore::droppedControllerStaysSafeForItsHolder()
{
    writeFile("[]");
    ConnectionStore store(options());
    const RouterConnection a = router(QStringLiteral("A"));
    store.add(a);
    std::shared_ptr<RouterController> held = store.controller(a);
    // QPointer clears when the object is deleted, which shows when the controller goes.
    QPointer<RouterController> watch = held.get();
    held->connect();
    QTRY_COMPARE(held->status().kind(), ConnectionStatus::connected);
    held->take(1, 2); // a take still in flight when the router goes

    store.remove(a);
    QVERIFY(TestSupport::uiTimerPassed(10ms)); // past the take's 1 ms answer and what it posted
    QVERIFY(watch); // still alive for the view holding it
    QCOMPARE(held->status().kind(), ConnectionStatus::disconnected);
    QCOMPARE(held->connection().name, QStringLiteral("A"));

    held.reset();
    // QTRY_VERIFY retries while processing events, in case the release happens through the event
    // loop.
    QTRY_VERIFY(!watch); // released once its last holder lets go
}

// controller() returns one shared instance per router and builds no driver until something
// connects it.
void tst_ConnectionStore::controllerIsSharedAndCreatedDisconnected()
{
    writeFile("[]");
    ConnectionStore store(options());
    const RouterConnection a = router(QStringLiteral("A"));
    store.add(a);
    const auto first = store.controller(a);
    QCOMPARE(store.controller(a), first);
    QCOMPARE(first->status().kind(), ConnectionStatus::disconnected);
    QCOMPARE(m_bench.made, 0); // creating a controller connects nothing
}

// Auto-connect skips simulator routers. With only a simulator there is nothing to dial, so no
// timer task starts.
void tst_ConnectionStore::launchWithOnlyTheSimulatorConnectsNothing()
{
    writeFile("[]");
    ConnectionStore store(options());
    const RouterConnection sim = router(QStringLiteral("Sim"), RouterVendor::simulator);
    store.add(sim);
    QSignalSpy selected(&store, &ConnectionStore::selectedConnectionIDChanged);
    store.autoConnectOnLaunch();
    QVERIFY(TestSupport::uiTimerPassed(options().launchPollInterval)); // past a first poll
    QCOMPARE(m_bench.made, 0);
    QCOMPARE(store.controller(sim)->status().kind(), ConnectionStatus::disconnected);
    QCOMPARE(selected.size(), 0);
    QVERIFY(store.findChildren<QTimer *>().isEmpty()); // no auto-select task
}

// Launch dials every router that is not a simulator and selects the first one a poll finds
// connected: Quick at 30 ms before Slow at 400 ms.
void tst_ConnectionStore::launchSelectsTheFirstToComeOnline()
{
    writeFile("[]");
    m_bench.delays = { { "Slow", 400ms }, { "Quick", 30ms } };
    ConnectionStore store(options());
    const RouterConnection sim = router(QStringLiteral("Sim"), RouterVendor::simulator);
    const RouterConnection slow = router(QStringLiteral("Slow"));
    const RouterConnection quick = router(QStringLiteral("Quick"), RouterVendor::lightware);
    store.add(sim);
    store.add(slow);
    store.add(quick);
    // A selection made before the launch call can be replaced by the first router to come online.
    store.setSelectedConnectionID(sim.id);
    store.autoConnectOnLaunch();
    QCOMPARE(m_bench.made, 2); // the simulator is not connected at launch
    QCOMPARE(store.controller(sim)->status().kind(), ConnectionStatus::disconnected);
    QTRY_COMPARE(store.selectedConnectionID(), std::optional(quick.id));
    // Slow connects too, but it arrives later and does not take the selection, as the final check
    // confirms.
    QTRY_COMPARE(store.controller(slow)->status().kind(), ConnectionStatus::connected);
    QTRY_VERIFY(store.findChildren<QTimer *>().isEmpty()); // the task ended
    QCOMPARE(store.selectedConnectionID(), std::optional(quick.id));
}

// With a 200 ms poll, both routers connect (at 40 and 5 ms) before the first poll, which then
// picks the earlier one in the list.
void tst_ConnectionStore::launchPrefersListOrderWithinOnePoll()
{
    writeFile("[]");
    m_bench.delays = { { "First", 40ms }, { "Second", 5ms } };
    auto o = options();
    o.launchPollInterval = 200ms; // both are online before the first poll
    ConnectionStore store(o);
    const RouterConnection first = router(QStringLiteral("First"));
    const RouterConnection second = router(QStringLiteral("Second"));
    store.add(first);
    store.add(second);
    store.autoConnectOnLaunch();
    QTRY_VERIFY(store.controller(first)->status().isConnected()
                && store.controller(second)->status().isConnected());
    // Second is selected here only because it was added last, and the poll has not run yet.
    QCOMPARE(store.selectedConnectionID(), std::optional(second.id)); // not yet polled
    QTRY_COMPARE(store.selectedConnectionID(), std::optional(first.id));
}

// Launch would have left A selected, but the operator picks Sim while A is still connecting (150
// ms), and the task must not override that.
void tst_ConnectionStore::launchKeepsTheOperatorsSelection()
{
    writeFile("[]");
    m_bench.delays = { { "A", 150ms } };
    ConnectionStore store(options());
    const RouterConnection sim = router(QStringLiteral("Sim"), RouterVendor::simulator);
    const RouterConnection a = router(QStringLiteral("A"));
    store.add(sim);
    store.add(a);
    store.setSelectedConnectionID(a.id);
    store.autoConnectOnLaunch();
    store.setSelectedConnectionID(sim.id); // the operator picks a router first
    QTRY_VERIFY(store.controller(a)->status().isConnected());
    QTRY_VERIFY(store.findChildren<QTimer *>().isEmpty()); // the task ended
    QCOMPARE(store.selectedConnectionID(), std::optional(sim.id));
}

// Never takes an hour, so no poll finds it online. With a 5 ms interval and a limit of 5, the task
// stops after about 25 ms and the selection is unchanged.
void tst_ConnectionStore::launchGivesUpAfterThePollLimit()
{
    writeFile("[]");
    m_bench.delays = { { "Never", 1h } };
    auto o = options();
    o.launchPollInterval = 5ms;
    o.launchPollLimit = 5;
    ConnectionStore store(o);
    const RouterConnection sim = router(QStringLiteral("Sim"), RouterVendor::simulator);
    const RouterConnection never = router(QStringLiteral("Never"));
    store.add(sim);
    store.add(never);
    store.setSelectedConnectionID(sim.id);
    store.autoConnectOnLaunch();
    // Right after the call the router is connecting, not connected.
    QCOMPARE(store.controller(never)->status().kind(), ConnectionStatus::connecting);
    QTRY_VERIFY(store.findChildren<QTimer *>().isEmpty()); // the task ended
    QCOMPARE(store.selectedConnectionID(), std::optional(sim.id));
}

// A controller already connecting is left alone, and launch dials nothing the second time, not
// even after the idle router disconnects.
void tst_ConnectionStore::launchRunsOnceAndLeavesBusyControllersAlone()
{
    writeFile("[]");
    m_bench.delays = { { "Busy", 1h } };
    ConnectionStore store(options());
    const RouterConnection busy = router(QStringLiteral("Busy"));
    const RouterConnection idle = router(QStringLiteral("Idle"));
    store.add(busy);
    store.add(idle);
    const auto busyController = store.controller(busy);
    busyController->connect();
    store.setSelectedConnectionID(busy.id);
    // The busy router's own connect built the only driver so far.
    QCOMPARE(m_bench.made, 1);
    store.autoConnectOnLaunch();
    QCOMPARE(m_bench.made, 2); // only the idle router was connected
    // A second call builds no new drivers.
    store.autoConnectOnLaunch();
    QCOMPARE(m_bench.made, 2);
    // Idle comes online after 10 ms and is selected, since Busy never connects.
    QTRY_COMPARE(store.selectedConnectionID(), std::optional(idle.id));

    // Even after the idle router drops, a later call builds nothing: launch dials only on its
    // first call for a store.
    store.controller(idle)->disconnect();
    store.autoConnectOnLaunch();
    QCOMPARE(m_bench.made, 2);
}

// In both rounds, updating or removing one router during launch ends the task without changing the
// selection, even though B still connects.
void tst_ConnectionStore::launchIsCancelledByUpdateAndRemove()
{
    for (bool viaRemove : { false, true }) {
        // A fresh directory and bench for each round, since the framework runs init only once per
        // test slot.
        init();
        writeFile("[]");
        m_bench.delays = { { "A", 60ms }, { "B", 60ms } };
        ConnectionStore store(options());
        const RouterConnection sim = router(QStringLiteral("Sim"), RouterVendor::simulator);
        const RouterConnection a = router(QStringLiteral("A"));
        const RouterConnection b = router(QStringLiteral("B"));
        store.add(sim);
        store.add(a);
        store.add(b);
        store.setSelectedConnectionID(sim.id);
        store.autoConnectOnLaunch();
        if (viaRemove)
            store.remove(a);
        else
            store.update(a);
        QTRY_VERIFY(store.controller(b)->status().isConnected());
        QTRY_VERIFY(store.findChildren<QTimer *>().isEmpty()); // the task ended
        // Sim stays selected after B connects.
        QCOMPARE(store.selectedConnectionID(), std::optional(sim.id));
    }
}

// Removing a router while it is connecting releases its controller, leaves nothing selected, and
// ends the launch task.
void tst_ConnectionStore::removingAConnectingRouterReleasesItsController()
{
    writeFile("[]");
    m_bench.delays = { { "Gone", 1h } };
    ConnectionStore store(options());
    const RouterConnection gone = router(QStringLiteral("Gone"));
    store.add(gone);
    store.autoConnectOnLaunch();
    // Only a QPointer is kept; the returned shared_ptr is gone at the end of this statement,
    // leaving the store's reference as the only one.
    const QPointer<RouterController> watch = store.controller(gone).get();
    QCOMPARE(watch->status().kind(), ConnectionStatus::connecting);
    store.remove(gone);
    QTRY_VERIFY(!watch);
    // The only router is gone, so nothing is selected.
    QVERIFY(!store.selectedConnectionID().has_value());
    QTRY_VERIFY(store.findChildren<QTimer *>().isEmpty());
}

// Runs the tests with a QCoreApplication and no GUI. The moc include supplies the meta-object for
// the class declared in this .cpp.
QTEST_GUILESS_MAIN(tst_ConnectionStore)
#include "tst_connectionstore.moc"
