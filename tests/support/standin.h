#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

// The stand-in main application (tools/standin), driven the way the launcher meets the real one.
QString standinPath();

// The desktop entry that makes the stand-in (this copy of it, or the one built) a handler of
// vorneth:// URLs.
QByteArray urlHandlerEntry(const QString& program = standinPath());
// Makes the stand-in the user's handler of vorneth:// URLs in the test's XDG folders.
bool registerUrlHandler();
// URLs the handler was opened with so far, in order.
QStringList recordedUrls();
// The environment the handler was last opened in, as NAME=value lines.
QStringList recordedEnvironment();

// Stores `count` users the way the main application does.
bool storeCredentials(int count);
// Writes the users' count as raw text, or as a number.
bool storeCredentialsSize(const QString& value, bool asNumber);
bool removeCredentials();

// The main application's local server, listening from start() until stop() or destruction.
class StandinServer {
public:
    StandinServer() = default;
    ~StandinServer();
    bool start();
    void stop();
    // Connections the server has accepted so far.
    int connections();

private:
    Q_DISABLE_COPY(StandinServer)
    QProcess process;
    int seen = 0;
};

} // namespace testsupport
