/*
 * Checks the launcher's log handler at two levels: called directly in this process, with
 * core::logFile pointing into a temporary folder, and through whole launcher runs whose log file
 * and standard error are read back. init() opens an emptied log file before each test row and
 * cleanup() closes it, so the in-process tests share that global object but not its contents. The
 * program also serves as its own child: with TST_LOG_CHILD set, main() skips the tests and only
 * logs a few messages for the parent to compare. Launcher runs are steered by environment
 * variables, a StandinServer or stored credentials.
 */
#include "launcher/core/log.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Matches "12:30:05:123 (Debug): first" and captures "Debug" and "first". The type must be
// followed directly by "): ", so a line that also carries a function name does not match.
const QRegularExpression plainLine(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d \\((\\w+)\\): (.*)$"));

// The launcher's settings dump, the first thing of every run.
const QStringList dumpWithDefaults {
    "VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS: 120",
    "VNLITE_IDLE_CHECK_INTERVAL_SECONDS: 600",
    "VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS: 3600",
    "VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS: 900",
    "VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH 1200",
    "VNLITE_BYPASS_CHECK_FOR_RUNNING_VORNETH: false",
    "VNLITE_BYPASS_CHECK_FOR_EXISTING_NICKNAMES: false",
};

// The messages of lines in the launcher's format; a line in any other form fails the test.
QStringList messagesOf(const QByteArray& text)
{
    // Empty parts are skipped, so the newline that ends the last line adds no entry.
    QStringList messages;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = plainLine.match(line);
        // One entry replaces everything collected so far, so comparing with an expected list shows
        // the offending line.
        if (!match.hasMatch())
            return { "unexpected line: " + line };
        // The time is dropped because it differs from run to run.
        messages << match.captured(1) + ": " + match.captured(2);
    }
    return messages;
}

// A file that can't be opened gives the same empty result as an empty file. The polling tests rely
// on this while the launcher has not yet created its log.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Other variables are passed on as they are, including any VNLITE_ setting. The tests that expect
// the default dump therefore need an environment that sets none of them. A null path leaves the
// log variable as inherited, while an empty one would still be set.
QProcessEnvironment launcherEnvironment(const QString& logPath)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!logPath.isNull())
        environment.insert("VNLITE_LOG_FILE_PATH", logPath);
    return environment;
}

// In a child run of this test program: the handler alone, writing what the parent asks for.
int logInChild()
{
    // The file is opened before the handler is installed, so the first message already finds it
    // open.
    const QString path = qEnvironmentVariable("TST_LOG_FILE");
    if (!path.isEmpty()) {
        core::logFile.setFileName(path);
        core::logFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    qInstallMessageHandler(core::logMessageHandler);
    qDebug() << "first";
    // Holds the network noise text that the handler drops, so the parent expects four lines from
    // these five messages.
    qWarning() << "reply from QNetworkReplyHttpImpl dropped";
    qInfo() << "informed";
    qCritical() << "critical";
    qWarning() << "last";
    return 0;
}

} // namespace

class tst_Log : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void lines_data();
    void lines();
    void debuggerOutput();
    void concurrentWriters();
    void launcherLogStartsWithDump();
    void restartTruncates();
    void completeAfterKill();
    void brokenStandardError_data();
    void brokenStandardError();
    void badPaths_data();
    void badPaths();

private:
    // Lives as long as the test object, so files stay between tests. Tests use file names of their
    // own, or truncate or remove what an earlier row left.
    QTemporaryDir dir;
};

