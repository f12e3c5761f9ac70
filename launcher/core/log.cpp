#include "launcher/core/log.h"

#include "platform/debugoutput.h"
#include "platform/files.h"

#include <QTime>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

QFile logFile;

namespace {

QString levelText(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug");
    case QtWarningMsg:
        return QStringLiteral("Warning");
    case QtCriticalMsg:
        return QStringLiteral("Critical");
    case QtFatalMsg:
        return QStringLiteral("Fatal");
    default:
        return QStringLiteral("Unknown");
    }
}

// Qt and the notification events log from threads of their own; one writer at a time keeps lines
// whole and in the order of their times.
std::mutex logMutex;

} // namespace

LogFileOpening openLogFile(const QString& path)
{
    logFile.setFileName(path);
    // Non-blocking, so that a FIFO without a reader fails at once instead of waiting for one.
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return platform::pathKind(path, true) == platform::PathKind::Other ? LogFileOpening::NotRegularFile
                                                                           : LogFileOpening::Failed;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return LogFileOpening::NotRegularFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Emptied only now that it is known to be a file of its own.
    if (::ftruncate(fd, 0) != 0 || !logFile.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return LogFileOpening::Failed;
    }
    return LogFileOpening::Opened;
}

void warnLogIsNoFile(const QString& path)
{
    platform::warnNotRegularFile(path, true);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The network stack's chatter is noise to us.
    if (message.contains(QLatin1String("QNetworkReplyHttpImpl")))
        return;

    const std::lock_guard<std::mutex> lock(logMutex);
    QString line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz"));
    line += QLatin1String(" (") + levelText(type);
    const QString function = QString::fromUtf8(context.function);
    if (function.isEmpty())
        line += QLatin1String("): ");
    else
        line += QLatin1String(") (") + function + QLatin1String("): ");
    line += message;

    if (logFile.isOpen()) {
        // Flushed line by line, so the file is complete even when the process is killed.
        logFile.write(line.toUtf8() + '\n');
        logFile.flush();
    }
    platform::OutputDebugStringW(reinterpret_cast<platform::LPCWSTR>(line.utf16()));
    platform::OutputDebugStringW(u"\n");
}

} // namespace core
