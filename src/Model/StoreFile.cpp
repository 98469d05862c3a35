#include "Model/StoreFile.h"
#include "Platform/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__APPLE__)
#define QUORVEL_MTIME st_mtimespec
#define QUORVEL_CTIME st_ctimespec
#else
#define QUORVEL_MTIME st_mtim
#define QUORVEL_CTIME st_ctim
#endif

namespace {

// A temporary file is named after its target, "labels.json.saving-Ab3dE9". Someone else may
// name a file so too: a leftover is told ours by its permissions (see Temporary).
const QString kSaving = QStringLiteral(".saving-");
constexpr int kRandomLength = 6;

QString savingName(const QString &target)
{
    static constexpr char kLetters[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = target + kSaving;
    for (int i = 0; i < kRandomLength; ++i)
        name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
    return name;
}

// A change this soon after a file's status-change time may carry that same time: file system
// timestamps move in clock ticks, two seconds at the coarsest (FAT).
constexpr qint64 kTimestampGrain = 2'000'000'000;

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

qint64 clockNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A digest of content handed over in pieces of any size: the same bytes give the same value
// however they were cut. 64 bits of a fast hash: what it tells apart is a version someone else
// wrote, not a forgery.
class Digest
{
public:
    void add(QByteArrayView bytes)
    {
        if (!m_block.isEmpty()) {
            const qsizetype take = std::min(kBlock - m_block.size(), bytes.size());
            m_block.append(bytes.first(take));
            bytes = bytes.sliced(take);
            if (m_block.size() < kBlock)
                return;
            mix(m_block);
            m_block.resize(0);
        }
        for (; bytes.size() >= kBlock; bytes = bytes.sliced(kBlock))
            mix(bytes.first(kBlock));
        m_block.append(bytes);
    }
    size_t value() const
    {
        return m_block.isEmpty() ? m_value
                                 : qHashBits(m_block.constData(), m_block.size(), m_value);
    }

private:
    static constexpr qsizetype kBlock = 64 * 1024;
    void mix(QByteArrayView block) { m_value = qHashBits(block.data(), block.size(), m_value); }

    QByteArray m_block;
    size_t m_value = 0;
};

// None when the file can't be read whole.
std::optional<size_t> digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    Digest digest;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            return digest.value();
        digest.add(QByteArrayView(chunk).first(read));
    }
}

// Whether a look taken at `lookedAt` came after the tick that gave the file its status-change
// time `changed` ended: every later change shows a later time.
bool settled(qint64 changed, qint64 lookedAt)
{
    return lookedAt - changed >= kTimestampGrain;
}

} // namespace

StoreFile::StoreFile(QString path, qint64 maxSize, std::function<void()> beforeReplace)
    : StoreFile(std::move(path), Options { maxSize, std::move(beforeReplace) })
{ }

StoreFile::StoreFile(QString path, Options options)
    : m_path(std::move(path))
    , m_options(std::move(options))
{ }

QString StoreFile::defaultPath(const QString &fileName)
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || !QDir().mkpath(base))
        base = QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("Quorvel/") + fileName);
}

QString StoreFile::fileName() const
{
    return QFileInfo(m_path).fileName();
}

StoreFile::Stamp StoreFile::stampOf(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return { true,
             S_ISREG(status.st_mode),
             quint64(status.st_dev),
             quint64(status.st_ino),
             qint64(status.st_size),
             nanoseconds(status.QUORVEL_MTIME),
             nanoseconds(status.QUORVEL_CTIME) };
}

std::expected<std::unique_ptr<QFile>, QString> StoreFile::open()
{
    // Before reading: a change made meanwhile is then told as one, not taken for ours.
    const qint64 lookedAt = clockNow();
    m_seen = Seen { stamp() };
    m_seen->recent = !settled(m_seen->stamp.changed, lookedAt);
    const QFileInfo info(m_path);
    if (!info.exists() && !info.isSymLink())
        return nullptr;
    // Opening a FIFO waits for a writer that may never come, and a device may never end.
    if (info.exists() && !info.isFile())
        return std::unexpected(QStringLiteral("It is not a regular file."));
    auto file = std::make_unique<QFile>(m_path);
    if (!file->open(QIODevice::ReadOnly))
        return std::unexpected(file->errorString());
    if (file->size() > m_options.maxSize)
        return std::unexpected(tooLarge());
    return file;
}

