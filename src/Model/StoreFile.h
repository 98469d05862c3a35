#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// Why a change a store was asked to make was not saved.
struct StoreFailure
{
    enum class Kind {
        notWritten, // the change stands for this session; the file couldn't be written
        refused, // the change was not made: the file could not hold it
    };
    Kind kind = Kind::notWritten;
    QString reason; // the system's description, or why the change was refused
    QString file; // the file's name, "salvos.json"

    bool operator==(const StoreFailure &) const = default;

    // What the operator is told where the edit was made: `done` says what stands for this
    // session ("Salvo “A” was captured"), `notDone` what was not made ("Salvo “A” wasn't
    // captured"). "<done>, but the salvos file couldn't be written, so the change is lost when
    // Quorvel quits. <Reason>." or "<notDone>. <Reason>."
    QString message(const QString &done, const QString &notDone) const;
};

// The outcome of a store change: none when it was saved. `firstFailure` keeps the first failure of
// several writes made for one edit.
using StoreOutcome = std::optional<StoreFailure>;
inline StoreOutcome firstFailure(const StoreOutcome &a, const StoreOutcome &b)
{
    return a ? a : b;
}

// The file mechanics every JSON store of the application shares (labels, salvos, panels and
// saved routers). A store owns one StoreFile for its whole life and calls it from the UI
// thread only:
//
//   StoreFile file(path);                  // path from StoreFile::defaultPath("labels.json")
//   auto bytes = file.read();              // once, at creation
//   missing  -> start empty, print nothing
//   error    -> file.moveAside(); print "<Store>: unreadable …"; start empty
//   bytes    -> decode (StoreFile::parseJson + the store's own reader); on failure as "error"
//   ...
//   file.save(bytes, "<Store>")            // after every change; prints a failure
//
// Writes are whole-file and atomic (a temporary file, "<file>.saving-XXXXXX", put in the
// target's place), so the file is always either its old or its new content, and a write told
// done is on the disk with the folder that names it. A file that could not be moved aside is
// never overwritten: write() refuses until the aside copy exists, so the only copy of the
// operator's data survives. Nor is a file that changed since it was read or written (a hand
// edit, a restore, a sync tool, whatever times it left): write() first keeps it as a numbered
// copy beside it, "<path>.outside", "<path>.outside-1" …, or refuses when that copy cannot be
// made. A change of metadata alone (a mode, an owner, a hard link, an extended attribute) is
// no change: the content is compared before a version is kept. It looks again once the new
// content is written, and on Linux swaps the new file in rather than renaming over, so that a
// version that lands in the last instant comes out under the temporary name and is kept too;
// where the file system can't swap, a hard link keeps what is written into the file in that
// instant, and the operator is told that a file put in its place then is lost. At load, only an
// unfinished write of ours is removed (it alone has no permissions at all); anything else of a
// temporary file's name is kept as an outside version (one process per data folder; see
// SingleInstance).
class StoreFile final
{
public:
    // An unreadable file found at load: its name, where its copy is kept (none when it could
    // not be moved aside and stays in place), and why it could not be read.
    struct Rescue
    {
        QString fileName;
        std::optional<QString> copyPath;
        QString reason;
    };

    // A version of the file kept beside it: one someone else left, kept before a write
    // replaced it, or one found beside the file at load (left by a save cut short or by
    // another program).
    struct Kept
    {
        QString fileName;
        QString copyPath;
        QString foundAs = {}; // the name it was found under at load; empty when a write kept it
    };

    // The file system calls a write depends on, the system's own unless given: `exchange`
    // swaps two paths in one step (renameat2 with RENAME_EXCHANGE on Linux), `link` makes a
    // hard link to the file a path leads to, `sync` puts an open file's or folder's data and
    // metadata on the disk. Each returns 0, or -1 with errno set. A caller stands in with them
    // for a file system that can do less, or to see what was synced.
    struct System
    {
        std::function<int(const QByteArray &from, const QByteArray &to)> exchange;
        std::function<int(const QByteArray &from, const QByteArray &to)> link;
        std::function<int(int fd)> sync;
    };

    // Files larger than this are not read: they are treated as unreadable and moved aside.
    static constexpr qint64 defaultMaxSize = 64 * 1024 * 1024;
    // Unreadable copies kept beside one file before the file is kept in place instead.
    static constexpr int maxAsideCopies = 999;

