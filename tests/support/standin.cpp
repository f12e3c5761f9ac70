#include "tests/support/standin.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace testsupport {

namespace {

// False covers a program that does not start, one still running after ten seconds, a crash and a
// non-zero exit code alike. The child's output goes straight to the test's own, so its messages
// show up in the test log.
bool runStandin(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(standinPath(), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

QString urlLogPath()
{
    return qEnvironmentVariable("XDG_STATE_HOME", QDir::homePath() + QStringLiteral("/.local/state"))
        + QStringLiteral("/vorneth-standin/urls");
}

} // namespace

QString standinPath()
{
    return QStringLiteral(VORNETH_STANDIN_PATH);
}

QByteArray urlHandlerEntry(const QString& program)
{
    return "[Desktop Entry]\nType=Application\nName=Vorneth stand-in\nNoDisplay=true\n"
           "MimeType=x-scheme-handler/vorneth;\nExec="
        // Unquoted: xdg-open's own Exec parser takes quotes as part of the program name.
        + program.toUtf8() + " open %u\n";
}

bool registerUrlHandler()
{
    const QString applications
        = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"))
        + QStringLiteral("/applications");
    if (!QDir().mkpath(applications))
        return false;
    QFile desktop(applications + QStringLiteral("/vorneth-standin.desktop"));
    if (!desktop.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    desktop.write(urlHandlerEntry());
    // Closing flushes the entry to disk before xdg-mime is run on it by name.
    desktop.close();
    QFile::remove(urlLogPath());
    QFile::remove(urlLogPath() + QStringLiteral(".environment"));
    return QProcess::execute(QStringLiteral("xdg-mime"),
               { QStringLiteral("default"), QStringLiteral("vorneth-standin.desktop"),
                   QStringLiteral("x-scheme-handler/vorneth") })
        == 0;
}

QStringList recordedUrls()
{
    QFile file(urlLogPath());
    // Without the file no URL has been recorded, which reads the same as an empty record.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Skipping empty parts drops the piece after the last newline: "a\nb\n" gives two entries, not
    // three.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList recordedEnvironment()
{
    QFile file(urlLogPath() + QStringLiteral(".environment"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool storeCredentials(int count)
{
    return runStandin({ QStringLiteral("store-credentials"), QString::number(count) });
}

bool storeCredentialsSize(const QString& value, bool asNumber)
{
    QStringList arguments { QStringLiteral("store-size"), value };
    if (asNumber)
        arguments << QStringLiteral("number");
    return runStandin(arguments);
}

bool removeCredentials()
{
    return runStandin({ QStringLiteral("remove-credentials") });
}

StandinServer::~StandinServer()
{
    stop();
}

bool StandinServer::start()
{
    // Keeps standard error out of the channel that start() and connections() read lines from.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setReadChannel(QProcess::StandardOutput);
    process.start(standinPath(), { QStringLiteral("serve") });
    if (!process.waitForStarted(10000))
        return false;
    // The stand-in says so once the server accepts connections.
    while (!process.canReadLine()) {
        // Data may arrive as part of a line, hence the loop until a whole one is there. The ten
        // seconds apply to each wait; a process that ends first makes the wait fail too.
        if (!process.waitForReadyRead(10000))
            return false;
    }
    return process.readLine().trimmed() == "listening";
}

void StandinServer::stop()
{
    // The destructor calls this again after an explicit stop(), which then ends here.
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(10000);
}

int StandinServer::connections()
{
    // A zero timeout takes in what the pipe already holds without waiting, so a connection made a
    // moment ago may be counted only by a later call. Lines are consumed as they are read, and
    // seen carries the total from call to call.
    process.waitForReadyRead(0);
    while (process.canReadLine()) {
        if (process.readLine().trimmed() == "connection")
            ++seen;
    }
    return seen;
}

} // namespace testsupport
