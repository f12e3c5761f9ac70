#include "dcor/toasts/custom/notificationcenter.h"
#include "dcor/toasts/custom/quietmonitor.h"
#include "tests/dcor/toasts/custom/cardtestkit.h"
#include "tests/support/quietservice.h"
#include "tests/support/windowmanagerproperties.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using dcor::toasts::custom::NotificationCenter;
using dcor::toasts::custom::QuietMonitor;
using testsupport::QuietService;
using namespace cardtest;

namespace {

constexpr double lead = 50;
const QString notifications = QStringLiteral("org.freedesktop.Notifications");

QRect bottomSlot()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    return QRect(area.x() + area.width() - 7 - 394, area.y() + area.height() - 10 - 102, 394, 102);
}

bool run(const QString& program, const QStringList& arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

QTimer* firstAnswers(QuietMonitor& monitor)
{
    return monitor.findChild<QTimer*>(QStringLiteral("firstAnswers"));
}

// The first answers are in, or no longer waited for.
bool settled(QuietMonitor& monitor)
{
    const QTimer* hold = firstAnswers(monitor);
    return !hold || !hold->isActive();
}

// A call to the service on the monitor's own connection: once it is answered, the service has seen
// every call the monitor made before.
bool syncWithService()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(QuietService::service(), QuietService::path(),
        QStringLiteral("org.example.Test"), QStringLiteral("Sync"));
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    return (watcher.isFinished() || finished.wait(5000))
        && watcher.reply().type() == QDBusMessage::ReplyMessage;
}

// A notification daemon with the common Inhibited property. None that has it runs here (dunst
// has only its own paused flag), so the test serves it from a thread of its own, as another
// process would.
class InhibitingDaemon : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
    Q_PROPERTY(bool Inhibited READ inhibited)
public:
    bool inhibited() const { return value; }

    void setInhibited(bool inhibited)
    {
        value = inhibited;
        QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        changed << notifications << QVariantMap { { QStringLiteral("Inhibited"), inhibited } }
                << QStringList();
        QDBusConnection::sessionBus().send(changed);
    }

    std::atomic<bool> value { false };
};

} // namespace

class tst_QuietMonitor : public QObject {
    Q_OBJECT
public:
    enum Source { DunstPaused, Inhibited, FullScreen, FullScreenState, BannersOff };
    Q_ENUM(Source)

public Q_SLOTS:
    void countSignal() { ++signalsSeen; }

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cardsWaitWhileQuiet_data();
    void cardsWaitWhileQuiet();
    void daemonGoneEndsItsPause();
    void firstAnswersHoldBriefly_data();
    void firstAnswersHoldBriefly();
    void floodedServiceIsAskedOnceAtATime();
    void replacingDaemonIsAsked_data();
    void replacingDaemonIsAsked();
    void daemonStartingLaterIsRead_data();
    void daemonStartingLaterIsRead();
    void inhibitedIsABooleanOrNothing_data();
    void inhibitedIsABooleanOrNothing();
    void previousOwnersLateAnswerDoesNotCount();

private:
    bool startDunst();
    bool setQuiet(Source source, bool quiet);

    QTemporaryDir folder;
    QProcess dunst;
    QThread daemonThread;
    std::unique_ptr<InhibitingDaemon> daemon;
    std::unique_ptr<testsupport::WindowManagerProperties> windowManager;
    std::unique_ptr<QWidget> fullScreenWindow;
    std::unique_ptr<QWidget> otherWindow;
    std::unique_ptr<QuietService> service;
    std::unique_ptr<QuietService> replacement;
    int signalsSeen = 0;
    const QByteArray path = qgetenv("PATH");
};

void tst_QuietMonitor::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void tst_QuietMonitor::cleanup()
{
    if (dunst.state() != QProcess::NotRunning) {
        dunst.kill();
        dunst.waitForFinished();
    }
    if (daemon) {
        QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::sessionBus().unregisterService(notifications);
        daemon.reset();
        daemonThread.quit();
        daemonThread.wait();
    }
    for (auto* owner : { &service, &replacement }) {
        if (*owner) {
            (*owner)->setHoldAnswers(false);
            (*owner)->releaseAnswers();
            (*owner)->stop();
            owner->reset();
        }
    }
    windowManager.reset();
    fullScreenWindow.reset();
    otherWindow.reset();
    qputenv("PATH", path);
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("GSETTINGS_BACKEND");
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(notifications));
}

