#include "tests/support/desktopshell.h"

#include "tests/support/kwinscreenshot.h"
#include "tests/support/program.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString appIndicatorExtension = QStringLiteral("ubuntu-appindicators@ubuntu.com");
const QString kactivitymanagerd = QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd");

// Why a program the desktop needs is missing: the package that brings it.
QString missing(const QString& path, const QString& package)
{
    const bool there = path.startsWith(QLatin1Char('/')) ? QFileInfo::exists(path)
                                                         : !QStandardPaths::findExecutable(path).isEmpty();
    return there
        ? QString()
        : QStringLiteral("%1 is not installed: install the Debian package %2 (scripts/install-deps.sh)")
              .arg(path, package);
}

// The user id a process runs as, or -1 when it is gone.
int processUser(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0).toInt();
    }
    return -1;
}

} // namespace

DesktopShell::DesktopShell()
    : m_connectionName(QStringLiteral("desktop-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{ }

DesktopShell::~DesktopShell()
{
    // Everything on the session's bus is the session's: what the bus activated ends with it, but
    // not always at once.
    QList<qint64> pids;
    if (m_sessionBus.isConnected()) {
        const QStringList names = m_sessionBus.interface()->registeredServiceNames().value();
        for (const QString& name : names) {
            const qint64 pid = ownerPid(name);
            if (pid > 0 && pid != ::getpid() && !pids.contains(pid))
                pids << pid;
        }
    }
    for (auto it = m_programs.rbegin(); it != m_programs.rend(); ++it)
        stopProgram(*it, 10000);
    // The compositor before the buses, as at the end of a session.
    stopProgram(m_compositor, 10000);
    stopProgram(m_bus, 10000);
    stopProgram(m_systemBus, 10000);
    QDBusConnection::disconnectFromBus(m_connectionName);
    for (const qint64 pid : pids) {
        // Only the session user's own processes: a pid that has ended may be reused by another.
        if (processUser(pid) == int(uid))
            ::kill(pid_t(pid), SIGTERM);
    }
    for (int waited = 0; waited < 100; ++waited) {
        bool alive = false;
        for (const qint64 pid : pids)
            alive = alive || processUser(pid) == int(uid);
        if (!alive)
            break;
        QThread::msleep(50); // a bounded wait for them to end, outside any event loop
    }
    for (const qint64 pid : pids) {
        if (processUser(pid) == int(uid))
            ::kill(pid_t(pid), SIGKILL);
    }
}

QString DesktopShell::start(Kind kind, int timeoutMs)
{
    if (::geteuid() != 0)
        return QStringLiteral("another user's session needs root to start it");
    m_kind = kind;
    const QDeadlineTimer deadline(timeoutMs);
    switch (kind) {
    case Kind::Gnome:
        return startGnome(deadline);
    case Kind::Plasma:
        return startPlasma(deadline);
    case Kind::Sway:
        return startSwayWithMako(deadline);
    }
    return QStringLiteral("no such desktop");
}

QString DesktopShell::startSystemBus()
{
    // The two big shells ask the system's login manager and more; on an empty system bus they
    // get "no such service" and go on, where without any system bus GNOME Shell aborts.
    const QString address = QStringLiteral("unix:path=") + m_runtime + QStringLiteral("/system_bus");
    QFile config(m_folder->filePath(QStringLiteral("system-bus.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the system bus's configuration");
    config.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>system</type><listen>%1</listen><auth>EXTERNAL</auth>\n"
                       "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/><allow "
                       "receive_sender=\"*\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n")
            .arg(address)
            .toUtf8());
    config.close();
    ::chmod(QFile::encodeName(config.fileName()).constData(), 0644);
    m_systemBus.setProcessEnvironment(compositorEnvironment());
    m_systemBus.setProcessChannelMode(QProcess::MergedChannels);
    m_systemBus.start(QStringLiteral("setpriv"),
        asUser().mid(1)
            + QStringList { QStringLiteral("dbus-daemon"), QStringLiteral("--nofork"),
                QStringLiteral("--config-file=") + config.fileName() });
    if (!m_systemBus.waitForStarted(5000))
        return QStringLiteral("the system bus did not start: ") + m_systemBus.errorString();
    m_desktop.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    return {};
}

QString DesktopShell::connectBus()
{
    // Its socket is there a moment before the bus listens on it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        m_sessionBus = QDBusConnection::connectToBus(m_busAddress, m_connectionName);
        if (m_sessionBus.isConnected())
            break;
        QDBusConnection::disconnectFromBus(m_connectionName);
        QThread::msleep(100); // a short bounded wait outside any event loop
    }
    return m_sessionBus.isConnected()
        ? QString()
        : QStringLiteral("cannot join the session's bus: ") + m_sessionBus.lastError().message();
}

QProcess* DesktopShell::startProgram(const QStringList& command)
{
    m_programs.emplace_back();
    QProcess* process = &m_programs.back();
    QProcessEnvironment environment = clientEnvironment();
    // The desktop's programs write the session's log, not the test's output.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(
        m_folder->filePath(QFileInfo(command.first()).fileName() + QStringLiteral(".log")),
        QIODevice::Append);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(m_home);
    process->start(QStringLiteral("setpriv"), asUser().mid(1) + command);
    process->waitForStarted(5000);
    return process;
}