std::expected<std::optional<QByteArray>, QString> StoreFile::read()
{
    auto file = open();
    if (!file)
        return std::unexpected(file.error());
    if (!*file)
        return std::optional<QByteArray>();
    // A regular file is read as it is: asking for the limit would allocate the whole limit.
    QByteArray bytes = (*file)->readAll();
    if (bytes.size() > m_options.maxSize) // it grew since
        return std::unexpected(tooLarge());
    if ((*file)->error() != QFileDevice::NoError)
        return std::unexpected((*file)->errorString());
    // What the file is compared with when its identity changes.
    Digest digest;
    digest.add(bytes);
    m_seen->digest = digest.value();
    return std::optional<QByteArray>(std::move(bytes));
}

QString StoreFile::tooLarge() const
{
    return QStringLiteral("The file is larger than %1.").arg(sizeText(m_options.maxSize));
}

QString StoreFile::sizeText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    return bytes % mebibyte == 0 ? QStringLiteral("%1 MB").arg(bytes / mebibyte)
                                 : QStringLiteral("%1 bytes").arg(bytes);
}

std::optional<QString> StoreFile::keepAs(const QString &from, const QString &suffix, bool move,
                                         bool *linked) const
{
    const QString base = m_path + suffix;
    for (int n = 0; n <= maxAsideCopies; ++n) {
        const QString candidate = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
            continue;
        // A hard link of the file symbolic links lead to: what a symbolic link would show
        // changes with the next write.
        if (linked && link(QFile::encodeName(from), QFile::encodeName(candidate)) == 0) {
            *linked = true;
        } else if (!(move && QFile::rename(from, candidate))) {
            if (!QFile::copy(from, candidate))
                break; // a free name that can't be made: the folder refuses, not the name
            // A copy is new data: on the disk before anything that relies on it.
            const int fd = ::open(QFile::encodeName(candidate).constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                sync(fd);
                ::close(fd);
            }
        }
        syncFolder(candidate);
        return candidate;
    }
    return std::nullopt;
}

std::optional<QString> StoreFile::moveAside()
{
    // Every unreadable version is kept: an earlier copy may hold what the operator needs.
    if (std::optional<QString> copy = keepAs(m_path, QStringLiteral(".corrupt"), true)) {
        m_keepInPlace = false;
        m_seen = Seen { stamp() };
        return copy;
    }
    // Rather than let the next save overwrite the only copy of the operator's data.
    m_keepInPlace = QFileInfo::exists(m_path);
    return std::nullopt;
}

bool StoreFile::holdsSeen(const QString &path) const
{
    const std::optional<size_t> seen
        = m_seen->link.isEmpty() ? m_seen->digest : digestOf(m_seen->link);
    return seen && digestOf(path) == seen;
}

bool StoreFile::isAsSeen(const Stamp &now, qint64 lookedAt)
{
    Seen &seen = *m_seen;
    if (!seen.link.isEmpty() ? now.sameFile(seen.stamp) : now == seen.stamp && !seen.recent)
        return true;
    // Read back only here: a change of metadata alone (a mode or an owner set again, a hard
    // link made, an extended attribute) or a change in the tick of the last look keeps the
    // content seen; an edit doesn't.
    if (!holdsSeen(m_path))
        return false;
    if (seen.link.isEmpty() || !now.sameFile(seen.stamp))
        seen = Seen { now, seen.link.isEmpty() ? seen.digest : digestOf(m_path) };
    // Any change from here on shows a later time.
    seen.recent = !settled(now.changed, lookedAt);
    return true;
}

bool StoreFile::replacedIsAsSeen(const QString &path) const
{
    // Taking it out gave the file a new status-change time; the rest still tells it.
    const Stamp out = stampOf(path);
    const Seen &seen = *m_seen;
    if (!seen.link.isEmpty() ? out.sameFile(seen.stamp)
                             : out.sameFile(seen.stamp) && out.size == seen.stamp.size
                && out.modified == seen.stamp.modified && !seen.recent)
        return true;
    return holdsSeen(path);
}