bool tst_QuietMonitor::startDunst()
{
    const QString config = folder.filePath(QStringLiteral("dunstrc"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write("[global]\n") < 0)
        return false;
    file.close();
    dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dunst.setStandardOutputFile(QProcess::nullDevice());
    dunst.start(QStringLiteral("dunst"), { QStringLiteral("-conf"), config });
    return dunst.waitForStarted() && QTest::qWaitFor([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(notifications).value();
    });
}

bool tst_QuietMonitor::setQuiet(Source source, bool quiet)
{
    switch (source) {
    case DunstPaused:
        return run(QStringLiteral("dunstctl"),
            { QStringLiteral("set-paused"), quiet ? QStringLiteral("true") : QStringLiteral("false") });
    case Inhibited:
        QMetaObject::invokeMethod(daemon.get(), [this, quiet] { daemon->setInhibited(quiet); });
        return true;
    case FullScreen:
        // Quiet: the full-screen window becomes active. Loud again: the user switches to another
        // window; the full-screen one keeps its state, but it no longer holds the screen.
        windowManager->setActive((quiet ? fullScreenWindow : otherWindow)->winId());
        return true;
    case FullScreenState:
        // The active window itself goes full-screen and leaves it, active all along.
        if (quiet)
            windowManager->setFullScreen(otherWindow->winId());
        else
            windowManager->setNotFullScreen(otherWindow->winId());
        return true;
    case BannersOff:
        return run(QStringLiteral("gsettings"),
            { QStringLiteral("set"), QStringLiteral("org.gnome.desktop.notifications"),
                QStringLiteral("show-banners"), quiet ? QStringLiteral("false") : QStringLiteral("true") });
    }
    return false;
}

void tst_QuietMonitor::cardsWaitWhileQuiet_data()
{
    QTest::addColumn<Source>("source");
    // Before: the desktop is quiet when the first card comes (read at once); during: it turns quiet
    // while a card shows (followed as it changes).
    QTest::addColumn<bool>("before");
    for (const bool before : { true, false }) {
        const char* when = before ? " before" : " during";
        QTest::newRow(QByteArray("dunst paused").append(when)) << DunstPaused << before;
        QTest::newRow(QByteArray("inhibited").append(when)) << Inhibited << before;
        QTest::newRow(QByteArray("full-screen active").append(when)) << FullScreen << before;
        QTest::newRow(QByteArray("active goes full-screen").append(when)) << FullScreenState << before;
        QTest::newRow(QByteArray("GNOME banners off").append(when)) << BannersOff << before;
    }
}

void tst_QuietMonitor::cardsWaitWhileQuiet()
{
    QFETCH(Source, source);
    QFETCH(bool, before);

    switch (source) {
    case DunstPaused:
        QVERIFY(startDunst());
        break;
    case Inhibited:
        daemon = std::make_unique<InhibitingDaemon>();
        daemon->moveToThread(&daemonThread);
        daemonThread.start();
        QVERIFY(QDBusConnection::sessionBus().registerObject(QStringLiteral("/org/freedesktop/Notifications"),
            daemon.get(), QDBusConnection::ExportAllProperties));
        QVERIFY(QDBusConnection::sessionBus().registerService(notifications));
        break;
    case FullScreen:
    case FullScreenState:
        fullScreenWindow = std::make_unique<QWidget>();
        otherWindow = std::make_unique<QWidget>();
        fullScreenWindow->setGeometry(QGuiApplication::primaryScreen()->geometry());
        otherWindow->setGeometry(100, 100, 300, 200);
        fullScreenWindow->show();
        otherWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(fullScreenWindow.get()));
        QVERIFY(QTest::qWaitForWindowExposed(otherWindow.get()));
        windowManager = std::make_unique<testsupport::WindowManagerProperties>();
        windowManager->setFullScreen(fullScreenWindow->winId());
        windowManager->setNotFullScreen(otherWindow->winId());
        windowManager->setActive(otherWindow->winId());
        break;
    case BannersOff:
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()
            || !run(QStringLiteral("gsettings"),
                { QStringLiteral("get"), QStringLiteral("org.gnome.desktop.notifications"),
                    QStringLiteral("show-banners") }))
            QSKIP("GNOME's notification settings are not installed here");
        // The settings in a file of the test's home, where both gsettings processes meet.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        QVERIFY(setQuiet(source, false));
        break;
    }

    auto centre = std::make_unique<NotificationCenter>();
    QPointer<Card> early;
    if (before) {
        // Read when the first card comes.
        QVERIFY(setQuiet(source, true));
    } else {
        early = new Card();
        QObject::connect(early, &Card::dismissed, centre.get(), [&centre] { centre->hide(1); });
        centre->show(1, early);
        // Once the desktop's first answers are in.
        QTRY_VERIFY(early->window()->isVisible());
        QVERIFY(!centre->isQuiet());
        QVERIFY(setQuiet(source, true));
    }
    QTRY_VERIFY(centre->isQuiet());

    double shownAt = -1;
    QPointer<Card> late = new Card(QColor(Qt::darkRed), [&shownAt] {
        if (shownAt < 0)
            shownAt = now();
    });
    double goneAt = -1;
    QObject::connect(late, &Card::dismissed, centre.get(), [&centre, &goneAt] {
        goneAt = now();
        centre->hide(2);
    });
    centre->show(2, late);
    QVERIFY(!late->window()->isVisible());

    if (early) {
        // A card already on screen stays and ends as usual; its going re-stacks, and room is then
        // there, but the late card still waits.
        QVERIFY(early->window()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(early.isNull(), 10000);
    } else {
        QTest::qWait(1000);
    }
    QVERIFY(!late->window()->isVisible());
    QVERIFY(centre->isQuiet());

    const double ended = now();
    QVERIFY(setQuiet(source, false));
    QTRY_VERIFY(late->window()->isVisible());
    QTRY_VERIFY(late->window()->geometry() == bottomSlot() && late->pos() == QPoint(6, 6));
    QVERIFY(shownAt >= ended);
    // Its own display time: slide, 3000 ms, fade, from when it came.
    QTRY_VERIFY_WITH_TIMEOUT(goneAt > 0, 10000);
    QVERIFY2(goneAt - shownAt >= 500 + 3000 + 1000 - lead, qPrintable(QString::number(goneAt - shownAt)));
}