void DesktopShell::addHomeFile(const QString& relativePath, const QString& source)
{
    m_homeFiles.append({ relativePath, source });
}

QString DesktopShell::installHomeFiles()
{
    for (const auto& file : m_homeFiles) {
        const QString target = m_home + QLatin1Char('/') + file.first;
        QFile::remove(target);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file.second, target))
            return QStringLiteral("cannot install %1 in the home").arg(file.first);
    }
    // Programs installed for the user alone come first on the path, as the system's profile puts them.
    m_desktop.insert(
        QStringLiteral("PATH"), m_home + QStringLiteral("/.local/bin:") + qEnvironmentVariable("PATH"));
    return giveHomeToUser() ? QString() : QStringLiteral("cannot give the home to its user");
}

bool DesktopShell::giveHomeToUser() const
{
    return QProcess::execute(QStringLiteral("chown"),
               { QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(gid), m_home })
        == 0;
}

bool DesktopShell::owned(const QString& service) const
{
    return m_sessionBus.isConnected() && m_sessionBus.interface()->isServiceRegistered(service).value();
}

qint64 DesktopShell::ownerPid(const QString& service) const
{
    if (!m_sessionBus.isConnected())
        return 0;
    const QDBusReply<uint> pid = m_sessionBus.interface()->servicePid(service);
    return pid.isValid() ? qint64(pid.value()) : 0;
}

QStringList DesktopShell::waitFor(const QStringList& services, const QDeadlineTimer& deadline) const
{
    QStringList absent = services;
    while (!absent.isEmpty() && !deadline.hasExpired() && m_compositor.state() == QProcess::Running) {
        for (auto it = absent.begin(); it != absent.end();)
            it = owned(*it) ? absent.erase(it) : it + 1;
        if (!absent.isEmpty())
            m_compositor.waitForFinished(100); // a short bounded poll for the desktop to come up
    }
    return absent;
}

QByteArray DesktopShell::run(const QStringList& command, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.setWorkingDirectory(m_home);
    process.start(QStringLiteral("setpriv"), asUser().mid(1) + command);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    const QByteArray output = process.readAllStandardOutput();
    return output.isNull() ? QByteArray("") : output;
}

bool DesktopShell::gsettings(const QStringList& arguments) const
{
    return !run(QStringList { QStringLiteral("gsettings"), QStringLiteral("set") } + arguments).isNull();
}

