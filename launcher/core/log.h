#pragma once

#include <QFile>
#include <QString>
#include <QtGlobal>

namespace core {

// The optional log file; open only when a log path was given and could be opened.
extern QFile logFile;

// Stamps every message with the time and its level and writes it to the log file (when open)
// and to the debugger output.
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace core