void tst_Log::init()
{
    QVERIFY(dir.isValid());
    // The name can be changed only while the file is closed, which cleanup() sees to after the
    // previous row.
    core::logFile.setFileName(dir.filePath("log.txt"));
    QVERIFY(core::logFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
}

// Runs after a failed row too, so credentials stored by restartTruncates() do not reach the next
// launcher run.
void tst_Log::cleanup()
{
    core::logFile.close();
    testsupport::removeCredentials();
}

void tst_Log::lines_data()
{
    QTest::addColumn<int>("type");
    // A null array and an empty one are different cases here: lines() turns the first into a null
    // pointer and the second into a pointer to an empty string. Both must leave out the function
    // part.
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected"); // after the time; empty: nothing written

    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray() << "hello"
                           << " (Debug): hello";
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray() << "w"
                             << " (Warning): w";
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray() << "c"
                              << " (Critical): c";
    // The handler is called directly with this type. Going through qFatal() would abort the test
    // program once the handler returned.
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray() << "f"
                           << " (Fatal): f";
    QTest::newRow("info is unknown") << int(QtInfoMsg) << QByteArray() << "i"
                                     << " (Unknown): i";
    QTest::newRow("with function") << int(QtDebugMsg) << QByteArray("void f(int)") << "x"
                                   << " (Debug) (void f(int)): x";
    QTest::newRow("empty function") << int(QtDebugMsg) << QByteArray("") << "x"
                                    << " (Debug): x";
    QTest::newRow("UTF-8") << int(QtDebugMsg) << QByteArray() << QString::fromUtf8(u8"Grüße ĐÂY ؟")
                           << QString::fromUtf8(u8" (Debug): Grüße ĐÂY ؟");
    QTest::newRow("network noise") << int(QtWarningMsg) << QByteArray() << "x QNetworkReplyHttpImpl y"
                                   << QString();
    QTest::newRow("noise check is case-sensitive")
        << int(QtWarningMsg) << QByteArray() << "qnetworkreplyhttpimpl"
        << " (Warning): qnetworkreplyhttpimpl";
}

void tst_Log::lines()
{
    QFETCH(int, type);
    QFETCH(QByteArray, function);
    QFETCH(QString, message);
    QFETCH(QString, expected);

    // The context keeps only the pointer, so it is valid just as long as the local array
    // "function" is.
    const QMessageLogContext context(
        "file.cpp", 7, function.isNull() ? nullptr : function.constData(), nullptr);
    const QTime before = QTime::currentTime();
    core::logMessageHandler(static_cast<QtMsgType>(type), context, message);

    // The log file is still open here, so the line can be read only if the handler has flushed it
    // before returning.
    const QString written = QString::fromUtf8(readFile(core::logFile.fileName()));
    if (expected.isEmpty()) {
        QCOMPARE(written, QString());
        return;
    }
    QVERIFY2(written.endsWith(expected + "\n"), qPrintable(written));
    // Together with the check of the ending, this proves that one call wrote one line and nothing
    // before it.
    QCOMPARE(written.count(QLatin1Char('\n')), 1);
    QVERIFY(!written.contains(QLatin1Char('\r')));
    // "hh:mm:ss:zzz" takes 2+1+2+1+2+1+3 = 12 characters.
    const QTime stamp = QTime::fromString(written.left(12), "hh:mm:ss:zzz");
    QVERIFY2(stamp.isValid(), qPrintable(written));
    QVERIFY(qAbs(before.msecsTo(stamp)) < 60000);
}

// Uses a child process because the handler's standard error output has to be captured apart from
// the test framework's own.
void tst_Log::debuggerOutput()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // main() only looks at whether this is set, not at its value.
    environment.insert("TST_LOG_CHILD", "1");
    environment.insert("TST_LOG_FILE", dir.filePath("child.txt"));
    const testsupport::ProgramResult result
        = testsupport::runProgram(QCoreApplication::applicationFilePath(), {}, environment, 30000);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QStringList expected { "Debug: first", "Unknown: informed", "Critical: critical", "Warning: last" };
    // Standard error and the log file must carry the same lines in the same order.
    QCOMPARE(messagesOf(result.standardError), expected);
    QCOMPARE(messagesOf(readFile(dir.filePath("child.txt"))), expected);
}

void tst_Log::concurrentWriters()
{
    constexpr int threads = 4;
    constexpr int linesPerThread = 300;
    QVector<QThread*> writers;
    for (int t = 0; t < threads; ++t) {
        // t is copied into each thread's function, because the loop goes on changing it while
        // earlier threads run.
        writers << QThread::create([t] {
            const QMessageLogContext context;
            for (int i = 0; i < linesPerThread; ++i)
                core::logMessageHandler(
                    QtDebugMsg, context, QString("writer %1 line %2 %3").arg(t).arg(i).arg(QString(50, 'x')));
        });
        writers.last()->start();
    }
    for (QThread* writer : writers) {
        // A QThread must not be deleted while it runs, so each one is waited for first.
        QVERIFY(writer->wait(60000));
        delete writer;
    }
    const QStringList messages = messagesOf(readFile(core::logFile.fileName()));
    // 4 threads with 300 lines each make 1200. Lines torn or mixed together would break the format
    // or this count, or fail the check of start and end below. The order between threads is left
    // open.
    QCOMPARE(messages.size(), threads * linesPerThread);
    for (const QString& message : messages)
        QVERIFY2(
            message.startsWith("Debug: writer ") && message.endsWith(QString(50, 'x')), qPrintable(message));
}

