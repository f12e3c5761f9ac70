#pragma once

#include "tests/support/waylandsession.h"

#include <QDBusConnection>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <list>

namespace testsupport {

// A full desktop a user signs in to, headless, as another user: the shell with its own
// notification server and tray host on the session's bus, as the desktop starts them. Everything
// it started is stopped with the object.
class DesktopShell : public WaylandSession {
public:
    enum class Kind { Gnome, Plasma, Sway };

    DesktopShell();
    ~DesktopShell();

    // Starts the desktop and waits until its notification server and its status-notifier watcher
    // are on the bus. Returns an empty text when it runs, else why (naming the missing package).
    QString start(Kind kind, int timeoutMs = 90000);
    Kind kind() const { return m_kind; }

    // A file copied into the user's home before the desktop starts, as installed before sign-in.
    void addHomeFile(const QString& relativePath, const QString& source);
    // Makes everything in the home the user's, after a test wrote there.
    bool giveHomeToUser() const;

    // The test's own connection to the session's bus.
    QDBusConnection bus() const { return m_sessionBus; }
    bool owned(const QString& service) const;
    // The process that owns the name on the session's bus, 0 when none.
    qint64 ownerPid(const QString& service) const;

    // Runs a program as the session's user, in the clients' environment, to its end; its standard
    // output, or a null array when it failed.
    QByteArray run(const QStringList& command, int timeoutMs = 15000) const;

    // GNOME Shell: the result of a script run in the shell (unsafe mode), as JSON text; a null
    // text when the shell refused it.
    QString eval(const QString& script) const;

    // What the outputs show, by the desktop's own means (GNOME's screenshot service, KWin's,
    // grim on sway); a null image when it cannot be had.
    QImage screenshot() const;

    // Plasma: stops the shell (its panel, its notification server) or starts it again and waits until
    // both are back.
    bool setPlasmaShell(bool on);

    // GNOME Shell: switches the tray extension (the status-notifier watcher) off or on, as the
    // user does in the extension settings. Plasma: stops the watcher's daemon (kded5) or starts it
    // again. sway: stops the bar (the watcher) or brings it back with a reload.
    bool setWatcher(bool on);

private:
    QString startGnome(const QDeadlineTimer& deadline);
    QString startPlasma(const QDeadlineTimer& deadline);
    QString startSwayWithMako(const QDeadlineTimer& deadline);
    QString startSystemBus();
    QString connectBus();
    // Starts a program of the desktop as the session's user, with the session's environment.
    QProcess* startProgram(const QStringList& command);
    // Waits until each service has an owner; the missing ones, else an empty list.
    QStringList waitFor(const QStringList& services, const QDeadlineTimer& deadline) const;
    bool gsettings(const QStringList& arguments) const;
    QString installHomeFiles();

    Kind m_kind = Kind::Sway;
    QProcess m_systemBus;
    std::list<QProcess> m_programs;
    QDBusConnection m_sessionBus { QString() };
    QString m_connectionName;
    QList<QPair<QString, QString>> m_homeFiles;
};

} // namespace testsupport
