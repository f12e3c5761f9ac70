#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>

namespace core {

// The optional log file; open only when a log path was given and could be opened.
extern QFile logFile;

enum class LogFileOpening { Opened, Failed, NotRegularFile };

// Opens logFile at path, emptied, when the path holds a regular file or nothing yet. Anything
// else is left alone: a FIFO would block the launcher until someone reads it.
LogFileOpening openLogFile(const QString& path);
// Logs that the log path was left alone for holding something else than a file.
void warnLogIsNoFile(const QString& path);

// Stamps every message with the time and its level and writes it to the log file (when open)
// and to the debugger output.
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace core