void tst_Log::launcherLogStartsWithDump()
{
    // Quits on its first tick: the main application is running.
    testsupport::StandinServer server;
    // Has to be running before the launcher starts, since the first tick already looks for it.
    QVERIFY(server.start());
    const QString path = dir.filePath("launcher.log");
    const testsupport::ProgramResult result
        = testsupport::runProgram(testsupport::launcherPath(), {}, launcherEnvironment(path), 30000);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);

    // Nine lines in all: seven settings, the log path and the reason for quitting. The path is in
    // quotes because qDebug() prints a QString that way.
    QStringList expected;
    for (const QString& line : dumpWithDefaults)
        expected << "Debug: " + line;
    expected << "Debug: VNLITE_LOG_FILE_PATH: \"" + path + "\""
             << "Debug: Skipping check because Vorneth is running. Quitting...";
    QCOMPARE(messagesOf(readFile(path)), expected);
    QCOMPARE(messagesOf(result.standardError), expected);
}

void tst_Log::restartTruncates()
{
    const QString path = dir.filePath("twice.log");
    {
        // The inner block ends the server before the second run, which must not find the
        // application running and so gets as far as the nickname check.
        testsupport::StandinServer server;
        QVERIFY(server.start());
        QVERIFY(testsupport::runProgram(testsupport::launcherPath(), {}, launcherEnvironment(path), 30000)
                    .finished);
    }
    // Without text from the first run in the file, the second could not show that it was
    // truncated.
    QVERIFY(readFile(path).contains("Skipping check because Vorneth is running"));

    QVERIFY(testsupport::storeCredentials(1));
    const testsupport::ProgramResult second
        = testsupport::runProgram(testsupport::launcherPath(), {}, launcherEnvironment(path), 30000);
    QVERIFY(second.finished);
    const QStringList messages = messagesOf(readFile(path));
    // Seven settings, the path and one closing line. Appending to the first run's nine lines would
    // give 18.
    QCOMPARE(messages.size(), 9);
    QCOMPARE(messages.first(), "Debug: " + dumpWithDefaults.first());
    QCOMPARE(messages.last(),
        QString("Debug: Found already existing nicknames, remove itself from system autostart. Quitting..."));
}

void tst_Log::completeAfterKill()
{
    const QString path = dir.filePath("killed.log");
    QProcessEnvironment environment = launcherEnvironment(path);
    // With the default of 900 seconds the reminder would come long after the timeout below.
    environment.insert("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", "0");
    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    launcher.start(testsupport::launcherPath(), QStringList());
    QVERIFY(launcher.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("Showing first notification"), 20000);

    ::kill(static_cast<pid_t>(launcher.processId()), SIGKILL);
    // SIGKILL can't be caught, so no destructor or final flush runs. What is in the file now was
    // written out line by line before.
    QVERIFY(launcher.waitForFinished());
    QCOMPARE(launcher.exitStatus(), QProcess::CrashExit);

    const QByteArray text = readFile(path);
    // The closing newline shows that the last line was not cut off.
    QVERIFY(text.endsWith('\n'));
    const QStringList messages = messagesOf(text);
    QCOMPARE(messages.size(), 9);
    QVERIFY2(messages.last().startsWith("Debug: Showing first notification because "),
        qPrintable(messages.last()));
}

void tst_Log::brokenStandardError_data()
{
    QTest::addColumn<QString>("kind");
    // Descriptor 2 closed: the next file the launcher opens (the X connection) would get it.
    QTest::newRow("closed") << "closed";
    QTest::newRow("all three closed") << "all closed";
    // A pipe whose reader is gone, as when the terminal or journal that started it went away.
    QTest::newRow("reader gone") << "reader gone";
}