void tst_QuietMonitor::daemonGoneEndsItsPause()
{
    QVERIFY(startDunst());
    QVERIFY(run(QStringLiteral("dunstctl"), { QStringLiteral("set-paused"), QStringLiteral("true") }));
    QuietMonitor monitor;
    // Read, not merely not known yet.
    QTRY_VERIFY(settled(monitor));
    QVERIFY(monitor.isQuiet());
    QSignalSpy changed(&monitor, &QuietMonitor::quietChanged);

    // A paused daemon that goes away takes its pause with it.
    dunst.kill();
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.takeFirst().at(0).toBool(), false);
    QVERIFY(!monitor.isQuiet());
    QTRY_COMPARE(dunst.state(), QProcess::NotRunning);

    // One that comes back, running, says nothing to change; a pause it takes is followed.
    QVERIFY(startDunst());
    QVERIFY(!monitor.isQuiet());
    QVERIFY(run(QStringLiteral("dunstctl"), { QStringLiteral("set-paused"), QStringLiteral("true") }));
    QVERIFY(changed.wait(5000));
    QVERIFY(monitor.isQuiet());
}

void tst_QuietMonitor::firstAnswersHoldBriefly_data()
{
    QTest::addColumn<bool>("settingsTool");
    // A notification service that takes the calls and never answers, as a stuck daemon does.
    QTest::newRow("silent service") << false;
    // GNOME's settings tool, slow to start on a loaded machine; here it answers when told.
    QTest::newRow("slow settings tool") << true;
}

