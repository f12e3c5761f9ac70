#include "dcor/toasts/manager.h"
#include "launcher/core/core.h"
#include "launcher/core/core_p.h"
#include "launcher/core/log.h"
#include "launcher/core/messages.h"
#include "launcher/notifications/customsliderwidget.h"
#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/iconedbutton.h"
#include "qtctrl/plaintext.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QLabel>
#include <QtTest>

// The controller in this process, with short delays, against the stand-in main application, the
// real X server's idle time and the real xdg-open. Reminders are the real cards on the virtual
// desktop (no notification service runs here, so the manager shows its own).
class tst_Core : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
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
    void crossDismissesWithoutLaunching();
    void noSecondLaunch();
    void oneLaunchHoweverManyAsk_data();
    void oneLaunchHoweverManyAsk();
    void tickDueAtDelayReadsDelay();
    void tickPeriod_data();
    void tickPeriod();
    void tickAfterLaunchDecidesNothing_data();
    void tickAfterLaunchDecidesNothing();

private:
    // The settings take the environment when the controller is built.
    void setDelays(const char* mainTimer, const char* first, const char* between, const char* launch);
    QStringList logMessages() const;
    bool autostartEntryExists() const;
    // The reminder cards that exist now, and the text of one.
    static QList<notifications::CustomSliderWidget*> cards();
    static QString cardText(const QWidget* card);

    QTemporaryDir dir;
    QString logPath;
};

namespace {

// Counts the reminder cards that were shown while it exists.
struct ShowCounter : QObject {
    ShowCounter() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<notifications::CustomSliderWidget*>(watched))
            ++count;
        return false;
    }
    int count = 0;
};

const QString registrationUrl = "vorneth://register?actionSource=launcher&browserType=embedded";

} // namespace

void tst_Core::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(testsupport::registerUrlHandler());
    // As the launcher's entry does: the cross's fades run on the kit's driver.
    qtctrl::animation::createAnimationManager();
}

void tst_Core::cleanupTestCase()
{
    qtctrl::animation::destroyAnimationManager();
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
    // A controller destroyed without quitting leaves its cards to time out; the next test starts clean.
    for (notifications::CustomSliderWidget* card : cards())
        card->window()->close();
    QTRY_VERIFY(cards().isEmpty());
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

QList<notifications::CustomSliderWidget*> tst_Core::cards()
{
    QList<notifications::CustomSliderWidget*> found;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* card = qobject_cast<notifications::CustomSliderWidget*>(widget))
            found << card;
    }
    return found;
}

QString tst_Core::cardText(const QWidget* card)
{
    const auto* text = card->findChild<qtctrl::PlainText*>();
    return text ? text->text() : QString();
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
    QVERIFY(cards().isEmpty());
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
    QVERIFY(cards().isEmpty());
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
    // The card is shown and taken down again within the one turn of the loop that launches.
    ShowCounter shown;
    QVERIFY(testsupport::runUntilQuit(10000));
    QCOMPARE(logMessages(),
        QStringList({ "Launching main app because 0 seconds have passed. Quitting...",
            "Showing first notification because 0 seconds have elapsed" }));
    QVERIFY(core::CorePrivate::get(&core)->applicationLaunched);
    // The reminder was shown, and the quit took it off the screen.
    QCOMPARE(shown.count, 1);
    QVERIFY(cards().isEmpty());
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

    const QList<notifications::CustomSliderWidget*> shown = cards();
    QCOMPARE(shown.size(), 1);
    const notifications::CustomSliderWidget* card = shown.first();
    QTRY_VERIFY(card->isVisible());
    QCOMPARE(cardText(card), d->messages.at(counter % 8));
    QStringList labels;
    QPixmap icon;
    for (const QLabel* label : card->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            labels << label->text();
        if (!label->pixmap(Qt::ReturnByValue).isNull())
            icon = label->pixmap(Qt::ReturnByValue);
    }
    QCOMPARE(labels, QStringList { "Vorneth" });

    // The round 44 x 44 icon (96 DPI here): clear corners, opaque middle.
    const QImage image = icon.toImage();
    QCOMPARE(icon.size() / icon.devicePixelRatio(), QSize(44, 44));
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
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
    const QList<notifications::CustomSliderWidget*> before = cards();
    QSet<notifications::CustomSliderWidget*> seen(before.begin(), before.end());
    for (int i = 0; i < 8 + expected.size(); ++i) {
        d->onTimer();
        const QList<notifications::CustomSliderWidget*> now = cards();
        QSet<notifications::CustomSliderWidget*> added(now.begin(), now.end());
        added.subtract(seen);
        QCOMPARE(added.size(), 1);
        shown << cardText(*added.begin());
        seen.unite(added);
    }
    QStringList fromFirst;
    for (int i = 0; i < expected.size(); ++i)
        fromFirst << shown.at((8 - int(start % 8) + i) % shown.size());
    QCOMPARE(fromFirst, expected);
}