// The launcher shows its first reminder and keeps running, whatever became of standard error.
void tst_Log::brokenStandardError()
{
    QFETCH(QString, kind);
    // "all closed" gives "broken-stderr-all-closed.log". replace() changes its string in place,
    // hence the copy of kind.
    const QString path = dir.filePath("broken-stderr-" + QString(kind).replace(' ', '-') + ".log");
    // An old log would satisfy the wait below before the launcher had written anything.
    QFile::remove(path);
    QProcessEnvironment environment = launcherEnvironment(path);
    environment.insert("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", "0");
    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    int ends[2] = { -1, -1 };
    if (kind == "reader gone") {
        // Only the launcher holds the pipe's writing end: opened through /proc while the reader
        // still exists, both ends are closed here once it runs.
        QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        // Opening the /proc path gives QProcess a writing end of its own. O_CLOEXEC keeps the
        // original two out of the child, where an inherited reading end would leave the pipe with
        // a reader.
        launcher.setStandardErrorFile(QString("/proc/self/fd/%1").arg(ends[1]));
    }
    // QProcess ignores SIGPIPE in this process, and children inherit that; a session does not.
    const QString closing = kind == "closed" ? "2>&-" : kind == "all closed" ? "<&- >&- 2>&-" : "";
    // For "closed" the shell runs exec "$0" 2>&- with the launcher's path as $0. Because of exec
    // the launcher takes over the shell's process, so terminate() reaches the launcher itself.
    launcher.start("env",
        { "--default-signal=PIPE", "sh", "-c", "exec \"$0\" " + closing, testsupport::launcherPath() });
    QVERIFY(launcher.waitForStarted());
    if (ends[0] >= 0) {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    QTRY_VERIFY_WITH_TIMEOUT(readFile(path).contains("Showing first notification"), 20000);
    // Alive after its lines went nowhere: it ends as asked, by its own teardown.
    launcher.terminate();
    QVERIFY(launcher.waitForFinished(10000));
    // A process that SIGTERM simply killed would count as CrashExit, so this holds only if the
    // launcher handles the signal and leaves by itself.
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
}

void tst_Log::badPaths_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("warned"); // a path that holds something else than a file is named
    QTest::newRow("missing folder") << "missing/folder/log.txt" << false;
    QTest::newRow("parent is a file") << "plain-file/log.txt" << false;
    QTest::newRow("path is a folder") << "folder" << true;
    QTest::newRow("path is a FIFO") << "fifo" << true;
}

void tst_Log::badPaths()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, warned);
    // Every row gets all the obstacles, though it uses at most one of them.
    QFile plain(dir.filePath("plain-file"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir(dir.path()).mkpath("folder"));
    // Nobody reads the FIFO: opening it to write would wait for a reader for good.
    QFile::remove(dir.filePath("fifo"));
    // mkfifo() fails on a name that exists, so the FIFO of the previous row has to go first.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);

    testsupport::StandinServer server;
    QVERIFY(server.start());
    const QString path = dir.filePath(relativePath);
    const testsupport::ProgramResult result
        = testsupport::runProgram(testsupport::launcherPath(), {}, launcherEnvironment(path), 30000);
    // A launcher stuck on opening the FIFO would fail here.
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    QStringList messages = messagesOf(result.standardError);
    // The warning comes before the settings dump. Taking it off leaves the same nine messages for
    // every row.
    if (warned)
        QCOMPARE(messages.takeFirst(), "Warning: Not writing \"" + path + "\": it is not a regular file");
    QCOMPARE(messages.size(), 9);
    QCOMPARE(messages.last(), QString("Debug: Skipping check because Vorneth is running. Quitting..."));
    QVERIFY(!QFileInfo(path).isFile());
    // The launcher must not create missing parent folders for its log.
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
}

int main(int argc, char** argv)
{
    // Comes before QTest::qExec(), which installs a message handler of its own. A child that went
    // on to the tests would also start children in turn.
    if (qEnvironmentVariableIsSet("TST_LOG_CHILD"))
        return logInChild();
    // debuggerOutput() needs the application object to find the path of this program.
    QCoreApplication application(argc, argv);
    tst_Log test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log.moc"
