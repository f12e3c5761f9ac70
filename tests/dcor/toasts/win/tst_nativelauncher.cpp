#include "tests/support/desktop.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The sanitizer reports in a launcher's standard error that concern the launcher's own code: a
// killed launcher cannot turn them into its exit code. A race report none of whose frames lies in
// the launcher's binary is one between two accesses inside Qt or the system's libraries, which the
// race checker cannot order, as they are not instrumented; it does not count.
QStringList faultsOfOurs(const QString& errors)
{
    QStringList faults;
    for (const QString& report : errors.split(QStringLiteral("=================="))) {
        const bool race = report.contains(QLatin1String("WARNING: ThreadSanitizer"));
        if (report.contains(QLatin1String("ERROR: AddressSanitizer"))
            || report.contains(QLatin1String("runtime error:"))
            || (race && report.contains(QLatin1String("(VornethLauncher+"))))
            faults << report;
    }
    return faults;
}

} // namespace

// The launcher as a user runs it, its reminders shown by the real notification daemon (dunst) and
// driven with dunstctl, as a user's clicks would. Each case starts a daemon of its own, so that it
// can set the daemon's timeout and kill it.
class tst_NativeLauncher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void clickLaunches();
    void closeIsLogged();
    void expiryIsLogged();
    void daemonKilledBeforeReminder();
    void noSessionBus();

private:
    // The daemon, its notifications expiring after timeoutSeconds (0: never).
    void startDaemon(int timeoutSeconds = 0);
    void stopDaemon();
    void startLauncher(const QString& between = QStringLiteral("1000"),
        const QString& busAddress = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    static bool daemonOwnsService();
    static QString dunstctl(const QStringList& arguments);
    static int displayed() { return dunstctl({ "count", "displayed" }).trimmed().toInt(); }
    QString logText() const;
    int remindersLogged() const;
    QStringList cardWindowIds() const;

    QTemporaryDir dir;
    QProcess daemon;
    QProcess launcher;
    QString logPath;
};

const QString registrationUrl = "vorneth://register?actionSource=launcher&browserType=embedded";
const QString firstReminder = "Don't forget to register! You're seconds away from meeting new friends!";

void tst_NativeLauncher::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::registerUrlHandler());
    // The profile the installer made: the launcher writes its shortcut into its Vorneth folder.
    QVERIFY(QDir().mkpath(dir.filePath("appdata/Microsoft/Windows/Start Menu/Programs/Vorneth")));
}

void tst_NativeLauncher::init()
{
    QFile::remove(qEnvironmentVariable("XDG_STATE_HOME") + "/vorneth-standin/urls");
    logPath = dir.filePath(QString("%1.log").arg(QTest::currentTestFunction()));
}

void tst_NativeLauncher::cleanup()
{
    if (launcher.state() != QProcess::NotRunning) {
        launcher.kill();
        launcher.waitForFinished();
    }
    stopDaemon();
    QFile errorFile(logPath + ".stderr");
    const QString errors
        = errorFile.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(errorFile.readAll()) : QString();
    const QStringList faults = faultsOfOurs(errors);
    if (QTest::currentTestFailed() || !faults.isEmpty())
        qInfo().noquote() << "The launcher's standard error:\n" << errors.right(20000);
    QVERIFY2(faults.isEmpty(), "the launcher reported a fault of its own: see its standard error above");
}

bool tst_NativeLauncher::daemonOwnsService()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications"));
}

void tst_NativeLauncher::startDaemon(int timeoutSeconds)
{
    // Idle time grows without end on the virtual desktop: a threshold would hold every timeout.
    const QString config = dir.filePath(QString("%1.dunstrc").arg(QTest::currentTestFunction()));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QString("[global]\n"
                       "    idle_threshold = 0\n"
                       "    mouse_left_click = do_action, close_current\n"
                       "    mouse_right_click = close_current\n"
                       "[urgency_normal]\n"
                       "    timeout = %1\n")
                   .arg(timeoutSeconds)
                   .toUtf8());
    file.close();
    daemon.setStandardOutputFile(QProcess::nullDevice());
    daemon.setStandardErrorFile(dir.filePath(QString("%1.dunst.log").arg(QTest::currentTestFunction())));
    daemon.start("dunst", { "-conf", config });
    QVERIFY(daemon.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(daemonOwnsService(), 10000);
}

void tst_NativeLauncher::stopDaemon()
{
    if (daemon.state() == QProcess::NotRunning)
        return;
    daemon.kill();
    daemon.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!daemonOwnsService(), 10000);
}

