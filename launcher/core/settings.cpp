/*
 * Reads the launcher's configuration from environment variables once, in the constructor, and
 * hands it out through plain getters. Numbers and flags go through two helpers that supply the
 * default when a variable is not set. Values are stored as parsed, with hardly any range checks,
 * so bounding an interval is up to the code that uses it.
 */
#include "launcher/core/settings.h"

#include <QDebug>
#include <QProcessEnvironment>

namespace core {

class SettingsPrivate {
public:
    // A snapshot taken at construction: variables changed later do not reach this object.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    quint32 mainTimerInterval = 0;
    quint32 idleCheckInterval = 0;
    quint32 delayBetweenNotifications = 0;
    quint32 delayBetweenFirstNotification = 0;
    quint32 delayBeforeFirstApplicationLaunch = 0;
    bool bypassCheckForRunningMainApplication = false;
    bool bypassCheckForExistingNicknames = false;
    bool doNotCreateShortcutInStartMenu = false;
    QString logFilePath;
    // Kept as a raw number because the environment may replace it with any int; the getter checks
    // the range before it becomes an enumerator.
    qint32 systemLanguage = QLocale::system().language();

    // A text that does not parse is 0; a negative one keeps its two's complement bits.
    quint32 number(const QString& name, const QString& defaultText) const
    {
        // The default stands in only for an unset variable, not for a bad text: "abc" gives 0, and
        // so does "3000000000", which does not fit an int. "-1" becomes 4294967295, a delay of
        // some 136 years.
        return static_cast<quint32>(environment.value(name, defaultText).toInt(nullptr, 10));
    }
    // Only "1" switches a flag on.
    bool flag(const QString& name) const
    {
        // The comparison is exact, so "true" or "01" leaves the flag off.
        return environment.value(name, QStringLiteral("0")) == QLatin1String("1");
    }
};

Settings::Settings()
    : d(std::make_unique<SettingsPrivate>())
{
    d->mainTimerInterval
        = d->number(QStringLiteral("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS"), QStringLiteral("120"));
    d->idleCheckInterval
        = d->number(QStringLiteral("VNLITE_IDLE_CHECK_INTERVAL_SECONDS"), QStringLiteral("600"));
    d->delayBetweenNotifications
        = d->number(QStringLiteral("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS"), QStringLiteral("3600"));
    // Delays are checked only on timer ticks. With the defaults these come at 0, 120, 240 seconds
    // and so on; 840 is still below 900, so the first reminder comes at 960 at the earliest.
    d->delayBetweenFirstNotification
        = d->number(QStringLiteral("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS"), QStringLiteral("900"));
    d->delayBeforeFirstApplicationLaunch
        = d->number(QStringLiteral("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH"), QStringLiteral("1200"));
    d->bypassCheckForRunningMainApplication
        = d->flag(QStringLiteral("VNLITE_BYPASS_CHECK_FOR_RUNNING_VORNETH"));
    d->bypassCheckForExistingNicknames
        = d->flag(QStringLiteral("VNLITE_BYPASS_CHECK_FOR_EXISTING_NICKNAMES"));
    d->doNotCreateShortcutInStartMenu
        = d->flag(QStringLiteral("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU"));
    d->logFilePath = d->environment.value(QStringLiteral("VNLITE_LOG_FILE_PATH"));
    // The value is Qt's number for the language, not a letter code: "de" does not parse and
    // becomes 0, which is AnyLanguage and ends in the English texts.
    const QString languageName = QStringLiteral("VNLITE_SYSTEM_LANGUAGE_CODE");
    if (d->environment.contains(languageName))
        d->systemLanguage = d->environment.value(languageName).toInt(nullptr, 10);
}

Settings::~Settings() = default;

// May be 0 or huge. The controller clamps the period: 0 becomes 1000 milliseconds, and 4294967295
// seconds becomes the largest int, just under 25 days.
unsigned int Settings::mainTimerInterval() const
{
    return d->mainTimerInterval;
}
unsigned int Settings::idleCheckInterval() const
{
    return d->idleCheckInterval;
}
unsigned int Settings::delayBetweenNotifications() const
{
    return d->delayBetweenNotifications;
}
unsigned int Settings::delayBetweenFirstNotification() const
{
    return d->delayBetweenFirstNotification;
}
unsigned int Settings::delayBeforeFirstApplicationLaunch() const
{
    return d->delayBeforeFirstApplicationLaunch;
}
bool Settings::bypassCheckForRunningMainApplication() const
{
    return d->bypassCheckForRunningMainApplication;
}
bool Settings::bypassCheckForExistingNicknames() const
{
    return d->bypassCheckForExistingNicknames;
}
bool Settings::doNotCreateShortcutInStartMenu() const
{
    return d->doNotCreateShortcutInStartMenu;
}
// Empty when the variable is not set, and the controller then opens no log file.
QString Settings::logFilePath() const
{
    return d->logFilePath;
}
QLocale::Language Settings::systemLanguage() const
{
    // A number outside the enumeration names no language at all; handing it on as one would be
    // undefined, so it is "any language", which gets the English texts.
    if (d->systemLanguage < QLocale::AnyLanguage || d->systemLanguage > QLocale::LastLanguage)
        return QLocale::AnyLanguage;
    return static_cast<QLocale::Language>(d->systemLanguage);
}

// Goes through qDebug, so the message handler has to be installed first for these lines to reach
// the log file. The numbers are the parsed ones, before the controller clamps the timer period.
void Settings::dumpToLog() const
{
    qDebug() << "VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS:" << d->mainTimerInterval;
    qDebug() << "VNLITE_IDLE_CHECK_INTERVAL_SECONDS:" << d->idleCheckInterval;
    qDebug() << "VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS:" << d->delayBetweenNotifications;
    qDebug() << "VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS:" << d->delayBetweenFirstNotification;
    qDebug() << "VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH" << d->delayBeforeFirstApplicationLaunch;
    qDebug() << "VNLITE_BYPASS_CHECK_FOR_RUNNING_VORNETH:" << d->bypassCheckForRunningMainApplication;
    qDebug() << "VNLITE_BYPASS_CHECK_FOR_EXISTING_NICKNAMES:" << d->bypassCheckForExistingNicknames;
    qDebug() << "VNLITE_LOG_FILE_PATH:" << d->logFilePath;
}

} // namespace core
