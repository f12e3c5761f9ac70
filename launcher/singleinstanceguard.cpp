#include "launcher/singleinstanceguard.h"

#include "platform/files.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSharedMemory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int segmentSize = 8;

bool isPrivateFolder(const QByteArray& path, bool followLinks)
{
    struct stat info = {};
    const int result = followLinks ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info);
    return result == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

void warn(const QString& text)
{
    QMessageLogger().warning().noquote() << text;
}

// The native objects' key files must live where no other user can create or replace them: Qt's
// default, the shared temporary folder, lets one user's launcher block every other user's.
QString privateRuntimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime, true))
        return QFile::decodeName(runtime);

    // No usable runtime folder: one of our own in the user's cache folder, where nobody else can
    // have made it first. Named after the machine, as a home folder may be shared between several
    // and System V objects are not.
    const QString cache = platform::cacheHomeFolder();
    if (cache.isEmpty())
        return {};
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    QDir().mkpath(cache);
    const QByteArray fallback = QFile::encodeName(cache) + "/vorneth-runtime-" + QByteArray(host);
    if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isPrivateFolder(fallback, false))
        return {};
    return QFile::decodeName(fallback);
}

} // namespace

// A System V semaphore with undo, used as a lock and named by a key file in the private folder.
// Qt's system semaphore always puts its key file into the temporary folder, which only a change of
// TMPDIR would move, and the environment is not to be changed while Qt's threads may read it.
class SemaphoreLock {
public:
    explicit SemaphoreLock(const QString& keyFile)
        : file(QFile::encodeName(keyFile))
    {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            createdFile = true;
            ::close(fd);
        } else if (errno != EEXIST) {
            return;
        }
        const key_t key = ::ftok(file.constData(), 'Q');
        if (key == -1)
            return;
        id = ::semget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
        if (id != -1) {
            // A new one starts free; an existing one keeps its count.
            created = true;
            ::semctl(id, 0, SETVAL, 1);
        } else if (errno == EEXIST) {
            id = ::semget(key, 1, 0600);
        }
    }
    // Like Qt's: the process that made the semaphore and its key file removes them.
    ~SemaphoreLock()
    {
        if (created)
            ::semctl(id, 0, IPC_RMID);
        if (createdFile)
            ::unlink(file.constData());
    }

    bool isValid() const { return id != -1; }
    void acquire() { change(-1); }
    void release() { change(1); }

private:
    Q_DISABLE_COPY(SemaphoreLock)

    void change(short by)
    {
        if (id == -1)
            return;
        // Undone by the system when the process dies, so a killed launcher leaves the lock free.
        struct sembuf operation = { 0, by, SEM_UNDO };
        while (::semop(id, &operation, 1) != 0 && errno == EINTR) { }
    }

    const QByteArray file;
    bool createdFile = false;
    bool created = false;
    int id = -1;
};

class SingleInstanceGuardPrivate {
public:
    explicit SingleInstanceGuardPrivate(const QString& key);

    QString nativeKey(const QString& hashed) const;
    std::unique_ptr<QSharedMemory> makeSegment() const;
    void removeLeftover() const;
    bool createSegment();

    const QString key;
    const QString lockKey;
    const QString segmentKey;
    const QString folder;
    std::unique_ptr<QSharedMemory> segment;
    SemaphoreLock lock;
};

SingleInstanceGuardPrivate::SingleInstanceGuardPrivate(const QString& key)
    : key(key)
    , lockKey(SingleInstanceGuard::hashedKey(key, QStringLiteral("_memLockKey")))
    , segmentKey(SingleInstanceGuard::hashedKey(key, QStringLiteral("_sharedmemKey")))
    , folder(privateRuntimeFolder())
    , segment(makeSegment())
    , lock(folder.isEmpty() ? QString() : nativeKey(lockKey))
{
    if (folder.isEmpty())
        warn(QStringLiteral("Single-instance guard: no private folder for its key files (runtime or "
                            "cache folder); no launcher can claim the single instance"));
    else if (!lock.isValid())
        warn(QStringLiteral("Single-instance guard: no lock at \"%1\": %2")
                 .arg(nativeKey(lockKey), QString::fromLocal8Bit(std::strerror(errno))));
}

// On Unix Qt uses a native key as the path of the file that names the System V object.
QString SingleInstanceGuardPrivate::nativeKey(const QString& hashed) const
{
    return folder + QLatin1Char('/') + hashed;
}

// Without a private folder the segment has no key, and every claim fails.
std::unique_ptr<QSharedMemory> SingleInstanceGuardPrivate::makeSegment() const
{
    auto made = std::make_unique<QSharedMemory>();
    if (!folder.isEmpty())
        made->setNativeKey(nativeKey(segmentKey));
    return made;
}

// Attaching and detaching once removes a segment nobody else is attached to, while a live
// launcher's segment stays.
void SingleInstanceGuardPrivate::removeLeftover() const
{
    const std::unique_ptr<QSharedMemory> leftover = makeSegment();
    leftover->attach(QSharedMemory::ReadWrite);
}

// Qt 5's segment with a native key refuses every create after its first one (its internal lock
// keeps a stale error), so each attempt gets a fresh object.
bool SingleInstanceGuardPrivate::createSegment()
{
    segment = makeSegment();
    return segment->create(segmentSize, QSharedMemory::ReadWrite);
}

SingleInstanceGuard::SingleInstanceGuard(const QString& key)
    : d(std::make_unique<SingleInstanceGuardPrivate>(key))
{
    if (d->folder.isEmpty() || !d->lock.isValid())
        return;
    // A killed launcher leaves its segment behind with nobody attached: attaching and detaching
    // once removes it, while a live launcher's segment stays.
    d->lock.acquire();
    d->removeLeftover();
    d->lock.release();
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

bool SingleInstanceGuard::tryClaim()
{
    if (d->segment->isAttached())
        return true;
    if (d->folder.isEmpty() || !d->lock.isValid())
        return false; // warned at construction
    d->lock.acquire();
    bool created = d->createSegment();
    if (!created && d->segment->error() == QSharedMemory::AlreadyExists) {
        // A System V key holds only a few bits of the key file's inode: a fresh key file can map to
        // a segment that a killed launcher left under a key file deleted since. Such a segment has
        // nobody attached, so it goes; a live launcher's stays and the claim fails as it should.
        d->removeLeftover();
        created = d->createSegment();
    }
    d->lock.release();
    if (created)
        return true;
    // Another launcher holds it: that is what the guard is for. Anything else is worth a line.
    if (d->segment->error() != QSharedMemory::AlreadyExists)
        warn(QStringLiteral("Single-instance guard: cannot create \"%1\": %2")
                 .arg(d->nativeKey(d->segmentKey), d->segment->errorString()));
    release();
    return false;
}

void SingleInstanceGuard::release()
{
    d->lock.acquire();
    if (d->segment->isAttached())
        d->segment->detach();
    d->lock.release();
}

QString SingleInstanceGuard::hashedKey(const QString& key, const QString& suffix)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(suffix.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}