QString tst_NativeLauncher::dunstctl(const QStringList& arguments)
{
    QProcess process;
    process.start("dunstctl", arguments);
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString tst_NativeLauncher::logText() const
{
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Reminders the launcher has decided to show so far, the first included.
int tst_NativeLauncher::remindersLogged() const
{
    const QString text = logText();
    return text.count("Showing first notification because")
        + text.count("Showing another notification because");
}

QStringList tst_NativeLauncher::cardWindowIds() const
{
    QStringList ids;
    for (const testsupport::Window& window : testsupport::cardWindows(launcher.processId()))
        ids << window.id;
    return ids;
}

void tst_NativeLauncher::startLauncher(const QString& between, const QString& busAddress)
{
    testsupport::clearLauncherSettings();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("APPDATA", dir.filePath("appdata"));
    environment.insert("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", "1");
    environment.insert("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", "0");
    environment.insert("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS", between);
    environment.insert("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "100000");
    environment.insert("VNLITE_IDLE_CHECK_INTERVAL_SECONDS", "0");
    environment.insert("VNLITE_SYSTEM_LANGUAGE_CODE", "31");
    environment.insert("VNLITE_LOG_FILE_PATH", logPath);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    // In a race-checking build the launcher's reports are judged from its standard error (see
    // faultsOfOurs), not by the exit code the checker would give it.
    environment.insert("TSAN_OPTIONS", environment.value("TSAN_OPTIONS") + " exitcode=0");
    launcher.setProcessEnvironment(environment);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(logPath + ".stderr");
    launcher.start(testsupport::launcherPath(), {});
    QVERIFY(launcher.waitForStarted());
}

void tst_NativeLauncher::clickLaunches()
{
    startDaemon();
    startLauncher();
    QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 10000);
    dunstctl({ "action" });
    QVERIFY(launcher.waitForFinished(10000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
}

void tst_NativeLauncher::closeIsLogged()
{
    startDaemon();
    startLauncher();
    QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 10000);
    dunstctl({ "close" });
    QTRY_VERIFY_WITH_TIMEOUT(
        logText().contains("Toast Dismissed.  \"The user dismissed this toast\""), 10000);
    const QJsonArray history = QJsonDocument::fromJson(dunstctl({ "history" }).toUtf8())
                                   .object()
                                   .value("data")
                                   .toArray()
                                   .at(0)
                                   .toArray();
    QVERIFY(!history.isEmpty()); // the newest first
    const QJsonObject entry = history.at(0).toObject();
    QCOMPARE(entry.value("summary").toObject().value("data").toString(), "Vorneth");
    QCOMPARE(entry.value("body").toObject().value("data").toString(), firstReminder);
    QCOMPARE(entry.value("appname").toObject().value("data").toString(), "Vorneth Launcher");
    // Dismissed, not clicked: the launcher goes on.
    QCOMPARE(launcher.state(), QProcess::Running);
    QVERIFY(testsupport::recordedUrls().isEmpty());
}

void tst_NativeLauncher::expiryIsLogged()
{
    startDaemon(1);
    startLauncher();
    QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Toast Dismissed.  \"The toast has timed out\""), 10000);
    QCOMPARE(displayed(), 0);
    // Timed out, not clicked: the launcher goes on, and shows no card in its place.
    QCOMPARE(launcher.state(), QProcess::Running);
    QVERIFY(testsupport::recordedUrls().isEmpty());
    QVERIFY(cardWindowIds().isEmpty());
}

void tst_NativeLauncher::daemonKilledBeforeReminder()
{
    startDaemon();
    // Four seconds between reminders: a card's three seconds on screen and its fade end before the
    // next is due, and "at once" means before the next reminder.
    startLauncher("4");
    QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 10000);
    QVERIFY(cardWindowIds().isEmpty());
    dunstctl({ "close" });
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Toast Dismissed."), 10000);
    stopDaemon();
    QCOMPARE(remindersLogged(), 1); // the second is still to come

    // Each reminder from now on is a card of its own, seen before the next reminder is due. The
    // reminders are counted after the windows are read, so a late card counts against itself.
    QStringList seen;
    for (int reminder = 2; reminder <= 3; ++reminder) {
        QString card;
        int logged = 0;
        QElapsedTimer clock;
        clock.start();
        while (card.isEmpty() && clock.elapsed() < 15000) {
            for (const QString& id : cardWindowIds()) {
                if (!seen.contains(id))
                    card = id;
            }
            logged = remindersLogged();
            if (card.isEmpty())
                QTest::qWait(50);
        }
        QVERIFY2(!card.isEmpty(), qPrintable(QString("no card for reminder %1").arg(reminder)));
        QCOMPARE(logged, reminder);
        seen << card;
    }
    QCOMPARE(launcher.state(), QProcess::Running);
}

void tst_NativeLauncher::noSessionBus()
{
    // Nothing listens at this address: the launcher has no session bus at all.
    startLauncher("1000", "unix:path=" + dir.filePath("no-bus"));
    QTRY_COMPARE_WITH_TIMEOUT(cardWindowIds().size(), 1, 15000);
    QCOMPARE(remindersLogged(), 1);
    QCOMPARE(launcher.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_NativeLauncher)
#include "tst_nativelauncher.moc"
