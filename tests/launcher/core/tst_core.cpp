#include "launcher/core/core.h"
#include "launcher/core/core_p.h"
#include "launcher/core/log.h"
#include "launcher/core/messages.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QtTest>

// The controller in this process, with short delays, against the stand-in main application, the
// real X server's idle time and the real xdg-open. The notification manager does not exist yet:
// a due reminder is checked where it would be handed over (CorePrivate::lastReminder).
class tst_Core : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void mainApplicationRunning();
    void credentialsStored();
    void bypassesKeepReminding();
    void idleEveryTick();
    void launchAndReminderInOneTick();
    void firstReminderOnFirstTick();
    void rotation_data();
    void rotation();
    void activation();
    void tickPeriod_data();
    void tickPeriod();

private:
    // The settings take the environment when the controller is built.
    void setDelays(const char* mainTimer, const char* first, const char* between, const char* launch);
    QStringList logMessages() const;
    bool autostartEntryExists() const;

    QTemporaryDir dir;
    QString logPath;
};

namespace {

const QString registrationUrl = "vorneth://register?actionSource=launcher&browserType=embedded";

} // namespace

void tst_Core::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::registerUrlHandler());
}

void tst_Core::init()
{
    testsupport::clearLauncherSettings();
    // Never idle unless a test says so.
    qputenv("VNLITE_IDLE_CHECK_INTERVAL_SECONDS", "0");
    qputenv("VNLITE_SYSTEM_LANGUAGE_CODE", "31");
    logPath = dir.filePath(QString("%1.log").arg(QTest::currentTestFunction()));
    qputenv("VNLITE_LOG_FILE_PATH", logPath.toUtf8());
    QFile::remove(qEnvironmentVariable("XDG_STATE_HOME") + "/vorneth-standin/urls");
}

void tst_Core::cleanup()
{
    QVERIFY(testsupport::removeCredentials());
    // One log file per controller: let the next one open its own.
    core::logFile.close();
}

void tst_Core::setDelays(const char* mainTimer, const char* first, const char* between, const char* launch)
{
    qputenv("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", mainTimer);
    qputenv("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", first);
    qputenv("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS", between);
    qputenv("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", launch);
}

QStringList tst_Core::logMessages() const
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList messages;
    // Past the 8 lines of the settings dump, without the time stamps.
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts).mid(8);
    for (const QString& line : lines)
        messages << line.mid(line.indexOf("): ") + 3);
    return messages;
}

bool tst_Core::autostartEntryExists() const
{
    return QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/VornethLauncher.desktop");
}

void tst_Core::mainApplicationRunning()
{
    testsupport::StandinServer server;
    QVERIFY(server.start());
    QVERIFY(testsupport::storeCredentials(1)); // the running check comes first
    setDelays("1", "0", "0", "0");
    core::Core core;
    QVERIFY(testsupport::runUntilQuit(10000));
    QCOMPARE(logMessages(), QStringList { "Skipping check because Vorneth is running. Quitting..." });
    QVERIFY(autostartEntryExists());
    QVERIFY(core::CorePrivate::get(&core)->lastReminder.text.isEmpty());
    QCOMPARE(testsupport::recordedUrls(), QStringList());
}

void tst_Core::credentialsStored()
{
    QVERIFY(testsupport::storeCredentials(2));
    setDelays("1", "0", "0", "0");
    core::Core core;
    QVERIFY(autostartEntryExists());
    QVERIFY(testsupport::runUntilQuit(10000));
    QCOMPARE(logMessages(),
        QStringList { "Found already existing nicknames, remove itself from system autostart. Quitting..." });
    QVERIFY(!autostartEntryExists());
    QVERIFY(core::CorePrivate::get(&core)->lastReminder.text.isEmpty());
}

void tst_Core::bypassesKeepReminding()
{
    testsupport::StandinServer server;
    QVERIFY(server.start());
    QVERIFY(testsupport::storeCredentials(1));
    qputenv("VNLITE_BYPASS_CHECK_FOR_RUNNING_VORNETH", "1");
    qputenv("VNLITE_BYPASS_CHECK_FOR_EXISTING_NICKNAMES", "1");
    setDelays("1", "0", "0", "-1");
    core::Core core;
    QVERIFY(!testsupport::runUntilQuit(3500));
    const QStringList messages = logMessages();
    QVERIFY2(messages.size() >= 3, qPrintable(messages.join('|')));
    QCOMPARE(messages.first(), QString("Showing first notification because 0 seconds have elapsed"));
    for (const QString& message : messages.mid(1))
        QVERIFY2(QRegularExpression("^Showing another notification because [01] seconds have elapsed$")
                     .match(message)
                     .hasMatch(),
            qPrintable(message));
    QVERIFY(autostartEntryExists());
    QVERIFY(server.connections() >= 3); // probed on every tick, and let through
    QCOMPARE(testsupport::recordedUrls(), QStringList());
}

void tst_Core::idleEveryTick()
{
    // Nothing moves the X server's pointer or keys here, so its idle time only grows.
    qputenv("VNLITE_IDLE_CHECK_INTERVAL_SECONDS", "1");
    setDelays("1", "3", "0", "3");
    const quint32 counter = core::CorePrivate::messageCounter;
    core::Core core;
    QVERIFY(!testsupport::runUntilQuit(6500));
    const QStringList messages = logMessages();
    QVERIFY(messages.contains("Skipping check because of the idle"));
    for (const QString& message : messages)
        QCOMPARE(message, QString("Skipping check because of the idle"));
    QCOMPARE(core::CorePrivate::messageCounter, counter);
    QVERIFY(!core::CorePrivate::get(&core)->applicationLaunched);
    QCOMPARE(testsupport::recordedUrls(), QStringList());
}