void tst_QuietMonitor::firstAnswersHoldBriefly()
{
    QFETCH(bool, settingsTool);
    const QString answer = folder.filePath(QStringLiteral("answer"));
    QFile::remove(answer);
    if (settingsTool) {
        // A stand-in for the tool, first on the path: it answers once the test has written the file.
        const QString bin = folder.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile script(bin + QStringLiteral("/gsettings"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "case \"$1\" in\n"
                                    "monitor) exec sleep 600 ;;\n"
                                    "get) while [ ! -e '%1' ]; do sleep 0.02; done; cat '%1' ;;\n"
                                    "esac\n")
                         .arg(answer)
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        qputenv("PATH", bin.toUtf8() + ':' + path);
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    } else {
        service = std::make_unique<QuietService>(QStringLiteral("silent"));
        service->setHoldAnswers(true);
        QVERIFY(service->start());
    }

    QElapsedTimer clock;
    clock.start();
    QuietMonitor monitor;
    QSignalSpy changed(&monitor, &QuietMonitor::quietChanged);
    // Not known yet counts as quiet, for a quarter of a second from construction.
    QTimer* hold = firstAnswers(monitor);
    QVERIFY(hold && hold->isActive());
    QCOMPARE(hold->interval(), 250);
    QVERIFY2(hold->remainingTime() <= 250 && hold->remainingTime() >= 250 - clock.elapsed() - 1,
        qPrintable(QString::number(hold->remainingTime())));
    QVERIFY(monitor.isQuiet());

    // Then the program that has not answered holds nothing back.
    QVERIFY(changed.wait(5000));
    QCOMPARE(changed.takeFirst().at(0).toBool(), false);
    QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!monitor.isQuiet());

    // Its answer, late as it is, still counts: it says quiet.
    if (settingsTool) {
        QFile file(answer);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("false\n") > 0);
    } else {
        service->setPaused(true, false);
        service->releaseAnswers();
    }
    QVERIFY(changed.wait(5000));
    QVERIFY(monitor.isQuiet());
}

void tst_QuietMonitor::floodedServiceIsAskedOnceAtATime()
{
    service = std::make_unique<QuietService>(QStringLiteral("flooding"));
    service->setHoldAnswers(true);
    QVERIFY(service->start());
    QVERIFY(QDBusConnection::sessionBus().connect(QuietService::service(), QuietService::path(),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
        SLOT(countSignal())));
    QuietMonitor monitor;

    // A flood of changes, each of which says "ask me", while the first questions are not answered.
    // The signals reach the monitor and the test in the same order: when the test has seen them
    // all, so has the monitor.
    constexpr int flood = 100;
    signalsSeen = 0;
    for (int i = 0; i < flood; ++i)
        service->invalidate();
    QTRY_COMPARE(signalsSeen, 2 * flood);
    QVERIFY(syncWithService());
    QCOMPARE(service->gets(QuietService::dunstInterface()), 1);
    QCOMPARE(service->gets(QuietService::inhibitedInterface()), 1);

    // Answered at last, each is asked once more for what changed meanwhile, and that answer counts.
    service->releaseAnswers();
    QTRY_COMPARE(service->gets(QuietService::dunstInterface()), 2);
    QTRY_COMPARE(service->gets(QuietService::inhibitedInterface()), 2);
    QVERIFY(!monitor.isQuiet());
    service->setPaused(true, false);
    service->releaseAnswers();
    QTRY_VERIFY(monitor.isQuiet());
    QVERIFY(syncWithService());
    QCOMPARE(service->gets(QuietService::dunstInterface()), 2);

    // Flooded again and not answering, it is still followed when it tells its value.
    for (int i = 0; i < flood; ++i)
        service->invalidate();
    service->setPaused(false);
    QTRY_VERIFY(!monitor.isQuiet());
    QVERIFY(syncWithService());
    QCOMPARE(service->gets(QuietService::dunstInterface()), 3);
}

void tst_QuietMonitor::replacingDaemonIsAsked_data()
{
    QTest::addColumn<bool>("firstPaused");
    QTest::addColumn<bool>("secondPaused");
    QTest::newRow("paused one replaced by a running one") << true << false;
    QTest::newRow("running one replaced by a paused one") << false << true;
}

void tst_QuietMonitor::replacingDaemonIsAsked()
{
    QFETCH(bool, firstPaused);
    QFETCH(bool, secondPaused);
    service = std::make_unique<QuietService>(QStringLiteral("first"));
    service->setPaused(firstPaused, false);
    QVERIFY(service->start());
    QuietMonitor monitor;
    QTRY_VERIFY(settled(monitor));
    QCOMPARE(monitor.isQuiet(), firstPaused);

    // The name changes hands directly: the first daemon never lets it go.
    replacement = std::make_unique<QuietService>(QStringLiteral("second"));
    replacement->setPaused(secondPaused, false);
    QVERIFY(replacement->start(QuietService::replaceExisting | QuietService::doNotQueue));
    QTRY_COMPARE(
        service->gets(QuietService::dunstInterface()) + replacement->gets(QuietService::dunstInterface()), 2);
    QTRY_COMPARE(monitor.isQuiet(), secondPaused);
    // Under load the old owner may have been asked twice before the news of the change came.
    QTRY_COMPARE(replacement->gets(QuietService::dunstInterface()), 1);

    // It is the new one that is followed.
    replacement->setPaused(!secondPaused);
    QTRY_COMPARE(monitor.isQuiet(), !secondPaused);
}

