#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The launcher as a user runs it, its reminders shown by the real notification daemon (dunst) and
// driven with dunstctl, as a user's clicks would.
class tst_NativeLauncher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void clickLaunches();
    void closeIsLogged();

private:
    void startLauncher();
    static QString dunstctl(const QStringList& arguments);
    static int displayed() { return dunstctl({ "count", "displayed" }).trimmed().toInt(); }
    QString logText() const;

    QTemporaryDir dir;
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
    dunstctl({ "close-all" });
    QFile::remove(qEnvironmentVariable("XDG_STATE_HOME") + "/vorneth-standin/urls");
    logPath = dir.filePath(QString("%1.log").arg(QTest::currentTestFunction()));
}

void tst_NativeLauncher::cleanup()
{
    if (launcher.state() != QProcess::NotRunning) {
        launcher.kill();
        launcher.waitForFinished();
    }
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

void tst_NativeLauncher::startLauncher()
{
    testsupport::clearLauncherSettings();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("APPDATA", dir.filePath("appdata"));
    environment.insert("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", "1");
    environment.insert("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", "0");
    environment.insert("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS", "1000");
    environment.insert("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "100000");
    environment.insert("VNLITE_IDLE_CHECK_INTERVAL_SECONDS", "0");
    environment.insert("VNLITE_SYSTEM_LANGUAGE_CODE", "31");
    environment.insert("VNLITE_LOG_FILE_PATH", logPath);
    launcher.setProcessEnvironment(environment);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    launcher.start(testsupport::launcherPath(), {});
    QVERIFY(launcher.waitForStarted());
}

void tst_NativeLauncher::clickLaunches()
{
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
    QCOMPARE(entry.value("appname").toObject().value("data").toString(), "QZK.VornethLauncher.NG");
    // Dismissed, not clicked: the launcher goes on.
    QCOMPARE(launcher.state(), QProcess::Running);
    QVERIFY(testsupport::recordedUrls().isEmpty());
}

QTEST_GUILESS_MAIN(tst_NativeLauncher)
#include "tst_nativelauncher.moc"