    struct Options
    {
        qint64 maxSize = defaultMaxSize;
        // Runs once a write's content is complete beside the file and the file has been looked
        // at for the last time, just before the new file takes its place: where someone
        // else's write at the end of a save lands.
        std::function<void()> beforeReplace = {};
        // Runs once the new file is in the file's place, before what it replaced is looked
        // at: where a crash leaves that version beside the file.
        std::function<void()> afterReplace = {};
        System system = {};
    };

    explicit StoreFile(QString path, qint64 maxSize = defaultMaxSize,
                       std::function<void()> beforeReplace = {});
    StoreFile(QString path, Options options);

    // "Quorvel/<fileName>" under the application-support folder (created when missing), or
    // under the temporary folder when that folder cannot be obtained.
    static QString defaultPath(const QString &fileName);

    QString path() const { return m_path; }
    // The last path component ("labels.json"), as console lines name the file.
    QString fileName() const;

    // The whole file; std::nullopt when no file exists; an error text (the platform's
    // description) when it exists but cannot be read, is not a regular file (a FIFO would
    // block the read forever) or is larger than the size limit.
    std::expected<std::optional<QByteArray>, QString> read();
    // The same checks, and the file opened for reading instead of read (null when no file
    // exists), for a reader that takes it a piece at a time.
    std::expected<std::unique_ptr<QFile>, QString> open();

    // Moves the unreadable file to the first free name of "<path>.corrupt", "<path>.corrupt-1",
    // "<path>.corrupt-2" …, so that every unreadable version is kept; when a move fails it is
    // copied under that name instead. Returns the path of the copy, or none when nothing
    // worked; then write() refuses to replace the file, the only copy of its data.
    std::optional<QString> moveAside();
    // The unreadable file found by load(), if any.
    const std::optional<Rescue> &rescue() const { return m_rescue; }

    // Called with each outside version a write kept, once its copy exists.
    void setOnKept(std::function<void(const Kept &)> onKept) { m_onKept = std::move(onKept); }
    // The versions found beside the file by load() and kept (printed there), for the window to
    // tell once: a store is made before anyone can listen.
    const QList<Kept> &keptAtLoad() const { return m_keptAtLoad; }
    // Called with the folder at each write where its file system can't swap the new file in,
    // so that a version another program writes in the write's last instant can be lost.
    void setOnUnguarded(std::function<void(const QString &folder)> onUnguarded)
    {
        m_onUnguarded = std::move(onUnguarded);
    }

    // Creates the folder (with missing intermediate folders) and replaces the file atomically.
    // Returns the error text on failure (the system's reason, "No space left on device"),
    // std::nullopt on success. A write that fails part way leaves the old file as it was.
    std::optional<QString> write(const QByteArray &bytes);
    // Content handed over a piece at a time: `pieces(put)` calls put() with each piece in
    // order, `size` bytes in all, so that a large store never joins its text into one more
    // copy. Written as write() writes.
    using Put = std::function<void(QByteArrayView)>;
    using Pieces = std::function<void(const Put &)>;
    std::optional<QString> write(qsizetype size, const Pieces &pieces);
    // Why content of `size` bytes is never written, as read() would refuse the file.
    std::optional<QString> refusal(qsizetype size) const;
    // write(), printing "<store>: save failed — <reason>" when it fails; content larger than
    // the file may hold is a refusal. A kept outside version is printed too.
    StoreOutcome save(const QByteArray &bytes, const QString &store);
    StoreOutcome save(qsizetype size, const Pieces &pieces, const QString &store);

    // Decodes JSON text with the error as the parser describes it.
    static std::expected<QJsonDocument, QString> parseJson(const QByteArray &bytes);

    // "16 MB" for whole mebibytes, else "1000 bytes".
    static QString sizeText(qint64 bytes);

    // One diagnostic line on standard output (UTF-8, flushed at once).
    static void printLine(const QString &line);

    // The load step of a store: reads the file and hands the JSON document to `decode`
    // (returning std::expected<T, QString>). No file gives std::nullopt silently; a read,
    // parse or decode failure moves the file aside, records rescue(), prints
    // "<store>: unreadable <file> moved to <copy> — <error>" (or that the file was kept in
    // place) and gives std::nullopt.
    template<typename Decode>
    auto load(Decode &&decode, const QString &store)
        -> std::optional<typename std::invoke_result_t<Decode, const QJsonDocument &>::value_type>
    {
        using Decoded = std::invoke_result_t<Decode, const QJsonDocument &>;
        return loadText(
            [&decode](const QByteArray &bytes) -> Decoded {
                auto document = parseJson(bytes);
                if (!document)
                    return std::unexpected(document.error());
                return decode(*document);
            },
            store);
    }

