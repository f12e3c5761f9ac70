#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/un.h>

namespace platform {

// The user's folders by the XDG Base Directory rules: an absolute XDG_CONFIG_HOME or
// XDG_CACHE_HOME wins, a relative one is ignored; otherwise the folder under the home folder
// (HOME when absolute, else the account's). Empty when no home folder can be had.
QString homeFolder();
QString configHomeFolder();
QString cacheHomeFolder();

// The user's private runtime folder, where only this user can create, replace or read files:
// XDG_RUNTIME_DIR when it is absolute and a folder of this user closed to everyone else; else, for a
// session that did not set it, /run/user/<uid> on the same terms; else a folder of our own in the
// user's cache folder, one per machine (a home folder may be shared by several). With a subfolder,
// that folder inside it, created private and held to the same terms. Empty when none can be had.
QString privateRuntimeFolder(const QString& subfolder = QString());

// What stands at a path, a link itself or (followLinks) what it leads to.
enum class PathKind { Missing, RegularFile, Other };
PathKind pathKind(const QString& path, bool followLinks);

// The contents of the regular file at path (a link is followed when followLinks is set); nothing
// when it is missing, is anything else (a FIFO, a folder, a device) or cannot be read. Never
// waits for a writer, as opening a FIFO to read would.
std::optional<QByteArray> readRegularFile(const QString& path, bool followLinks);

// Writes a regular file through a new one renamed into place, so that a crash leaves the old
// file or the new one and a hard link to the old one keeps it. A path holding anything else (a
// link, whose target is someone's file, a FIFO, a folder) is left as it is: false, and logged.
bool replaceRegularFile(const QString& path, const QByteArray& contents);

// Logs that a path is skipped because it holds something else than a regular file.
void warnNotRegularFile(const QString& path, bool writing);

// The address of a local (Unix) socket at this path; nothing when the path is empty or too long.
std::optional<sockaddr_un> localSocketAddress(const QByteArray& path);

} // namespace platform