std::optional<QString> StoreFile::keepOutsideVersion()
{
    // Looked at again after each version kept: one written while it was copied is kept too.
    for (;;) {
        const qint64 lookedAt = clockNow();
        const Stamp now = stamp();
        // A file deleted, or one that isn't a file (a FIFO would block the copy), holds
        // nothing to keep.
        if (!m_seen || !now.regular || isAsSeen(now, lookedAt))
            return std::nullopt;
        // A hard link keeps the very file, with whatever is still written into it; a copy
        // where the file system has no links.
        bool linked = false;
        const std::optional<QString> copy
            = keepAs(m_path, QStringLiteral(".outside"), false, &linked);
        if (!copy)
            return notKept();
        if (linked)
            m_seen = Seen { stampOf(*copy), std::nullopt, false, *copy };
        else // a change during the copy shows at the next look
            m_seen = Seen { now, digestOf(*copy), !settled(now.changed, lookedAt) };
        tellKept(*copy);
    }
}

void StoreFile::tellKept(const QString &copyPath)
{
    m_justKept.append(Kept { fileName(), copyPath });
    if (m_onKept)
        m_onKept(m_justKept.last());
}

QString StoreFile::unreadableLine(const QString &store) const
{
    const std::optional<QString> &copy = m_rescue->copyPath;
    const QString outcome = copy ? QStringLiteral("moved to ") + QFileInfo(*copy).fileName()
                                 : QStringLiteral("couldn't be moved aside and was kept in place");
    return store + QStringLiteral(": unreadable ") + fileName() + u' ' + outcome
        + QStringLiteral(" — ") + m_rescue->reason;
}

std::optional<QString> StoreFile::write(const QByteArray &bytes)
{
    return write(bytes.size(), [&bytes](const Put &put) { put(bytes); });
}

namespace {

// A file of our own beside the target, removed unless it was put in the target's place.
class Temporary
{
public:
    Temporary() = default;
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary()
    {
        close();
        if (!m_path.isEmpty())
            ::unlink(QFile::encodeName(m_path).constData());
    }

    // Creates "<target>.saving-XXXXXX" with no permissions at all until finish(): that alone
    // tells an unfinished write of ours from anything else of the name. Owned as the file it
    // replaces where the process may; the system's reason when it can't be created.
    std::optional<QString> create(const QString &target, const struct stat *replaced)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString name = savingName(target);
            m_fd = ::open(QFile::encodeName(name).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaced ? 0 : 0666);
            if (m_fd < 0 && errno == EEXIST)
                continue;
            if (m_fd < 0)
                return qt_error_string(errno);
            m_path = name;
            if (replaced) {
                m_mode = replaced->st_mode & 07777;
                // The superuser keeps the owner, an owner a group it is in; else it is ours.
                if (::fchown(m_fd, replaced->st_uid, replaced->st_gid) != 0)
                    std::ignore = ::fchown(m_fd, uid_t(-1), replaced->st_gid);
                return std::nullopt;
            }
            // A new file's permissions are what the process's mask gives.
            struct stat made = {};
            if (::fstat(m_fd, &made) != 0)
                return qt_error_string(errno);
            m_mode = made.st_mode & 07777;
            ::fchmod(m_fd, 0); // a file system without permissions leaves it unmarked
            return std::nullopt;
        }
        return qt_error_string(EEXIST);
    }
    // Gives the complete file its permissions: those of the file it replaces, or a new file's.
    std::optional<QString> finish()
    {
        if (::fchmod(m_fd, m_mode) != 0)
            return qt_error_string(errno);
        return std::nullopt;
    }

    int fd() const { return m_fd; }
    QString path() const { return m_path; }
    // The reason when closing tells of a failed write.
    std::optional<QString> close()
    {
        if (m_fd < 0)
            return std::nullopt;
        const int result = ::close(std::exchange(m_fd, -1));
        if (result != 0 && errno != EINTR)
            return qt_error_string(errno);
        return std::nullopt;
    }
    // It is in the target's place now.
    void release() { m_path.clear(); }