void tst_Core::activation()
{
    setDelays("600", "0", "600", "-1");
    core::Core core;
    core::CorePrivate* d = core::CorePrivate::get(&core);
    QTRY_COMPARE(cards().size(), 1);
    notifications::CustomSliderWidget* card = cards().first();
    QTRY_VERIFY(card->isVisible());

    // The manager reports a false activation for a native notification that ended unclicked.
    d->onNotificationActivated(0, false);
    QVERIFY(!d->applicationLaunched);

    // A click on the card's background, delivered while the event loop runs: the quit ends it.
    QTimer::singleShot(0, card, [card] { QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(50, 80)); });
    QVERIFY(testsupport::runUntilQuit(5000));
    QVERIFY(d->applicationLaunched);
    QCOMPARE(logMessages(),
        QStringList({ "Showing first notification because 0 seconds have elapsed",
            "Launching main app because notification was activated. Quitting..." }));
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
}

void tst_Core::crossDismissesWithoutLaunching()
{
    setDelays("600", "0", "600", "-1");
    core::Core core;
    QTRY_COMPARE(cards().size(), 1);
    QPointer<notifications::CustomSliderWidget> card = cards().first();
    QTRY_VERIFY(card->isVisible());
    auto* cross = card->findChild<qtctrl::IconedButton*>();
    QVERIFY(cross);
    QTest::mouseClick(cross, Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_VERIFY(!card || !card->isVisible());
    QVERIFY(!testsupport::runUntilQuit(1000));
    QVERIFY(!core::CorePrivate::get(&core)->applicationLaunched);
    QCOMPARE(logMessages(), QStringList { "Showing first notification because 0 seconds have elapsed" });
    QCOMPARE(testsupport::recordedUrls(), QStringList());
}

void tst_Core::noSecondLaunch()
{
    setDelays("1", "600", "600", "0");
    core::Core core;
    QVERIFY(testsupport::runUntilQuit(10000));
    // A tick that comes while the quit is still pending.
    core::CorePrivate::get(&core)->onTimer();
    QCOMPARE(logMessages(), QStringList { "Launching main app because 0 seconds have passed. Quitting..." });
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
    QTest::qWait(1000); // a second handler would take as long as the first to record
    QCOMPARE(testsupport::recordedUrls(), QStringList { registrationUrl });
}

void tst_Core::oneLaunchHoweverManyAsk_data()
{
    // What asks, in order, within one turn of the event loop: "native" is a click reported by the
    // notification manager, "card" a click on a card on the screen, "tray" the tray's "Open Vorneth",
    // "tick" the first tick with the launch due.
    QTest::addColumn<QStringList>("askers");
    QTest::addColumn<QString>("logged"); // the one launch line, if any
    const QString byReminder = "Launching main app because notification was activated. Quitting...";
    const QString byTick = "Launching main app because 0 seconds have passed. Quitting...";
    // A notification service that reports the default action of every reminder at once.
    QTest::newRow("four native clicks")
        << QStringList { "native", "native", "native", "native" } << byReminder;
    QTest::newRow("three cards clicked") << QStringList { "card", "card", "card" } << byReminder;
    QTest::newRow("reminder, then tray") << QStringList { "native", "tray" } << byReminder;
    QTest::newRow("tray, then reminder") << QStringList { "tray", "native" } << QString();
    QTest::newRow("tray twice") << QStringList { "tray", "tray" } << QString();
    QTest::newRow("tick, then reminder") << QStringList { "tick", "native" } << byTick;
    QTest::newRow("reminder, then tick") << QStringList { "native", "tick" } << byReminder;
}

void tst_Core::oneLaunchHoweverManyAsk()
{
    QFETCH(QStringList, askers);
    QFETCH(QString, logged);
    const bool cardsAsk = askers.contains("card");
    const bool tickAsks = askers.contains("tick");
    // The cards come from ticks run here; the first tick launches only where a row says so.
    setDelays("600", cardsAsk ? "0" : "600", "0", tickAsks ? "0" : "-1");
    std::unique_ptr<core::Core> core;
    // Queued before the controller's own first tick in the rows where a reminder asks first.
    const bool reminderFirst = tickAsks && askers.first() != "tick";
    const auto ask = [&] {
        core::CorePrivate* d = core::CorePrivate::get(core.get());
        const QList<notifications::CustomSliderWidget*> shown = cards();
        int card = 0;
        for (const QString& asker : askers) {
            if (asker == "native")
                emit d->manager->notificationActivated(0, true);
            else if (asker == "card")
                QTest::mouseClick(shown.at(card++), Qt::LeftButton, {}, QPoint(50, 80));
            else if (asker == "tray")
                core->openMainApplication();
        }
    };
    if (reminderFirst)
        QTimer::singleShot(0, this, ask);
    core = std::make_unique<core::Core>();
    core::CorePrivate* d = core::CorePrivate::get(core.get());
    if (cardsAsk) {
        d->onTimer();
        d->onTimer();
        QTRY_COMPARE(cards().size(), 3);
        for (notifications::CustomSliderWidget* card : cards())
            QTRY_VERIFY(card->isVisible());
    }
    if (!reminderFirst)
        QTimer::singleShot(0, this, ask);
    QVERIFY(testsupport::runUntilQuit(10000));
    QVERIFY(d->applicationLaunched);

    QStringList launches = logMessages().filter("Launching main app");
    QCOMPARE(launches, logged.isEmpty() ? QStringList() : QStringList { logged });
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
    QTest::qWait(1000); // a second handler would take as long as the first to record
    QCOMPARE(testsupport::recordedUrls(), QStringList { registrationUrl });
}

void tst_Core::tickDueAtDelayReadsDelay()
{
    // A 5 s tick: the reminder is due on the tick at 10 s and the launch on the one at 15 s. A tick
    // that came early (a coarse timer may, by up to 5 %), or a reading truncated by a few
    // milliseconds, acts one tick later.
    setDelays("5", "10", "600", "15");
    // How responsive the event loop is meanwhile: only a loop that kept up is held to the schedule.
    // The controller reads the wall clock while its ticks keep the monotonic one: only where the two
    // keep pace is the tick on which a reading falls known.
    QElapsedTimer clock;
    qint64 last = 0, longestGap = 0, drift = 0;
    const QDateTime wallStart = QDateTime::currentDateTime();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    connect(&probe, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longestGap = qMax(longestGap, now - last);
        last = now;
        drift = qMax(drift, qAbs(wallStart.msecsTo(QDateTime::currentDateTime()) - now));
    });
    clock.start();
    probe.start(20);
    core::Core core;
    qint64 reminderAt = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (reminderAt < 0 && !cards().isEmpty())
            reminderAt = clock.elapsed();
    });
    watch.start(10);
    QVERIFY(testsupport::runUntilQuit(30000));
    const qint64 quitAt = clock.elapsed();
    const QStringList messages = logMessages();
    QCOMPARE(messages.size(), 2);
    QVERIFY(messages[0].startsWith("Showing first notification because "));
    QVERIFY(messages[1].startsWith("Launching main app because "));
    QVERIFY(reminderAt >= 10000 - 500);
    // A machine too loaded to keep the loop going, or whose wall clock lags its monotonic one (seen
    // in overloaded virtual machines: half a second), cannot show on which tick a reading falls.
    if (longestGap >= 300 || drift >= 100) {
        qInfo("event loop stalled for %lld ms, clocks apart by %lld ms: the schedule is not checked",
            longestGap, drift);
        return;
    }
    QCOMPARE(messages,
        QStringList({ "Showing first notification because 10 seconds have elapsed",
            "Launching main app because 15 seconds have passed. Quitting..." }));
    QVERIFY2(reminderAt < 12000, qPrintable(QString("reminder at %1 ms").arg(reminderAt)));
    QVERIFY2(quitAt < 17000, qPrintable(QString("launch at %1 ms").arg(quitAt)));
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

