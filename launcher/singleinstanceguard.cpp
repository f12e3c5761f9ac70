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

void warn(const QString& text)
{
    QMessageLogger().warning().noquote() << text;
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
    // The lock file must live where no other user can create or replace it: a shared folder would
    // let one user's launcher block every other user's.
    , folder(platform::privateRuntimeFolder())
{ }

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
    // A lock that cannot be had for another reason than a launcher holding it lets this one run: an
    // extra launcher in a session is better than none.
    const QString unguarded = QStringLiteral("; running without the single-instance guard");
    if (d->folder.isEmpty()) {
        warn(QStringLiteral("Single-instance guard: no private folder for its lock file (runtime or "
                            "cache folder)")
            + unguarded);
        return true;
    }
    // The file stays when the lock goes: removing it could let a launcher that opened it before
    // lock a file nobody else sees any more.
    const QString path = d->folder + QLatin1Char('/') + d->segmentKey;
    const int file
        = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file == -1) {
        warn(QStringLiteral("Single-instance guard: cannot open \"%1\": %2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
            + unguarded);
        return true;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(file);
        // Another launcher holds it: that is what the guard is for.
        if (error == EWOULDBLOCK)
            return false;
        warn(QStringLiteral("Single-instance guard: cannot lock \"%1\": %2")
                 .arg(path, QString::fromLocal8Bit(std::strerror(error)))
            + unguarded);
        return true;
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