void tst_QuietMonitor::daemonStartingLaterIsRead_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("starts after the monitor") << false;
    QTest::newRow("restarts") << true;
}

void tst_QuietMonitor::daemonStartingLaterIsRead()
{
    QFETCH(bool, restart);
    service = std::make_unique<QuietService>(QStringLiteral("later"));
    if (restart) {
        QVERIFY(service->start());
    }
    QuietMonitor monitor;
    QTRY_VERIFY(settled(monitor));
    QVERIFY(!monitor.isQuiet());
    if (restart) {
        service->stop();
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(notifications));
    }

    // It comes up inhibited, and says nothing of it until asked.
    service->setInhibited(true, false);
    QVERIFY(service->start());
    QTRY_VERIFY(monitor.isQuiet());
}

void tst_QuietMonitor::inhibitedIsABooleanOrNothing_data()
{
    QTest::addColumn<QVariant>("value"); // invalid: the service has no such property
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<bool>("announced"); // else read when the monitor starts
    const QList<std::tuple<const char*, QVariant, bool>> values {
        { "true", QVariant(true), true },
        { "false", QVariant(false), false },
        { "string \"no\"", QVariant(QStringLiteral("no")), false },
        { "integer 1", QVariant(1), false },
        { "missing", QVariant(), false },
    };
    for (const auto& [name, value, quiet] : values) {
        QTest::newRow(QByteArray(name).append(", read").constData()) << value << quiet << false;
        QTest::newRow(QByteArray(name).append(", announced").constData()) << value << quiet << true;
    }
}

// Inhibited means quiet only as a boolean that is true, whether it is read or announced: any other
// value says nothing.
void tst_QuietMonitor::inhibitedIsABooleanOrNothing()
{
    QFETCH(QVariant, value);
    QFETCH(bool, quiet);
    QFETCH(bool, announced);
    service = std::make_unique<QuietService>(QStringLiteral("typed"));
    if (announced)
        service->setInhibited(!quiet, false); // the other way first, so that the change shows
    else
        service->setInhibitedValue(value, false);
    QVERIFY(service->start());
    QuietMonitor monitor;
    QTRY_VERIFY(settled(monitor));
    if (announced) {
        QCOMPARE(monitor.isQuiet(), !quiet);
        service->setInhibitedValue(value);
        QTRY_COMPARE(monitor.isQuiet(), quiet);
    } else {
        QCOMPARE(monitor.isQuiet(), quiet);
    }
}

// A read of the previous owner still out when the name changes hands: its answer, coming late, is
// not the new owner's state.
void tst_QuietMonitor::previousOwnersLateAnswerDoesNotCount()
{
    service = std::make_unique<QuietService>(QStringLiteral("first"));
    service->setPaused(true, false);
    service->setHoldAnswers(true);
    QVERIFY(service->start());
    QuietMonitor monitor;
    QTRY_VERIFY(settled(monitor));
    QVERIFY(!monitor.isQuiet());
    QCOMPARE(service->gets(QuietService::dunstInterface()), 1);

    // The news of the change reaches this watcher and the monitor's, on one connection, together.
    QDBusServiceWatcher owners(
        notifications, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange);
    QSignalSpy ownerChanged(&owners, &QDBusServiceWatcher::serviceOwnerChanged);
    replacement = std::make_unique<QuietService>(QStringLiteral("second"));
    replacement->setHoldAnswers(true);
    QVERIFY(replacement->start(QuietService::replaceExisting | QuietService::doNotQueue));
    // The start's own call may have taken the news in already.
    QTRY_COMPARE(ownerChanged.count(), 1);
    QCoreApplication::processEvents();
    QSignalSpy changed(&monitor, &QuietMonitor::quietChanged);
    // The first owner answers only now, paused, well within the read's time limit; the new owner
    // is asked, and holds its answer.
    service->releaseAnswers();
    QTRY_COMPARE(replacement->gets(QuietService::dunstInterface()), 1);
    QVERIFY(syncWithService());
    QVERIFY(!monitor.isQuiet());
    QCOMPARE(changed.count(), 0);

    // The new owner's own answer counts.
    replacement->setPaused(true, false);
    replacement->releaseAnswers();
    QTRY_VERIFY(monitor.isQuiet());
}

QTEST_MAIN(tst_QuietMonitor)
#include "tst_quietmonitor.moc"