void tst_Core::launchAndReminderInOneTick()
{
    setDelays("1", "0", "0", "0");
    core::Core core;
    QVERIFY(testsupport::runUntilQuit(10000));
    QCOMPARE(logMessages(),
        QStringList({ "Launching main app because 0 seconds have passed. Quitting...",
            "Showing first notification because 0 seconds have elapsed" }));
    QVERIFY(!core::CorePrivate::get(&core)->lastReminder.text.isEmpty());
    QVERIFY(core::CorePrivate::get(&core)->applicationLaunched);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
}

void tst_Core::firstReminderOnFirstTick()
{
    // A long period: only the first tick, right after the loop starts, can remind.
    setDelays("600", "0", "3600", "-1");
    const quint32 counter = core::CorePrivate::messageCounter;
    core::Core core;
    const core::CorePrivate* d = core::CorePrivate::get(&core);
    QVERIFY(!d->lastNotificationTime.isValid());
    QTRY_COMPARE(core::CorePrivate::messageCounter, counter + 1);
    QCOMPARE(logMessages(), QStringList { "Showing first notification because 0 seconds have elapsed" });
    QVERIFY(d->lastNotificationTime.isValid());
    QCOMPARE(d->lastReminder.title, QString("Vorneth"));
    QCOMPARE(d->lastReminder.text, core::CorePrivate::get(&core)->messages.at(counter % 8));

    // The round 44 x 44 icon (96 DPI here): clear corners, opaque middle.
    const QImage icon = d->lastReminder.icon.toImage();
    QCOMPARE(d->lastReminder.icon.size() / d->lastReminder.icon.devicePixelRatio(), QSize(44, 44));
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(icon.pixel(icon.width() - 1, icon.height() - 1)), 0);
    QCOMPARE(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255);
}

void tst_Core::rotation_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<int>("catalogue"); // whose texts must come, in order (tst_messages checks them)
    QTest::addColumn<int>("count");
    // German repeats its third text as the fourth; after the eighth the first comes again.
    QTest::newRow("German") << QByteArray("42") << int(QLocale::German) << 9;
    QTest::newRow("language code, not a number: English") << QByteArray("de") << int(QLocale::English) << 2;
}

void tst_Core::rotation()
{
    QFETCH(QByteArray, language);
    QFETCH(int, catalogue);
    QFETCH(int, count);
    const QStringList texts = core::messagesForLanguage(QLocale::Language(catalogue));
    QCOMPARE(texts.size(), 8);
    const QStringList expected = (texts + texts).mid(0, count);
    qputenv("VNLITE_SYSTEM_LANGUAGE_CODE", language);
    setDelays("600", "0", "0", "-1");
    core::Core core;
    core::CorePrivate* d = core::CorePrivate::get(&core);
    // The counter belongs to the process; a new run would start it at 0.
    const quint32 start = core::CorePrivate::messageCounter;
    QStringList shown;
    for (int i = 0; i < 8 + expected.size(); ++i) {
        d->onTimer();
        shown << d->lastReminder.text;
    }
    QStringList fromFirst;
    for (int i = 0; i < expected.size(); ++i)
        fromFirst << shown.at((8 - int(start % 8) + i) % shown.size());
    QCOMPARE(fromFirst, expected);
}

void tst_Core::activation()
{
    setDelays("600", "600", "600", "-1");
    core::Core core;
    core::CorePrivate* d = core::CorePrivate::get(&core);
    QVERIFY(!testsupport::runUntilQuit(300)); // the first tick, too early for anything

    d->onNotificationActivated(0, false);
    QVERIFY(!d->applicationLaunched);
    QVERIFY(!testsupport::runUntilQuit(300));

    // Clicks arrive while the event loop runs, and the quit ends that loop.
    QTimer::singleShot(0, d, [d] { d->onNotificationActivated(7, true); });
    QVERIFY(testsupport::runUntilQuit(5000));
    QVERIFY(d->applicationLaunched);
    QCOMPARE(
        logMessages(), QStringList { "Launching main app because notification was activated. Quitting..." });
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
}

void tst_Core::tickPeriod_data()
{
    QTest::addColumn<QByteArray>("seconds");
    QTest::addColumn<int>("milliseconds");
    QTest::newRow("default") << QByteArray() << 120000;
    QTest::newRow("one") << QByteArray("1") << 1000;
    // A zero period would spin, blocking on the running probe every pass.
    QTest::newRow("zero") << QByteArray("0") << 1000;
    QTest::newRow("not a number") << QByteArray("soon") << 1000;
    // Past the timer's int range it would never fire again.
    QTest::newRow("negative") << QByteArray("-1") << std::numeric_limits<int>::max();
    QTest::newRow("just past int range") << QByteArray("2147484") << std::numeric_limits<int>::max();
    QTest::newRow("just inside int range") << QByteArray("2147483") << 2147483000;
}

void tst_Core::tickPeriod()
{
    QFETCH(QByteArray, seconds);
    QFETCH(int, milliseconds);
    setDelays("", "600", "600", "-1");
    if (seconds.isNull())
        qunsetenv("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS");
    else
        qputenv("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", seconds);
    core::Core core;
    const QTimer& timer = core::CorePrivate::get(&core)->timer;
    QVERIFY(timer.isActive());
    QVERIFY(!timer.isSingleShot());
    QCOMPARE(timer.interval(), milliseconds);
}

QTEST_MAIN(tst_Core)
#include "tst_core.moc"
