#include "launcher/singleinstanceguard.h"

#include "platform/files.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// The lock file must live where no other user can create or replace it: the shared temporary
// folder would let one user's launcher block every other user's.
QString privateRuntimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime, true))
        return QFile::decodeName(runtime);

    // No usable runtime folder: one of our own in the user's cache folder, where nobody else can
    // have made it first. Named after the machine, as a home folder may be shared between several
    // and each of them runs a launcher of its own.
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

class SingleInstanceGuardPrivate {
public:
    explicit SingleInstanceGuardPrivate(const QString& key);

    const QString segmentKey;
    const QString folder;
    // Open while this process holds the single instance; its lock goes with it.
    int claim = -1;
};

SingleInstanceGuardPrivate::SingleInstanceGuardPrivate(const QString& key)
    : segmentKey(SingleInstanceGuard::hashedKey(key, QStringLiteral("_sharedmemKey")))
    , folder(privateRuntimeFolder())
{
    if (folder.isEmpty())
        warn(QStringLiteral("Single-instance guard: no private folder for its lock file (runtime or "
                            "cache folder); no launcher can claim the single instance"));
}

SingleInstanceGuard::SingleInstanceGuard(const QString& key)
    : d(std::make_unique<SingleInstanceGuardPrivate>(key))
{ }

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

// An exclusive lock on a file in the user's private folder marks the running instance. Unlike
// System V objects, whose keys keep only a few bits of a file's identity and may meet another
// user's, it cannot be taken by anyone else, and the system frees it however the holder ends.
bool SingleInstanceGuard::tryClaim()
{
    if (d->claim != -1)
        return true;
    if (d->folder.isEmpty())
        return false; // warned at construction
    // The file stays when the lock goes: removing it could let a launcher that opened it before
    // lock a file nobody else sees any more.
    const QString path = d->folder + QLatin1Char('/') + d->segmentKey;
    const int file
        = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file == -1) {
        warn(QStringLiteral("Single-instance guard: cannot open \"%1\": %2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        // Another launcher holds it: that is what the guard is for. Anything else is worth a line.
        if (errno != EWOULDBLOCK)
            warn(QStringLiteral("Single-instance guard: cannot lock \"%1\": %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        ::close(file);
        return false;
    }
    d->claim = file;
    return true;
}

void SingleInstanceGuard::release()
{
    if (d->claim == -1)
        return;
    ::close(d->claim);
    d->claim = -1;
}

QString SingleInstanceGuard::hashedKey(const QString& key, const QString& suffix)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(suffix.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}