    // The same with the file's bytes handed to `decode` as they were read, for a reader that
    // decodes them a piece at a time and may keep them.
    template<typename Decode>
    auto loadText(Decode &&decode, const QString &store)
        -> std::optional<typename std::invoke_result_t<Decode, const QByteArray &>::value_type>
    {
        sweep(store);
        const auto bytes = read();
        if (bytes && !*bytes)
            return std::nullopt;
        QString error;
        if (!bytes) {
            error = bytes.error();
        } else if (auto value = decode(**bytes); !value) {
            error = value.error();
        } else {
            return std::move(*value);
        }
        m_rescue = Rescue { fileName(), moveAside(), error };
        printLine(unreadableLine(store));
        return std::nullopt;
    }

private:
    // What identifies the file on disk: which file it is (device and inode) and its size,
    // modification time and status-change time, in nanoseconds. No user tool sets the
    // status-change time back, so an edit that keeps size and times ("cp -p", "touch -r")
    // still shows; a file put in its place is another inode.
    struct Stamp
    {
        bool exists = false;
        bool regular = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0;
        qint64 changed = 0;

        bool operator==(const Stamp &) const = default;
        bool sameFile(const Stamp &other) const
        {
            return exists && other.exists && device == other.device && inode == other.inode;
        }
    };
    // The version this store last read or wrote, with its content's digest: a file whose
    // identity changed is compared with it before it is taken for an edit. A change made in
    // the same clock tick as that look carries the same times (timestamps are as coarse as two
    // seconds on some file systems), so while the tick may not be over the content is compared
    // anyway: reading the file back costs a fraction of writing it, and only the save that
    // follows pays it.
    struct Seen
    {
        Stamp stamp;
        std::optional<size_t> digest = {}; // of the content; none when it couldn't be read
        bool recent = false; // looked at before the tick of its last change was over
        // Kept as this hard link: whatever is written into it in place is in the copy too, so
        // only another file put in its place is a change, and the copy holds what was seen.
        QString link = {};
    };
    static Stamp stampOf(const QString &path);
    Stamp stamp() const { return stampOf(m_path); }
    // Whether `now`, looked at no earlier than `lookedAt` (nanoseconds since the epoch), is
    // still the version seen.
    bool isAsSeen(const Stamp &now, qint64 lookedAt);
    // Whether the file at `path`, which a write replaced, is the version seen.
    bool replacedIsAsSeen(const QString &path) const;
    // Whether the file at `path` holds the content seen.
    bool holdsSeen(const QString &path) const;
    // The first free name of "<path><suffix>", "<path><suffix>-1" …, with `from` moved (or,
    // with `linked`, hard-linked, which sets it; or else copied) there and the folder synced;
    // none when it could be none of these.
    std::optional<QString> keepAs(const QString &from, const QString &suffix, bool move,
                                  bool *linked = nullptr) const;
    // Keeps each version someone else wrote since this store last looked; the error when it
    // can't, so that the version is not replaced.
    std::optional<QString> keepOutsideVersion();
    // Removes the version a write replaced, left at `path`, when it was the one seen, or
    // keeps it; `swapped` when it can be swapped back rather than lost.
    std::optional<QString> settleReplaced(const QString &path, const QString &target, bool swapped);
    void tellKept(const QString &copyPath);
    QString notKept() const;
    // Puts `temporary` in the place of `target` (the file, symbolic links followed).
    std::optional<QString> replace(const QString &temporary, const QString &target);
    // The file symbolic links at the path lead to, where writes go.
    QString target() const;
    // Removes the unfinished writes an interrupted save left beside the file and keeps
    // anything else of their names, printing "<store>: …" for each kept.
    void sweep(const QString &store);
    int exchange(const QByteArray &from, const QByteArray &to) const;
    int link(const QByteArray &from, const QByteArray &to) const;
    int sync(int fd) const;
    // Syncs the folder that holds `path`; the reason when it can't.
    std::optional<QString> syncFolder(const QString &path) const;
    QString tooLarge() const;
    QString unreadableLine(const QString &store) const;

    QString m_path;
    Options m_options;
    bool m_keepInPlace = false; // the unreadable file is still the only copy
    std::optional<Rescue> m_rescue;
    std::optional<Seen> m_seen; // none until the file was first read or written
    std::function<void(const Kept &)> m_onKept;
    std::function<void(const QString &)> m_onUnguarded;
    QList<Kept> m_justKept; // by the last write, for save() to print
    QList<Kept> m_keptAtLoad;
};
