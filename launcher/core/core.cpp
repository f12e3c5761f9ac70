#include "launcher/core/core.h"

#include "dcor/base/idlemonitor.h"
#include "launcher/core/core_p.h"
#include "launcher/core/log.h"
#include "launcher/core/messages.h"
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

} // namespace

CorePrivate::CorePrivate(Core* q)
    : q(q)
    , settings(std::make_unique<Settings>())
    , startTime(QDateTime::currentDateTime())
    , messages(messagesForLanguage(settings->systemLanguage()))
{
    if (!settings->logFilePath().isEmpty()) {
        logFile.setFileName(settings->logFilePath());
        // A log that cannot be opened leaves the debugger output alone; nothing to report it to.
        logFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    qInstallMessageHandler(logMessageHandler);
    settings->dumpToLog();

    if (!settings->doNotCreateShortcutInStartMenu())
        createStartMenuShortcut();

    idleMonitor = std::make_unique<dcor::base::IdleMonitor>(settings->idleCheckInterval(), nullptr);

    QTimer::singleShot(0, this, [this] { onTimer(); });
    connect(&timer, &QTimer::timeout, this, [this] { onTimer(); });
    timer.start(tickPeriodMilliseconds(settings->mainTimerInterval()));

    // Every start points the entry at the executable that runs now.
    setAutostart(true);
}

CorePrivate::~CorePrivate() = default;

void CorePrivate::onTimer()
{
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
    if (!applicationLaunched) {
        const qint64 elapsed = startTime.secsTo(now);
        if (elapsed >= static_cast<qint64>(settings->delayBeforeFirstApplicationLaunch())) {
            applicationLaunched = true;
            qDebug() << "Launching main app because" << elapsed << "seconds have passed. Quitting...";
            launchMainApplication();
            // The quit takes effect in the event loop; a due reminder is still shown on this tick.
        }
    }

    if (lastNotificationTime.isValid()) {
        const qint64 elapsed = lastNotificationTime.secsTo(now);
        if (elapsed < static_cast<qint64>(settings->delayBetweenNotifications()))
            return;
        qDebug() << "Showing another notification because" << elapsed << "seconds have elapsed";
    } else {
        const qint64 elapsed = startTime.secsTo(now);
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

    // The notification manager shows it from here.
    lastReminder = { QStringLiteral("Vorneth"), text, icon };
}

void CorePrivate::onNotificationActivated(int id, bool activated)
{
    Q_UNUSED(id) // whichever reminder was clicked, the answer is the same
    if (!activated)
        return;
    applicationLaunched = true;
    qDebug() << "Launching main app because notification was activated. Quitting...";
    launchMainApplication();
}

Core::Core(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<CorePrivate>(this))
{ }

Core::~Core() = default;

} // namespace core