QString DesktopShell::startGnome(const QDeadlineTimer& deadline)
{
    for (const auto& need :
        { std::make_pair(QStringLiteral("gnome-shell"), QStringLiteral("gnome-shell")),
            std::make_pair(QStringLiteral("gjs"), QStringLiteral("gjs")),
            std::make_pair(QStringLiteral("/usr/share/gnome-shell/extensions/") + appIndicatorExtension,
                QStringLiteral("gnome-shell-extension-appindicator")),
            std::make_pair(QStringLiteral("/usr/libexec/dconf-service"), QStringLiteral("dconf-service")) }) {
        const QString why = missing(need.first, need.second);
        if (!why.isEmpty())
            return why;
    }
    // XWayland refuses a socket folder that others cannot write to; the system's own start-up
    // makes it so, but another program's X server may have made it first here.
    struct stat folder { };
    if (::stat("/tmp/.X11-unix", &folder) == 0 && (folder.st_mode & 01777) != 01777)
        ::chmod("/tmp/.X11-unix", 01777);

    // A user who has signed in before has seen the shell's one notice that screen locking needs its
    // display manager; shown again, it would hold the one banner place until input.
    addHomeFile(QStringLiteral(".local/share/gnome-shell/lock-warning-shown"), QStringLiteral("/dev/null"));
    QString folders = makeFolders();
    if (folders.isEmpty())
        folders = installHomeFiles();
    if (!folders.isEmpty())
        return folders;
    m_waylandDisplay = QStringLiteral("wayland-gnome");
    // The settings' writer and the shell's notification helper, which the shell asks the bus for.
    m_activatable
        = QStringList { QStringLiteral("ca.desrt.dconf"), QStringLiteral("org.gnome.Shell.Notifications") };
    m_desktop.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    m_desktop.insert(QStringLiteral("XDG_SESSION_DESKTOP"), QStringLiteral("gnome"));
    m_desktop.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    m_desktop.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    QString why = startSystemBus();
    if (why.isEmpty())
        why = startBus(deadline);
    if (why.isEmpty())
        why = connectBus();
    if (!why.isEmpty())
        return why;
    // The tray extension on, as a user turns it on; no screen lock, which a test's idle seat would
    // bring within minutes.
    if (!gsettings({ QStringLiteral("org.gnome.shell"), QStringLiteral("enabled-extensions"),
            QStringLiteral("['%1']").arg(appIndicatorExtension) })
        || !gsettings({ QStringLiteral("org.gnome.desktop.screensaver"), QStringLiteral("lock-enabled"),
            QStringLiteral("false") })
        // A user who has signed in before: no welcome tour.
        || !gsettings({ QStringLiteral("org.gnome.shell"),
            QStringLiteral("welcome-dialog-last-shown-version"), QStringLiteral("'999'") })
        || !gsettings({ QStringLiteral("org.gnome.desktop.session"), QStringLiteral("idle-delay"),
            QStringLiteral("uint32 0") }))
        return QStringLiteral("cannot write the desktop's settings");

    startCompositor(QStringLiteral("gnome-shell"), compositorEnvironment(),
        { QStringLiteral("gnome-shell"), QStringLiteral("--headless"), QStringLiteral("--wayland"),
            QStringLiteral("--virtual-monitor"), QStringLiteral("1920x1080"), QStringLiteral("--unsafe-mode"),
            QStringLiteral("--wayland-display=") + m_waylandDisplay });
    if (!m_compositor.waitForStarted(5000))
        return QStringLiteral("GNOME Shell did not start: ") + m_compositor.errorString();
    const QStringList absent
        = waitFor({ QStringLiteral("org.gnome.Shell"), QStringLiteral("org.gnome.Shell.Screenshot"),
                      notificationService, watcherService },
            deadline);
    if (!absent.isEmpty())
        return QStringLiteral("GNOME Shell did not come up (no %1):\n").arg(absent.join(QStringLiteral(", ")))
            + log();
    // Its X server's display is in its log, the key to it in the runtime folder.
    const QString output = log();
    const QRegularExpression display(QStringLiteral("Using public X11 display (:\\d+)"));
    const QStringList keys
        = QDir(m_runtime).entryList({ QStringLiteral(".mutter-Xwaylandauth.*") }, QDir::Files | QDir::Hidden);
    if (!display.match(output).hasMatch() || keys.isEmpty())
        return QStringLiteral("GNOME Shell has no X server:\n") + output;
    m_x11Display = display.match(output).captured(1);
    m_x11Authority = m_runtime + QLatin1Char('/') + keys.first();
    // It starts in the Overview, which a signed-in user leaves at once.
    if (eval(QStringLiteral("Main.overview.hide(); true")).isNull())
        return QStringLiteral("GNOME Shell runs no scripts:\n") + log();
    return {};
}