private:
    int m_fd = -1;
    QString m_path;
    mode_t m_mode = 0;
};

} // namespace

std::optional<QString> StoreFile::write(qsizetype size, const Pieces &pieces)
{
    if (m_keepInPlace) {
        // Retry the move first: whatever blocked it may have gone.
        if (const std::optional<QString> copy = moveAside(); copy && m_rescue)
            m_rescue->copyPath = copy;
        if (m_keepInPlace)
            return QStringLiteral("The unreadable file “%1” couldn't be moved aside, so it was "
                                  "kept in place.")
                .arg(Text::isolated(fileName()));
    }
    if (std::optional<QString> refused = refusal(size))
        return refused;
    if (std::optional<QString> kept = keepOutsideVersion())
        return kept;
    const QString path = target();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("Couldn't create the folder “%1”.").arg(Text::isolated(folder));
    // Refused as the platform's atomic writer refuses them, in its words; by the mode too, as
    // the superuser may write anything.
    const QByteArray encoded = QFile::encodeName(path);
    struct stat replaced = {};
    const bool replacing = ::stat(encoded.constData(), &replaced) == 0;
    if (replacing && S_ISDIR(replaced.st_mode))
        return QCoreApplication::translate("QSaveFile", "Filename refers to a directory");
    if (replacing && (::access(encoded.constData(), W_OK) != 0 || !(replaced.st_mode & 0222)))
        return Text::format(
            QCoreApplication::translate("QSaveFile", "Existing file %1 is not writable"),
            Text::isolated(path));

    Temporary temporary;
    if (std::optional<QString> failed = temporary.create(path, replacing ? &replaced : nullptr))
        return failed;
    std::optional<QString> error;
    Digest digest;
    qint64 total = 0;
    const auto writeOut = [&](QByteArrayView bytes) {
        // A short write is no error yet; the next one says why (a full disk).
        for (qsizetype done = 0; !error && done < bytes.size();) {
            const ssize_t written
                = ::write(temporary.fd(), bytes.data() + done, size_t(bytes.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                error = qt_error_string(written < 0 ? errno : EIO);
            else
                done += written;
        }
        digest.add(bytes);
        total += bytes.size();
    };
    // Small pieces are gathered, so that each write hands the system a good share of the file.
    constexpr qsizetype chunk = 1 << 20;
    QByteArray gathered;
    pieces([&](QByteArrayView piece) {
        if (error)
            return;
        if (gathered.size() + piece.size() > chunk && !gathered.isEmpty()) {
            writeOut(gathered);
            gathered.resize(0);
        }
        if (piece.size() >= chunk) {
            writeOut(piece);
        } else {
            if (gathered.capacity() < chunk)
                gathered.reserve(chunk);
            gathered.append(piece);
        }
    });
    if (!error && !gathered.isEmpty())
        writeOut(gathered);
    if (!error && total != size)
        error = QStringLiteral("The content changed while it was written.");
    // On the disk before it takes the file's place, so that a crash leaves one of the two
    // whole.
    if (!error && sync(temporary.fd()) != 0)
        error = qt_error_string(errno);
    if (error)
        return error;
    // What someone else wrote while this was written is kept, as before.
    if (std::optional<QString> kept = keepOutsideVersion())
        return kept;
    // Its permissions only now, synced too, so that a crash until here leaves it marked
    // unfinished.
    error = temporary.finish();
    if (!error && sync(temporary.fd()) != 0)
        error = qt_error_string(errno);
    struct stat written = {};
    if (!error && ::fstat(temporary.fd(), &written) != 0)
        error = qt_error_string(errno);
    if (!error)
        error = temporary.close();
    if (error)
        return error;
    if (m_options.beforeReplace)
        m_options.beforeReplace();
    if (std::optional<QString> failed = replace(temporary.path(), path))
        return failed;
    temporary.release();

    const Stamp ours { true,
                       true,
                       quint64(written.st_dev),
                       quint64(written.st_ino),
                       qint64(written.st_size),
                       nanoseconds(written.QUORVEL_MTIME),
                       nanoseconds(written.QUORVEL_CTIME) };
    const qint64 lookedAt = clockNow();
    const Stamp placed = stamp();
    // A file put in its place since, or written into, is not taken for ours: the next look
    // finds it changed.
    const bool same
        = placed.sameFile(ours) && placed.size == ours.size && placed.modified == ours.modified;
    m_seen = Seen { same ? placed : ours, digest.value() };
    m_seen->recent = !settled(m_seen->stamp.changed, lookedAt);
    // The folder names the new file on the disk before the save is told done: else a power
    // cut can bring the old file back.
    return syncFolder(path);
}

QString StoreFile::notKept() const
{
    return QStringLiteral("“%1” was changed outside Quorvel, and that version couldn't be kept "
                          "as a copy, so it wasn't replaced.")
        .arg(Text::isolated(fileName()));
}

std::optional<QString> StoreFile::replace(const QString &temporary, const QString &target)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    const bool replacing = m_seen && stampOf(target).regular;
    bool unguarded = false;
    if (replacing) {
        // Swapped with the file rather than renamed over it: whatever is in place at that
        // instant comes out under the temporary name, so a version written since the last
        // look is kept.
        if (exchange(from, to) == 0) {
            if (m_options.afterReplace)
                m_options.afterReplace();
            return settleReplaced(temporary, target, true);
        }
        // Else the file went meanwhile, and a rename loses nothing.
        unguarded = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    }
    // Where the file system can't swap, a hard link keeps what is in place until the rename,
    // so that a version written into it meanwhile is still there to look at. One put in its
    // place in that instant is lost: the operator is told.
    QString guard;
    for (int attempt = 0; replacing && guard.isEmpty() && attempt < 100; ++attempt) {
        const QString name = savingName(target);
        if (link(to, QFile::encodeName(name)) == 0)
            guard = name;
        else if (errno != EEXIST)
            break;
    }
    if (::rename(from.constData(), to.constData()) != 0) {
        const QString failed = qt_error_string(errno);
        if (!guard.isEmpty())
            ::unlink(QFile::encodeName(guard).constData());
        return failed;
    }
    if (m_options.afterReplace)
        m_options.afterReplace();
    if (unguarded && m_onUnguarded)
        m_onUnguarded(QFileInfo(target).absolutePath());
    return guard.isEmpty() ? std::nullopt : settleReplaced(guard, target, false);
}

std::optional<QString> StoreFile::settleReplaced(const QString &path, const QString &target,
                                                 bool swapped)
{
    const QByteArray name = QFile::encodeName(path);
    if (replacedIsAsSeen(path)) {
        ::unlink(name.constData());
        return std::nullopt;
    }
    if (const std::optional<QString> copy = keepAs(path, QStringLiteral(".outside"), true)) {
        ::unlink(name.constData()); // when it was copied
        tellKept(*copy);
        return std::nullopt;
    }
    // Put back rather than lost; where even that fails, it stays where it is, which no load
    // removes (it has permissions), and is told there.
    if (swapped && exchange(name, QFile::encodeName(target)) == 0)
        return notKept();
    tellKept(path);
    return std::nullopt;
}

QString StoreFile::target() const
{
    // As the platform's atomic writer does: the file written is the one symbolic links lead
    // to, and they stay links.
    QFileInfo info(m_path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? m_path : info.filePath();
}

void StoreFile::sweep(const QString &store)
{
    // Only an unfinished write of ours is removed: it alone has no permissions at all.
    // Anything else of the name (the version a swap took out, left there by a crash; a file of
    // someone else's) is kept as an outside version, under a name no load takes.
    const auto isRandom = [](QStringView text) {
        return text.size() == kRandomLength && std::all_of(text.begin(), text.end(), [](QChar c) {
                   return c.unicode() < 128 && c.isLetterOrNumber();
               });
    };
    QStringList folders;
    for (const QString &path : { m_path, target() }) {
        const QFileInfo file(path);
        if (folders.contains(file.absolutePath()))
            continue;
        folders.append(file.absolutePath());
        const QString prefix = file.fileName() + kSaving;
        const QFileInfoList found = file.absoluteDir().entryInfoList(
            { prefix + QLatin1Char('*') },
            QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        for (const QFileInfo &leftover : found) {
            const QByteArray name = QFile::encodeName(leftover.filePath());
            struct stat status = {};
            if (!isRandom(QStringView(leftover.fileName()).sliced(prefix.size()))
                || ::lstat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            if ((status.st_mode & 07777) == 0) {
                ::unlink(name.constData());
                continue;
            }
            const std::optional<QString> copy
                = keepAs(leftover.filePath(), QStringLiteral(".outside"), true);
            if (copy && QFileInfo::exists(leftover.filePath())) // copied to another file system
                ::unlink(name.constData());
            m_keptAtLoad.append(
                Kept { fileName(), copy.value_or(leftover.filePath()), leftover.fileName() });
            printLine(Text::format(QStringLiteral("%1: %2 was found beside %3 and kept as %4"),
                                   store, leftover.fileName(), fileName(),
                                   QFileInfo(m_keptAtLoad.last().copyPath).fileName()));
        }
    }
}

int StoreFile::exchange(const QByteArray &from, const QByteArray &to) const
{
    if (m_options.system.exchange)
        return m_options.system.exchange(from, to);
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
#else
    errno = ENOSYS;
    return -1;
#endif
}

int StoreFile::link(const QByteArray &from, const QByteArray &to) const
{
    if (m_options.system.link)
        return m_options.system.link(from, to);
    return ::linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW);
}

int StoreFile::sync(int fd) const
{
    return m_options.system.sync ? m_options.system.sync(fd) : ::fsync(fd);
}

std::optional<QString> StoreFile::syncFolder(const QString &path) const
{
    // A folder that can't be opened to read can't be synced either.
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Some file systems have nothing to sync a folder with.
    const int failure = sync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP ? 0 : errno;
    ::close(fd);
    return failure ? std::optional(qt_error_string(failure)) : std::nullopt;
}

std::optional<QString> StoreFile::refusal(qsizetype size) const
{
    // What read() would refuse is never written: the next launch would move the file aside
    // and lose everything in it. The file keeps its last readable content.
    if (size <= m_options.maxSize)
        return std::nullopt;
    return Text::format(
        QStringLiteral("The content (%1 bytes) is larger than the %2 the file may hold."), size,
        sizeText(m_options.maxSize));
}

StoreOutcome StoreFile::save(const QByteArray &bytes, const QString &store)
{
    return save(
        bytes.size(), [&bytes](const Put &put) { put(bytes); }, store);
}

StoreOutcome StoreFile::save(qsizetype size, const Pieces &pieces, const QString &store)
{
    const std::optional<QString> failure = write(size, pieces);
    for (const Kept &kept : std::exchange(m_justKept, {}))
        printLine(Text::format(QStringLiteral("%1: %2 was changed outside Quorvel; that version "
                                              "was kept as %3"),
                               store, kept.fileName, QFileInfo(kept.copyPath).fileName()));
    if (!failure)
        return std::nullopt;
    printLine(store + QStringLiteral(": save failed — ") + *failure);
    return StoreFailure { size > m_options.maxSize ? StoreFailure::Kind::refused
                                                   : StoreFailure::Kind::notWritten,
                          *failure, fileName() };
}

std::expected<QJsonDocument, QString> StoreFile::parseJson(const QByteArray &bytes)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(
            Text::format(QStringLiteral("%1 at offset %2"), error.errorString(), error.offset));
    return document;
}

void StoreFile::printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString StoreFailure::message(const QString &done, const QString &notDone) const
{
    QString because = reason.trimmed();
    if (!because.isEmpty() && !because.endsWith(u'.') && !because.endsWith(u'!')
        && !because.endsWith(u'?'))
        because += u'.';
    if (kind == Kind::refused)
        return QStringLiteral("%1. %2").arg(notDone, because);
    const QString what = QFileInfo(file).completeBaseName();
    return QStringLiteral("%1, but the %2 file couldn't be written, so the change is lost when "
                          "Quorvel quits. %3")
        .arg(done, what.isEmpty() ? QStringLiteral("data") : what, because);
}
