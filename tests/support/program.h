#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

// The built VornethLauncher.
QString launcherPath();

struct ProgramResult {
    bool finished = false; // false: still running at the timeout, and killed
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray standardError;
};

// Runs a program to its end (at most timeoutMs) with this environment.
ProgramResult runProgram(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment, int timeoutMs);

// Asks a program to end (SIGTERM), and kills it when it has not within graceMs; nothing when it is
// not running.
void stopProgram(QProcess& process, int graceMs = 5000);

// Starts the launcher with these settings over this process's environment. Its log goes to
// logBase + ".log", its standard error to logBase + ".stderr", its standard output nowhere.
void startLauncher(
    QProcess& launcher, const QString& logBase, const QList<QPair<QString, QString>>& settings);

// Removes every VNLITE_ variable from this process's environment, so the launcher's defaults apply.
void clearLauncherSettings();

// Runs the application's event loop until something calls QCoreApplication::quit(); false when
// timeoutMs pass first. The loop is the application's own, so a quit before it starts is not seen.
bool runUntilQuit(int timeoutMs);

} // namespace testsupport