QString DesktopShell::startPlasma(const QDeadlineTimer& deadline)
{
    for (const auto& need :
        { std::make_pair(QStringLiteral("plasmashell"), QStringLiteral("plasma-workspace")),
            std::make_pair(QStringLiteral("kwin_wayland"), QStringLiteral("kwin-wayland")),
            std::make_pair(QStringLiteral("kded5"), QStringLiteral("kded5")),
            std::make_pair(kactivitymanagerd, QStringLiteral("kactivitymanagerd")),
            std::make_pair(
                QStringLiteral("/usr/share/plasma/layout-templates/org.kde.plasma.desktop.defaultPanel"),
                QStringLiteral("plasma-desktop")) }) {
        const QString why = missing(need.first, need.second);
        if (!why.isEmpty())
            return why;
    }
    // What the session's start-up sets: kded5 loads its modules (the watcher among them) only in a
    // full session, and Qt programs take the Wayland platform.
    m_desktop.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
    m_desktop.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
    m_desktop.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    m_desktop.insert(QStringLiteral("XDG_SESSION_DESKTOP"), QStringLiteral("KDE"));
    m_desktop.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    m_desktop.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    m_desktop.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-kwin"));
    // Helpers the shell asks the bus for; kded5 is not among them, so that a test decides when the
    // watcher runs.
    m_activatable
        = QStringList { QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("org.kde.ActivityManager") };
    // KWin makes the session's folders and bus; the system bus needs a folder of its own before.
    const QString why = startKWin(qMax<qint64>(1000, deadline.remainingTime()));
    if (!why.isEmpty())
        return why;
    QString error = installHomeFiles();
    if (error.isEmpty())
        error = startSystemBus();
    if (error.isEmpty())
        error = connectBus();
    if (!error.isEmpty())
        return error;
    // No screen locker: it would come after some idle minutes and hold every screenshot.
    const QString config = m_home + QStringLiteral("/.config");
    QDir().mkpath(config);
    QFile locker(config + QStringLiteral("/kscreenlockerrc"));
    if (!locker.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the screen locker's settings");
    locker.write("[Daemon]\nAutolock=false\nLockOnResume=false\n");
    locker.close();
    ::chown(QFile::encodeName(config).constData(), uid, gid);
    ::chown(QFile::encodeName(locker.fileName()).constData(), uid, gid);

    // In the order of the session's start-up: the activity manager (without which the shell loads
    // nothing), the daemon that holds the watcher, then the shell.
    startProgram({ kactivitymanagerd });
    QStringList absent = waitFor({ QStringLiteral("org.kde.ActivityManager") }, deadline);
    if (absent.isEmpty()) {
        startProgram({ QStringLiteral("kded5") });
        startProgram({ QStringLiteral("plasmashell") });
        absent = waitFor({ QStringLiteral("org.kde.plasmashell"), notificationService, watcherService,
                             QStringLiteral("org.kde.KWin.ScreenShot2") },
            deadline);
    }
    if (!absent.isEmpty()) {
        QFile shellLog(m_folder->filePath(QStringLiteral("plasmashell.log")));
        shellLog.open(QIODevice::ReadOnly);
        return QStringLiteral("Plasma did not come up (no %1):\n").arg(absent.join(QStringLiteral(", ")))
            + log() + QString::fromLocal8Bit(shellLog.readAll().right(5000));
    }
    return {};
}

QString DesktopShell::startSwayWithMako(const QDeadlineTimer& deadline)
{
    const QString why = missing(QStringLiteral("mako"), QStringLiteral("mako-notifier"));
    if (!why.isEmpty())
        return why;
    Options options;
    options.bottomBar = 24;
    options.tray = true;
    const QString sway = startSway(options, int(qMax<qint64>(1000, deadline.remainingTime())));
    if (!sway.isEmpty())
        return sway;
    QString error = installHomeFiles();
    if (error.isEmpty())
        error = connectBus();
    if (!error.isEmpty())
        return error;
    // Mako's quiet mode, as its manual suggests it: notifications kept, none drawn.
    const QString config = m_home + QStringLiteral("/.config/mako");
    QDir().mkpath(config);
    QFile file(config + QStringLiteral("/config"));
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write mako's configuration");
    file.write("[mode=do-not-disturb]\ninvisible=1\n");
    file.close();
    for (const QString& path : { m_home + QStringLiteral("/.config"), config, file.fileName() })
        ::chown(QFile::encodeName(path).constData(), uid, gid);
    startProgram({ QStringLiteral("mako") });
    const QStringList absent = waitFor({ notificationService, watcherService }, deadline);
    if (!absent.isEmpty())
        return QStringLiteral("mako or the bar did not come up (no %1):\n")
                   .arg(absent.join(QStringLiteral(", ")))
            + log();
    return {};
}

QString DesktopShell::eval(const QString& script) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
        QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"));
    call << script;
    const QDBusMessage reply = m_sessionBus.call(call, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2
        || !reply.arguments().at(0).toBool())
        return {};
    const QString result = reply.arguments().at(1).toString();
    return result.isNull() ? QStringLiteral("") : result;
}