void tst_Core::tickAfterLaunchDecidesNothing_data()
{
    // What holds when the next tick comes; each would make a tick before the launch act.
    QTest::addColumn<QString>("then");
    QTest::newRow("reminder due") << "nothing new";
    QTest::newRow("main application running") << "running";
    QTest::newRow("credentials stored") << "credentials";
}

// Once the main application was opened, a tick that comes while the quit is still pending decides
// nothing and says nothing: no reminder, no quit of its own, the autostart entry left alone.
void tst_Core::tickAfterLaunchDecidesNothing()
{
    QFETCH(QString, then);
    // Every tick is due to launch and to remind.
    setDelays("1", "0", "0", "0");
    core::Core core;
    QVERIFY(testsupport::runUntilQuit(10000));
    const QStringList logged = logMessages();
    QCOMPARE(logged,
        QStringList({ "Launching main app because 0 seconds have passed. Quitting...",
            "Showing first notification because 0 seconds have elapsed" }));
    const quint32 counter = core::CorePrivate::messageCounter;

    testsupport::StandinServer server;
    if (then == "running")
        QVERIFY(server.start());
    else if (then == "credentials")
        QVERIFY(testsupport::storeCredentials(1));
    core::CorePrivate::get(&core)->onTimer();
    QCOMPARE(logMessages(), logged);
    QCOMPARE(core::CorePrivate::messageCounter, counter);
    QVERIFY(autostartEntryExists());
    // The one launch's handler is done before the next case starts (an earlier case's may come late
    // too: the one launch is another case's to count).
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::recordedUrls().contains(registrationUrl), 10000);
}

QTEST_MAIN(tst_Core)
#include "tst_core.moc"
