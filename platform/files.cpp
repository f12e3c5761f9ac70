#include "platform/files.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

QString xdgFolder(const char* variable, const char* underHome)
{
    const QByteArray value = qgetenv(variable);
    if (value.startsWith('/'))
        return QDir::cleanPath(QFile::decodeName(value));
    const QString home = homeFolder();
    return home.isEmpty() ? QString() : QDir::cleanPath(home + QLatin1String(underHome));
}

bool writeAll(int fd, const QByteArray& contents)
{
    const char* data = contents.constData();
    qsizetype left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// A folder of this user (a link to one, with followLinks) that nobody else may enter or write.
bool isPrivateFolder(const QByteArray& path, bool followLinks)
{
    struct stat info = {};
    const int result = followLinks ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info);
    return result == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Made private if missing; a folder that was there already counts only when it is private too.
bool makePrivateFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isPrivateFolder(path, false);
}

QString runtimeBase()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime, true))
        return QDir::cleanPath(QFile::decodeName(runtime));

    // The folder the login made for this user, which a session without the variable still has.
    const QByteArray perUser = "/run/user/" + QByteArray::number(::geteuid());
    if (isPrivateFolder(perUser, true))
        return QFile::decodeName(perUser);

    // A folder of our own in the user's cache folder, where nobody else can have made it first (a
    // name in the shared temporary folder could be taken by anyone).
    const QString cache = cacheHomeFolder();
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return QString();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const QByteArray fallback = QFile::encodeName(cache) + "/vorneth-runtime-" + QByteArray(host);
    return makePrivateFolder(fallback) ? QFile::decodeName(fallback) : QString();
}

} // namespace

QString homeFolder()
{
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/'))
        return QDir::cleanPath(QFile::decodeName(home));
    // No usable HOME: the account's own home folder, never the file system's root.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    struct passwd entry = {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_dir || found->pw_dir[0] != '/')
        return QString();
    return QDir::cleanPath(QFile::decodeName(found->pw_dir));
}

QString configHomeFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

QString cacheHomeFolder()
{
    return xdgFolder("XDG_CACHE_HOME", "/.cache");
}

QString privateRuntimeFolder(const QString& subfolder)
{
    const QString base = runtimeBase();
    if (base.isEmpty() || subfolder.isEmpty())
        return base;
    if (subfolder.contains(QLatin1Char('/')) || subfolder == QLatin1String("..")
        || subfolder == QLatin1String("."))
        return QString();
    const QString folder = base + QLatin1Char('/') + subfolder;
    return makePrivateFolder(QFile::encodeName(folder)) ? folder : QString();
}

PathKind pathKind(const QString& path, bool followLinks)
{
    struct stat info = {};
    const QByteArray native = QFile::encodeName(path);
    if ((followLinks ? ::stat(native.constData(), &info) : ::lstat(native.constData(), &info)) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Other;
    return S_ISREG(info.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

std::optional<QByteArray> readRegularFile(const QString& path, bool followLinks)
{
    // Non-blocking, so that a FIFO opens at once and is then turned down.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return std::nullopt;
    struct stat info = {};
    std::optional<QByteArray> contents;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        QByteArray bytes;
        char chunk[16384];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got == 0)
                    contents = bytes;
                break;
            }
            bytes.append(chunk, static_cast<int>(got));
        }
    }
    ::close(fd);
    return contents;
}

bool replaceRegularFile(const QString& path, const QByteArray& contents)
{
    const QByteArray target = QFile::encodeName(path);
    struct stat old = {};
    const bool existed = ::lstat(target.constData(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        warnNotRegularFile(path, true);
        return false;
    }

    // A fresh name beside the file, created exclusively: nothing at it is followed or reused.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target + ".new-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The old file's permissions carry over, as an editor's save keeps them.
    bool written
        = (!existed || ::fchmod(fd, old.st_mode & 07777) == 0) && writeAll(fd, contents) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void warnNotRegularFile(const QString& path, bool writing)
{
    // No context: the line reads the same in every build type.
    QMessageLogger().warning().noquote()
        << (writing ? QStringLiteral("Not writing \"%1\": it is not a regular file")
                    : QStringLiteral("Not reading \"%1\": it is not a regular file"))
               .arg(path);
}

std::optional<sockaddr_un> localSocketAddress(const QByteArray& path)
{
    sockaddr_un address = {};
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return address;
}

} // namespace platform