QImage DesktopShell::screenshot() const
{
    const QString file = m_runtime + QStringLiteral("/shot.png");
    QFile::remove(file);
    switch (m_kind) {
    case Kind::Gnome: {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell.Screenshot"),
            QStringLiteral("/org/gnome/Shell/Screenshot"), QStringLiteral("org.gnome.Shell.Screenshot"),
            QStringLiteral("Screenshot"));
        call << false << false << file;
        const QDBusMessage reply = m_sessionBus.call(call, QDBus::Block, 20000);
        if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool())
            return {};
        return QImage(file);
    }
    case Kind::Plasma:
        return kwinScreenshot(m_busAddress);
    case Kind::Sway:
        if (run({ QStringLiteral("grim"), file }).isNull())
            return {};
        return QImage(file);
    }
    return {};
}

bool DesktopShell::setPlasmaShell(bool on)
{
    const QString shell = QStringLiteral("org.kde.plasmashell");
    if (m_kind != Kind::Plasma)
        return false;
    if (on) {
        startProgram({ QStringLiteral("plasmashell") });
        return waitFor({ shell, notificationService }, QDeadlineTimer(60000)).isEmpty();
    }
    const qint64 pid = ownerPid(shell);
    for (QProcess& program : m_programs) {
        if (program.processId() == pid)
            stopProgram(program, 10000);
    }
    const QDeadlineTimer deadline(15000);
    while ((owned(shell) || owned(notificationService)) && !deadline.hasExpired())
        QThread::msleep(50); // a short bounded poll: the bus drops the names by itself
    return !owned(shell) && !owned(notificationService);
}

bool DesktopShell::setWatcher(bool on)
{
    switch (m_kind) {
    case Kind::Gnome:
        if (!gsettings({ QStringLiteral("org.gnome.shell"), QStringLiteral("enabled-extensions"),
                on ? QStringLiteral("['%1']").arg(appIndicatorExtension) : QStringLiteral("@as []") }))
            return false;
        break;
    case Kind::Plasma:
        if (on) {
            startProgram({ QStringLiteral("kded5") });
        } else {
            const qint64 pid = ownerPid(watcherService);
            for (QProcess& program : m_programs) {
                if (program.processId() == pid)
                    stopProgram(program, 10000);
            }
        }
        break;
    case Kind::Sway:
        if (on) {
            if (!swaymsg({ QStringLiteral("reload") }))
                return false;
        } else {
            // The bar holds the watcher; sway starts it again only when its configuration is read.
            const qint64 pid = ownerPid(watcherService);
            if (pid <= 0 || processUser(pid) != int(uid) || ::kill(pid_t(pid), SIGTERM) != 0)
                return false;
        }
        break;
    }
    const QDeadlineTimer deadline(30000);
    while (owned(watcherService) != on && !deadline.hasExpired())
        QThread::msleep(50); // a short bounded poll: the bus tells the new owner by itself
    return owned(watcherService) == on;
}

} // namespace testsupport
