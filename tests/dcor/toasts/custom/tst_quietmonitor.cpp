#include "dcor/toasts/custom/notificationcenter.h"
#include "dcor/toasts/custom/quietmonitor.h"
#include "tests/dcor/toasts/custom/cardtestkit.h"
#include "tests/support/windowmanagerproperties.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using dcor::toasts::custom::NotificationCenter;
using dcor::toasts::custom::QuietMonitor;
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

// A notification daemon with the common Inhibited property. None that has it runs here (dunst
// has only its own paused flag), so the test serves it from a thread of its own, where it answers
// while the centre waits for it on the GUI thread.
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
    enum Source { DunstPaused, Inhibited, FullScreen, BannersOff };
    Q_ENUM(Source)

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cardsWaitWhileQuiet_data();
    void cardsWaitWhileQuiet();
    void daemonGoneEndsItsPause();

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
    windowManager.reset();
    fullScreenWindow.reset();
    otherWindow.reset();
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
        QVERIFY(early->window()->isVisible());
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

QTEST_MAIN(tst_QuietMonitor)
#include "tst_quietmonitor.moc"
