#include "launcher/core/core.h"

#include "dcor/base/idlemonitor.h"
#include "dcor/toasts/manager.h"
#include "launcher/core/core_p.h"
#include "launcher/core/log.h"
#include "launcher/core/messages.h"
#include "launcher/notifications/customsliderwidgetfactory.h"
#include "launcher/system/autostart.h"
#include "launcher/system/mainapplication.h"
#include "launcher/system/startmenu.h"
#include "qtctrl/dpi.h"
#include "qtctrl/image.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>
#include <limits>

namespace core {

quint32 CorePrivate::messageCounter = 0;

namespace {

// QTimer takes a positive int of milliseconds: a period of 0 would spin the event loop (each
// tick blocking on the running probe) and a product past the int range would never fire again.
int tickPeriodMilliseconds(unsigned int seconds)
{
    const qint64 milliseconds = static_cast<qint64>(seconds) * 1000;
    return static_cast<int>(std::clamp<qint64>(milliseconds, 1000, std::numeric_limits<int>::max()));
}

// Whole seconds from `from` to `to`, to the nearest. Ticks are precise timers and never come early,
// but one tick may come some milliseconds later than another; truncating would then read a tick
// due N seconds after the reference as N - 1, and act one tick late.
qint64 elapsedSeconds(const QDateTime& from, const QDateTime& to)
{
    const qint64 milliseconds = from.msecsTo(to);
    return milliseconds >= 0 ? (milliseconds + 500) / 1000 : -((-milliseconds + 500) / 1000);
}

} // namespace

CorePrivate::CorePrivate(Core* q)
    : q(q)
    , settings(std::make_unique<Settings>())
    , startTime(QDateTime::currentDateTime())
    , messages(messagesForLanguage(settings->systemLanguage()))
{
    // A log that cannot be opened leaves the debugger output alone; a path that holds something
    // else than a file (a FIFO would block for good) is named there.
    const bool logIsNoFile = !settings->logFilePath().isEmpty()
        && openLogFile(settings->logFilePath()) == LogFileOpening::NotRegularFile;
    qInstallMessageHandler(logMessageHandler);
    if (logIsNoFile)
        warnLogIsNoFile(settings->logFilePath());
    settings->dumpToLog();

    if (!settings->doNotCreateShortcutInStartMenu())
        createStartMenuShortcut();

    manager = std::make_unique<dcor::toasts::Manager>(QStringLiteral("QZK.VornethLauncher.NG"),
        QStringLiteral("Vorneth/VornethLauncher.lnk"),
        QSharedPointer<dcor::toasts::BaseCustomNotificationWidgetFactory>(
            new notifications::CustomSliderWidgetFactory(closeTextForLanguage(settings->systemLanguage()))));
    manager->setActionText(openActionTextForLanguage(settings->systemLanguage()));
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, manager.get(),
        &dcor::toasts::Manager::hideAllNotifications);
    connect(manager.get(), &dcor::toasts::Manager::notificationActivated, this,
        [this](int id, bool activated) { onNotificationActivated(id, activated); });

    idleMonitor = std::make_unique<dcor::base::IdleMonitor>(settings->idleCheckInterval(), nullptr);

    QTimer::singleShot(0, this, [this] { onTimer(); });
    connect(&timer, &QTimer::timeout, this, [this] { onTimer(); });
    // A coarse timer may fire up to 5 % early: the launch due at 1200 s would wait for the next tick.
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(tickPeriodMilliseconds(settings->mainTimerInterval()));

    // Every start points the entry at the executable that runs now.
    setAutostart(true);
}

CorePrivate::~CorePrivate() = default;

void CorePrivate::onTimer()
{
    // The main application was opened and the quit is pending: nothing more to decide or say.
    if (applicationLaunched)
        return;
    if (isMainApplicationRunning() && !settings->bypassCheckForRunningMainApplication()) {
        qDebug() << "Skipping check because Vorneth is running. Quitting...";
        QCoreApplication::quit();
        return;
    }
    if (hasStoredCredentials() && !settings->bypassCheckForExistingNicknames()) {
        qDebug() << "Found already existing nicknames, remove itself from system autostart. Quitting...";
        setAutostart(false);
        QCoreApplication::quit();
        return;
    }
    if (idleMonitor->isIdle()) {
        qDebug() << "Skipping check because of the idle";
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    const qint64 sinceStart = elapsedSeconds(startTime, now);
    if (sinceStart >= static_cast<qint64>(settings->delayBeforeFirstApplicationLaunch()) && claimLaunch()) {
        qDebug() << "Launching main app because" << sinceStart << "seconds have passed. Quitting...";
        launchMainApplication();
        // The quit takes effect in the event loop; a due reminder is still shown on this tick.
    }

    if (lastNotificationTime.isValid()) {
        const qint64 elapsed = elapsedSeconds(lastNotificationTime, now);
        if (elapsed < static_cast<qint64>(settings->delayBetweenNotifications()))
            return;
        qDebug() << "Showing another notification because" << elapsed << "seconds have elapsed";
    } else {
        const qint64 elapsed = elapsedSeconds(startTime, now);
        if (elapsed < static_cast<qint64>(settings->delayBetweenFirstNotification()))
            return;
        qDebug() << "Showing first notification because" << elapsed << "seconds have elapsed";
    }
    // Set before the reminder is built, so one that fails to show still counts.
    lastNotificationTime = now;

    const QSize iconSize = qtctrl::dpi::scale(QSize(44, 44));
    const QPixmap icon = qtctrl::image::roundPixmap(qtctrl::image::svgToPixmap(
        QStringLiteral(":/images/vorneth-blue-icon.svg"), iconSize, Qt::transparent));
    const QString text
        = messages.at(static_cast<int>(messageCounter % static_cast<quint32>(messages.size())));
    ++messageCounter;

    manager->showNotification(QStringLiteral("Vorneth"), text, icon, QPixmap());
}

void CorePrivate::onNotificationActivated(int id, bool activated)
{
    Q_UNUSED(id) // whichever reminder was clicked, the answer is the same
    // Several reminders may report a click before the quit takes effect (a notification service
    // that acts on all of them at once, cards clicked in a row): only the first opens the main
    // application.
    if (!activated || !claimLaunch())
        return;
    qDebug() << "Launching main app because notification was activated. Quitting...";
    launchMainApplication();
}

bool CorePrivate::claimLaunch()
{
    if (applicationLaunched)
        return false;
    applicationLaunched = true;
    return true;
}

Core::Core(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<CorePrivate>(this))
{ }

Core::~Core() = default;

void Core::openMainApplication()
{
    if (d->claimLaunch())
        launchMainApplication();
}

} // namespace core
