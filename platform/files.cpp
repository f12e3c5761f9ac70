#include "platform/files.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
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

} // namespace platform
