/*
 * Starts, waits for and ends the tests' child processes, and prepares the environment they
 * inherit. The waits on a child block with a time limit, while runUntilQuit spins the
 * application's own event loop. startLauncher copies this process's environment when it is called,
 * so clearLauncherSettings has an effect on a launcher only if it ran before.
 */
#include "tests/support/program.h"

#include <QCoreApplication>
#include <QTimer>

namespace testsupport {

QString launcherPath()
{
    return QStringLiteral(VORNETH_LAUNCHER_PATH);
}

ProgramResult runProgram(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramResult result;
    // A program that cannot be started leaves the defaults: finished false, CrashExit and exit
    // code -1.
    if (!process.waitForStarted(10000))
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        // The exit status below is the child's own only once the kill has been taken in, so a run
        // that timed out reports CrashExit.
        process.waitForFinished(10000);
    }
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
    result.standardError = process.readAllStandardError();
    return result;
}

void stopProgram(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

void startLauncher(QProcess& launcher, const QString& logBase, const QList<QPair<QString, QString>>& settings)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : settings)
        environment.insert(name, value);
    // Inserted after the settings, so logBase wins over a log path given among them.
    environment.insert(QStringLiteral("VNLITE_LOG_FILE_PATH"), logBase + QStringLiteral(".log"));
    launcher.setProcessEnvironment(environment);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(logBase + QStringLiteral(".stderr"));
    launcher.start(launcherPath(), {});
}

void clearLauncherSettings()
{
    const QStringList names = QProcessEnvironment::systemEnvironment().keys();
    for (const QString& name : names) {
        if (name.startsWith(QLatin1String("VNLITE_")))
            qunsetenv(name.toLocal8Bit().constData());
    }
}

bool runUntilQuit(int timeoutMs)
{
    // quit() exits with 0; the watchdog with a code nothing else uses.
    constexpr int timedOut = 0x7e57;
    // Destroyed on return, so a late timeout cannot end a loop that runs afterwards.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(timedOut); });
    watchdog.start(timeoutMs);
    return QCoreApplication::exec() != timedOut;
}

} // namespace testsupport
