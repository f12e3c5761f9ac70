#include "tests/support/desktop.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"
#include "tests/support/windowmanagerproperties.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

const QString registrationUrl
    = QStringLiteral("vorneth://register?actionSource=launcher&browserType=embedded");
// Seconds between reminders in these tests.
constexpr int between = 3;

// The state letter and parent of a process, from the kernel's table; empty when it is not there.
QByteArray processStat(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) S ppid ...": the name may hold anything, so read after its last parenthesis.
    const QByteArray line = file.readAll();
    return line.mid(line.lastIndexOf(')') + 2);
}

// Gone, or dead and waiting to be reaped by whoever adopted it.
bool ended(qint64 pid)
{
    const QByteArray stat = processStat(pid);
    return stat.isEmpty() || stat.startsWith('Z');
}

// The child of this process that runs "gsettings monitor", or 0.
qint64 settingsMonitorOf(qint64 parent)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || ended(pid) || processStat(pid).split(' ').value(1).toLongLong() != parent)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (arguments.size() > 1 && arguments.at(0).endsWith("gsettings") && arguments.at(1) == "monitor")
            return pid;
    }
    return 0;
}

} // namespace

// The real launcher with the real dunst, its reminders due at once and every three seconds, and
// no Start-menu shortcut, so its reminders are its own cards: they wait while the desktop asks for
// quiet, the scheduler goes on as if they showed, and the late card still launches.
class tst_Quiet : public QObject {
    Q_OBJECT
public:
    enum Quiet { DunstPaused, FullScreen };
    Q_ENUM(Quiet)

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cardsWaitThenLaunch_data();
    void cardsWaitThenLaunch();
    void settingsMonitorEndsWithLauncher();

private:
    void start(const QStringList& extra = {});
    QString log() const;
    QList<testsupport::Window> cardWindows() const;

    QTemporaryDir folder;
    QProcess launcher;
    QString logPath;
    std::unique_ptr<QWidget> fullScreenWindow;
    std::unique_ptr<testsupport::WindowManagerProperties> windowManager;
};

void tst_Quiet::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(testsupport::registerUrlHandler());
}

void tst_Quiet::init()
{
    QFile::remove(qEnvironmentVariable("XDG_STATE_HOME") + "/vorneth-standin/urls");
    testsupport::xdotool({ "mousemove", "10", "500" });
}

void tst_Quiet::cleanup()
{
    if (launcher.state() != QProcess::NotRunning) {
        launcher.kill();
        launcher.waitForFinished();
    }
    windowManager.reset();
    fullScreenWindow.reset();
    QCOMPARE(QProcess::execute("dunstctl", { "set-paused", "false" }), 0);
}

void tst_Quiet::start(const QStringList& extra)
{
    const QString name = QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    logPath = folder.filePath(name + ".log");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", "1");
    environment.insert("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", "0");
    environment.insert("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS", QString::number(between));
    environment.insert("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "3600");
    environment.insert("VNLITE_IDLE_CHECK_INTERVAL_SECONDS", "0");
    environment.insert("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU", "1");
    environment.insert("VNLITE_SYSTEM_LANGUAGE_CODE", "31");
    environment.insert("VNLITE_LOG_FILE_PATH", logPath);
    for (const QString& variable : extra)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    launcher.setProcessEnvironment(environment);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(folder.filePath(name + ".stderr"));
    launcher.start(testsupport::launcherPath(), {});
    QVERIFY(launcher.waitForStarted());
}

QString tst_Quiet::log() const
{
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QList<testsupport::Window> tst_Quiet::cardWindows() const
{
    return testsupport::cardWindows(launcher.processId());
}

void tst_Quiet::cardsWaitThenLaunch_data()
{
    QTest::addColumn<Quiet>("quiet");
    QTest::newRow("dunst paused") << DunstPaused;
    QTest::newRow("full-screen window active") << FullScreen;
}

void tst_Quiet::cardsWaitThenLaunch()
{
    QFETCH(Quiet, quiet);
    if (quiet == DunstPaused) {
        QCOMPARE(QProcess::execute("dunstctl", { "set-paused", "true" }), 0);
    } else {
        fullScreenWindow = std::make_unique<QWidget>();
        fullScreenWindow->setStyleSheet("background: black");
        fullScreenWindow->showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(fullScreenWindow.get()));
        windowManager = std::make_unique<testsupport::WindowManagerProperties>();
        windowManager->setFullScreen(fullScreenWindow->winId());
        windowManager->setActive(fullScreenWindow->winId());
    }
    start();

    // The first reminder is shown as far as the scheduler knows, yet no card comes; the next is
    // due on time, counted from the first, and waits too.
    QTRY_VERIFY_WITH_TIMEOUT(
        log().contains("Showing first notification because 0 seconds have elapsed"), 10000);
    const QRegularExpression another(QStringLiteral("Showing another notification because (\\d+) seconds"));
    QTRY_VERIFY_WITH_TIMEOUT(another.match(log()).hasMatch(), 10000);
    QVERIFY(cardWindows().isEmpty());
    const int elapsed = another.match(log()).captured(1).toInt();
    QVERIFY2(elapsed >= between && elapsed <= between + 1, qPrintable(QString::number(elapsed)));

    // The desktop lets cards through again: the waiting ones slide in, the oldest at the corner.
    if (quiet == DunstPaused)
        QCOMPARE(QProcess::execute("dunstctl", { "set-paused", "false" }), 0);
    else
        windowManager->setActive(XCB_WINDOW_NONE);
    const QRect corner(QPoint(1913 - 394, 1070 - 102), testsupport::cardWindowSize);
    QTRY_VERIFY_WITH_TIMEOUT(cardWindows().size() >= 2, 5000);
    QTest::qWait(700); // the slide-in comes to rest within 500 ms
    QRect late;
    for (const testsupport::Window& window : cardWindows()) {
        if (window.geometry == corner)
            late = window.geometry;
    }
    QVERIFY(late.isValid());

    // A click on the late card launches the main application.
    const QPoint point = late.topLeft() + QPoint(150, 60);
    testsupport::xdotool(
        { "mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1" });
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
    QVERIFY(log().contains("Launching main app because notification was activated. Quitting..."));
}

// On GNOME the first card leaves a settings monitor running, a child of the launcher's; killed
// outright, the launcher cannot stop it, yet it must not outlive it.
void tst_Quiet::settingsMonitorEndsWithLauncher()
{
    start({ QStringLiteral("XDG_CURRENT_DESKTOP=GNOME"), QStringLiteral("GSETTINGS_BACKEND=memory") });
    qint64 child = 0;
    QTRY_VERIFY_WITH_TIMEOUT((child = settingsMonitorOf(launcher.processId())) > 0, 10000);
    const auto leaveNothing = qScopeGuard([child] {
        if (!ended(child))
            ::kill(pid_t(child), SIGKILL);
    });
    QVERIFY(log().contains("Showing first notification because 0 seconds have elapsed"));

    launcher.kill();
    QVERIFY(launcher.waitForFinished());
    QTRY_VERIFY(ended(child));
}

QTEST_MAIN(tst_Quiet)
#include "tst_quiet.moc"
