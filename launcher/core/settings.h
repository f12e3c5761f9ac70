/*
 * Declares a non-copyable holder of launcher settings that offers const methods only; the values
 * sit behind a pointer to a class declared but not defined here.
 */
#pragma once

#include <QLocale>
#include <QString>

#include <memory>

namespace core {
class SettingsPrivate;

// Every tunable value of the launcher, read once from the VNLITE_ environment variables.
class Settings {
public:
    Settings();
    // Must be defined where SettingsPrivate is complete, because std::unique_ptr cannot delete an
    // incomplete type.
    ~Settings();

    unsigned int mainTimerInterval() const;
    unsigned int idleCheckInterval() const;
    unsigned int delayBetweenNotifications() const;
    unsigned int delayBetweenFirstNotification() const;
    unsigned int delayBeforeFirstApplicationLaunch() const;
    bool bypassCheckForRunningMainApplication() const;
    bool bypassCheckForExistingNicknames() const;
    bool doNotCreateShortcutInStartMenu() const;
    QString logFilePath() const;
    QLocale::Language systemLanguage() const;

    void dumpToLog() const;

private:
    Q_DISABLE_COPY(Settings)
    std::unique_ptr<SettingsPrivate> d;
};

} // namespace core
