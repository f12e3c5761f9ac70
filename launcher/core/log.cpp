#include "launcher/core/log.h"

#include "platform/debugoutput.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTime>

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

// Qt may log from its own threads; one writer at a time keeps lines whole.
QMutex logMutex;

} // namespace

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The network stack's chatter is noise to us.
    if (message.contains(QLatin1String("QNetworkReplyHttpImpl")))
        return;

    QString line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz"));
    line += QLatin1String(" (") + levelText(type);
    const QString function = QString::fromUtf8(context.function);
    if (function.isEmpty())
        line += QLatin1String("): ");
    else
        line += QLatin1String(") (") + function + QLatin1String("): ");
    line += message;

    QMutexLocker locker(&logMutex);
    if (logFile.isOpen()) {
        // Flushed line by line, so the file is complete even when the process is killed.
        logFile.write(line.toUtf8() + '\n');
        logFile.flush();
    }
    platform::OutputDebugStringW(reinterpret_cast<platform::LPCWSTR>(line.utf16()));
    platform::OutputDebugStringW(u"\n");
}

} // namespace core
