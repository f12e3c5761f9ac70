#include "launcher/singleinstanceguard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSharedMemory>
#include <QSystemSemaphore>

#include <cerrno>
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

// The native objects' key files must live where no other user can create or replace them: Qt's
// default, the shared temporary folder, lets one user's launcher block every other user's.
QString privateRuntimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime, true))
        return QFile::decodeName(runtime);

    // No usable runtime folder: one of our own in the temporary folder, refused unless it is a real
    // folder that belongs to this user alone (someone else may have made it first).
    const QByteArray fallback
        = QFile::encodeName(QDir::tempPath()) + "/vorneth-runtime-" + QByteArray::number(::geteuid());
    if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isPrivateFolder(fallback, false))
        return {};
    return QFile::decodeName(fallback);
}

// QSystemSemaphore has no native key in Qt 5: it always puts its key file into QDir::tempPath(),
// which follows TMPDIR. Pointing TMPDIR at the private folder while the key is set moves the file
// there; Qt keeps the resulting file name for the life of the semaphore.
class TemporaryFolderOverride {
public:
    explicit TemporaryFolderOverride(const QString& folder)
        : m_wasSet(qEnvironmentVariableIsSet("TMPDIR"))
        , m_saved(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    ~TemporaryFolderOverride()
    {
        if (m_wasSet)
            qputenv("TMPDIR", m_saved);
        else
            qunsetenv("TMPDIR");
    }

private:
    Q_DISABLE_COPY(TemporaryFolderOverride)
    const bool m_wasSet;
    const QByteArray m_saved;
};

} // namespace

class SingleInstanceGuardPrivate {
public:
    explicit SingleInstanceGuardPrivate(const QString& key);

    QString nativeSegmentKey() const;
    std::unique_ptr<QSharedMemory> makeSegment() const;
    void removeLeftover() const;
    bool createSegment();

    const QString key;
    const QString lockKey;
    const QString segmentKey;
    const QString folder;
    std::unique_ptr<QSharedMemory> segment;
    QSystemSemaphore lock;
};

SingleInstanceGuardPrivate::SingleInstanceGuardPrivate(const QString& key)
    : key(key)
    , lockKey(SingleInstanceGuard::hashedKey(key, QStringLiteral("_memLockKey")))
    , segmentKey(SingleInstanceGuard::hashedKey(key, QStringLiteral("_sharedmemKey")))
    , folder(privateRuntimeFolder())
    , segment(makeSegment())
    , lock(QString(), 1, QSystemSemaphore::Open)
{
    if (folder.isEmpty())
        return;
    const TemporaryFolderOverride override(folder);
    lock.setKey(lockKey, 1, QSystemSemaphore::Open);
}

// On Unix Qt uses a native key as the path of the file that names the System V segment.
QString SingleInstanceGuardPrivate::nativeSegmentKey() const
{
    return folder + QLatin1Char('/') + segmentKey;
}

// Without a private folder the segment has no key, and every claim fails.
std::unique_ptr<QSharedMemory> SingleInstanceGuardPrivate::makeSegment() const
{
    auto made = std::make_unique<QSharedMemory>();
    if (!folder.isEmpty())
        made->setNativeKey(nativeSegmentKey());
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
    if (d->folder.isEmpty())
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
