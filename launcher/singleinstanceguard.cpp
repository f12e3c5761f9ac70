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

    const QString key;
    const QString lockKey;
    const QString segmentKey;
    const QString folder;
    QSharedMemory segment;
    QSystemSemaphore lock;
};

SingleInstanceGuardPrivate::SingleInstanceGuardPrivate(const QString& key)
    : key(key)
    , lockKey(SingleInstanceGuard::hashedKey(key, QStringLiteral("_memLockKey")))
    , segmentKey(SingleInstanceGuard::hashedKey(key, QStringLiteral("_sharedmemKey")))
    , folder(privateRuntimeFolder())
    , lock(QString(), 1, QSystemSemaphore::Open)
{
    // Without a private folder both objects stay without a key, and every claim fails.
    if (folder.isEmpty())
        return;
    segment.setNativeKey(nativeSegmentKey());
    const TemporaryFolderOverride override(folder);
    lock.setKey(lockKey, 1, QSystemSemaphore::Open);
}

// On Unix Qt uses a native key as the path of the file that names the System V segment.
QString SingleInstanceGuardPrivate::nativeSegmentKey() const
{
    return folder + QLatin1Char('/') + segmentKey;
}

SingleInstanceGuard::SingleInstanceGuard(const QString& key)
    : d(std::make_unique<SingleInstanceGuardPrivate>(key))
{
    if (d->folder.isEmpty())
        return;
    // A killed launcher leaves its segment behind with nobody attached: attaching and detaching
    // once removes it, while a live launcher's segment stays.
    d->lock.acquire();
    {
        QSharedMemory leftover;
        leftover.setNativeKey(d->nativeSegmentKey());
        leftover.attach(QSharedMemory::ReadWrite);
    }
    d->lock.release();
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

bool SingleInstanceGuard::tryClaim()
{
    d->lock.acquire();
    const bool created = d->segment.create(segmentSize, QSharedMemory::ReadWrite);
    d->lock.release();
    if (created)
        return true;
    release();
    return false;
}

void SingleInstanceGuard::release()
{
    d->lock.acquire();
    if (d->segment.isAttached())
        d->segment.detach();
    d->lock.release();
}

QString SingleInstanceGuard::hashedKey(const QString& key, const QString& suffix)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(suffix.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}
