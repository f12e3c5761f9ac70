/*
 * Runs sway, KWin or mutter without a screen as an unprivileged user and hands tests what they
 * need to run clients there. Each start function checks for root and the installed program, has
 * makeFolders lay out the session's files, starts a bus where one is needed, then starts the
 * compositor and polls until it answers or the deadline passes. The steps share state through
 * members: the folders come first, the bus address must be set before an environment is built, and
 * the socket and display names found while polling feed clientEnvironment. Failures come back as
 * text, an empty text meaning success, and processes already started are left to the destructor.
 */
#include "tests/support/waylandsession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Fails when the folder already exists, since mkdir does, so success means a fresh folder. The
// mode is 0700, so it is the chown, which needs root, that lets the session's user in.
bool makeFolderOf(const QString& path, uid_t uid, gid_t gid)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chown(name.constData(), uid, gid) == 0;
}

// Whether a user other than the owner may read the file: every folder above it searchable by others.
bool readableByOthers(const QString& path)
{
    // Judges by the permission bits for others alone, so a file readable through its owner or
    // group still counts as unreadable. A path that does not exist gives false too.
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !(status.st_mode & S_IROTH))
        return false;
    // Climbs from the file's folder and stops before the root folder, which is not checked. For
    // /tmp/a/x it tests /tmp/a, then /tmp; one folder without the search bit is enough to shut the
    // user out.
    for (QDir folder = QFileInfo(path).dir(); !folder.isRoot(); folder.cdUp()) {
        if (::stat(QFile::encodeName(folder.absolutePath()).constData(), &status) != 0
            || !(status.st_mode & S_IXOTH))
            return false;
    }
    return true;
}

// The first entry of the folder that is a socket and matches the pattern.
QString socketIn(const QString& folder, const QString& pattern)
{
    // Qt lists sockets as system files, so without QDir::System they would be missing here.
    const QFileInfoList entries = QDir(folder).entryInfoList({ pattern }, QDir::System | QDir::Files);
    for (const QFileInfo& entry : entries) {
        // The name alone does not decide: the pattern wayland-* also matches a lock file such as
        // wayland-1.lock, which lies beside the socket wayland-1.
        struct stat status { };
        if (::stat(QFile::encodeName(entry.filePath()).constData(), &status) == 0 && S_ISSOCK(status.st_mode))
            return entry.fileName();
    }
    // Empty while no such socket exists yet, which the polling callers take as a reason to wait
    // on.
    return {};
}

} // namespace

WaylandSession::WaylandSession() = default;

WaylandSession::~WaylandSession()
{
    // The compositor goes before the bus it may be using. Each gets five seconds to end by itself
    // before it is killed. As setpriv replaces itself with the program it runs, the signals reach
    // the compositor and the bus daemon themselves. The session folder is a member, so it is
    // removed after this body, when they no longer write to it.
    for (QProcess* process : { &m_compositor, &m_bus }) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
}

QString WaylandSession::startSway(const Options& options, int timeoutMs)
{
    // Changing the folders' owner and switching user with setpriv both need root.
    if (::geteuid() != 0)
        return QStringLiteral("another user's session needs root to start it");
    if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty())
        return QStringLiteral("sway is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv is not installed");

    const QString folders = makeFolders();
    if (!folders.isEmpty())
        return folders;

    // The file through which sway's child shell reports the X display; it is read in the polling
    // loop below.
    const QString displayFile = m_runtime + QStringLiteral("/x11-display");
    QFile config(m_folder->filePath(QStringLiteral("sway.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the sway configuration");
    // With the default options this gives "1920x1080 scale 1", shared by every output line below.
    const QByteArray mode = QByteArray::number(options.resolution.width()) + 'x'
        + QByteArray::number(options.resolution.height()) + " scale " + options.scale.toLatin1();
    if (options.positions.isEmpty())
        config.write("output HEADLESS-1 resolution " + mode + '\n');
    // Outputs are numbered from 1, positions from 0. Positions (0,0) and (1920,0) with the default
    // mode end in "output HEADLESS-2 resolution 1920x1080 scale 1 position 1920 0".
    for (int n = 0; n < options.positions.size(); ++n) {
        const QPoint at = options.positions.at(n);
        config.write("output HEADLESS-" + QByteArray::number(n + 1) + " resolution " + mode + " position "
            + QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()) + '\n');
    }
    // The tray line is part of the bar block, so a tray without a bar height starts a bus but
    // shows no tray.
    if (options.bottomBar > 0) {
        // A panel that reserves its height, as a user's bar does.
        config.write("bar {\n    position bottom\n    mode dock\n    height "
            + QByteArray::number(options.bottomBar) + '\n' + (options.tray ? "    tray_output *\n" : "")
            + "}\n");
    }
    // The display name is written to a second file and then renamed. A rename within one folder is
    // atomic, so the polling loop sees either no file or the finished one, not one that is still
    // empty.
    if (options.xwayland) {
        config.write("xwayland enable\n");
        // sway gives its children the X server's display.
        config.write("exec sh -c 'echo \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/x11-display.new\" && "
                     "mv \"$XDG_RUNTIME_DIR/x11-display.new\" \"$XDG_RUNTIME_DIR/x11-display\"'\n");
    } else {
        config.write("xwayland disable\n");
    }
    // Closing flushes the text before sway reads it. The file belongs to the test's user, so
    // others need the read bit.
    config.close();
    ::chmod(QFile::encodeName(config.fileName()).constData(), 0644);

    // One deadline covers the bus and the compositor, so time spent on the bus is taken from
    // sway's share.
    const QDeadlineTimer deadline(timeoutMs);
    if (options.tray) {
        // The bar's tray meets the items on the session's bus.
        const QString bus = startBus(deadline);
        if (!bus.isEmpty())
            return bus;
    }
    // Built after startBus, which sets the bus address that this environment carries.
    QProcessEnvironment environment = compositorEnvironment();
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    if (options.positions.size() > 1)
        environment.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QString::number(options.positions.size()));
    startCompositor(QStringLiteral("sway"), environment,
        { QStringLiteral("sway"), QStringLiteral("-c"), config.fileName() });
    // This tells only that setpriv was launched. If sway itself cannot run, the process ends and
    // the loop below stops on its state.
    if (!m_compositor.waitForStarted(5000))
        return QStringLiteral("sway did not start: ") + m_compositor.errorString();

    // Up when its sockets are there (and the X server's display is known, when asked for).
    while (m_compositor.state() == QProcess::Running && !deadline.hasExpired()) {
        m_waylandDisplay = socketIn(m_runtime, QStringLiteral("wayland-*"));
        m_ipcSocket = socketIn(m_runtime, QStringLiteral("sway-ipc.*.sock"));
        QFile display(displayFile);
        if (options.xwayland && display.open(QIODevice::ReadOnly))
            m_x11Display = QString::fromLocal8Bit(display.readAll()).trimmed();
        // The cheap checks come first, so swaymsg is launched only once the socket names are
        // known. Its round trip shows that sway answers requests, which the mere presence of a
        // socket file does not.
        if (!m_waylandDisplay.isEmpty() && !m_ipcSocket.isEmpty()
            && (!options.xwayland || !m_x11Display.isEmpty())
            && swaymsg({ QStringLiteral("-t"), QStringLiteral("get_version") }))
            return {};
        // Serves as a sleep that ends early when sway exits, so a crash is reported without
        // waiting for the deadline.
        m_compositor.waitForFinished(50); // a short bounded poll for the files to appear
    }
    return QStringLiteral("sway did not come up:\n") + log();
}

QString WaylandSession::makeFolders()
{
    // Outside the test's own tree, which the session's user cannot enter.
    m_folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vorneth-wayland-XXXXXX"));
    // Mode 0711 lets the session's user pass through to names it is given, while it cannot list
    // the folder.
    if (!m_folder->isValid() || ::chmod(QFile::encodeName(m_folder->path()).constData(), 0711) != 0)
        return QStringLiteral("cannot make the session folder");
    m_home = m_folder->filePath(QStringLiteral("home"));
    m_runtime = m_folder->filePath(QStringLiteral("runtime"));
    if (!makeFolderOf(m_home, uid, gid) || !makeFolderOf(m_runtime, uid, gid))
        return QStringLiteral("cannot make the session user's folders");
    // The leak checker's suppressions, copied where the session's user may read them: a program
    // that cannot read them fails at its exit.
    const QString options = qEnvironmentVariable("LSAN_OPTIONS");
    // Takes the path up to the next colon, which separates the options:
    // "suppressions=/src/lsan.supp:verbosity=1" captures /src/lsan.supp.
    const QRegularExpressionMatch suppressions
        = QRegularExpression(QStringLiteral("suppressions=([^:]+)")).match(options);
    // When the file is readable as it stands, m_lsanOptions stays empty and clients get the test's
    // own LSAN_OPTIONS unchanged.
    if (suppressions.hasMatch() && !readableByOthers(suppressions.captured(1))) {
        const QString copy = m_folder->filePath(QStringLiteral("lsan.supp"));
        if (!QFile::copy(suppressions.captured(1), copy)
            || ::chmod(QFile::encodeName(copy).constData(), 0644) != 0)
            return QStringLiteral("cannot copy the leak checker's suppressions");
        // Replaces just the captured path, so the options before and after it survive.
        m_lsanOptions
            = QString(options).replace(suppressions.capturedStart(1), suppressions.capturedLength(1), copy);
    }
    return {};
}

// Needs m_runtime from makeFolders. It sets m_busAddress at once, because the daemon's own
// environment, built further down, is to carry it too.
QString WaylandSession::startBus(const QDeadlineTimer& deadline)
{
    // A bus that activates nothing, as the test's own. The test's user may join it, to see what the
    // session's programs offer there; nobody else can reach its socket.
    m_busAddress = QStringLiteral("unix:path=") + m_runtime + QStringLiteral("/bus");
    QFile busConfig(m_folder->filePath(QStringLiteral("bus.conf")));
    if (!busConfig.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the bus configuration");
    // Left empty when no service is named; the configuration then has no service folder and the
    // daemon finds nothing to activate.
    QString services;
    if (!m_activatable.isEmpty()) {
        const QString folder = m_folder->filePath(QStringLiteral("services"));
        if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0755) != 0)
            return QStringLiteral("cannot make the bus's service folder");
        // Each name is a service file's name without its ending. Copying the named files, rather
        // than pointing at the system's folder, keeps all other installed services out of reach of
        // activation.
        for (const QString& name : m_activatable) {
            const QString target = folder + QLatin1Char('/') + name + QStringLiteral(".service");
            if (!QFile::copy(
                    QStringLiteral("/usr/share/dbus-1/services/") + name + QStringLiteral(".service"),
                    target))
                return QStringLiteral("the service file of %1 is not installed").arg(name);
            ::chmod(QFile::encodeName(target).constData(), 0644);
        }
        services = QStringLiteral("<servicedir>") + folder + QStringLiteral("</servicedir>\n");
    }
    // The policy admits any user because the test's user and the session's user differ. Both
    // values go into one arg call, so a percent sign within the address is not taken for a
    // placeholder.
    busConfig.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>%1</listen><auth>EXTERNAL</auth>\n%2"
                       "<policy context=\"default\"><allow user=\"*\"/>"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
            .arg(m_busAddress, services)
            .toUtf8());
    busConfig.close();
    ::chmod(QFile::encodeName(busConfig.fileName()).constData(), 0644);
    // Services that the daemon activates inherit its environment, so they get the desktop's
    // settings through it.
    m_bus.setProcessEnvironment(compositorEnvironment());
    m_bus.setProcessChannelMode(QProcess::MergedChannels);
    // QProcess takes the program apart from its arguments, hence mid(1) to drop the leading
    // "setpriv". With --nofork the daemon stays the process that m_bus watches and the destructor
    // ends.
    m_bus.start(QStringLiteral("setpriv"),
        asUser().mid(1)
            + QStringList { QStringLiteral("dbus-daemon"), QStringLiteral("--nofork"),
                QStringLiteral("--config-file=") + busConfig.fileName() });
    if (!m_bus.waitForStarted(5000))
        return QStringLiteral("the session bus did not start: ") + m_bus.errorString();
    while (!QFileInfo::exists(m_runtime + QStringLiteral("/bus")) && !deadline.hasExpired()
        && m_bus.state() == QProcess::Running)
        m_bus.waitForFinished(20); // a short bounded poll for the bus's socket
    // The loop can end for three reasons, so the socket is looked for once more; if it is missing,
    // the daemon's output tells why.
    if (!QFileInfo::exists(m_runtime + QStringLiteral("/bus")))
        return QStringLiteral("the session bus did not come up: ") + QString::fromLocal8Bit(m_bus.readAll());
    return {};
}

// Returns without waiting; the callers wait for the start and then poll. Needs makeFolders first,
// for the working folder.
void WaylandSession::startCompositor(
    const QString& name, const QProcessEnvironment& environment, const QStringList& command)
{
    m_name = name;
    m_compositor.setProcessEnvironment(environment);
    // Merged so that log(), which reads standard output, also holds what the compositor writes to
    // standard error.
    m_compositor.setProcessChannelMode(QProcess::MergedChannels);
    m_compositor.setWorkingDirectory(m_home);
    m_compositor.start(QStringLiteral("setpriv"), asUser().mid(1) + command);
}

QProcessEnvironment WaylandSession::compositorEnvironment() const
{
    // Starts empty instead of from the test's environment, so the test's own display variables do
    // not leak in. The bus address is set even without a bus, to a path with no socket, because
    // D-Bus clients may otherwise look for a bus by themselves.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), m_home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    // The session's bus once there is one; none before, rather than the test's.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        m_busAddress.isEmpty() ? QStringLiteral("unix:path=") + m_home + QStringLiteral("/no-bus")
                               : m_busAddress);
    // Inserted last, so a desktop setting wins over a value of the same name above.
    environment.insert(m_desktop);
    return environment;
}

QString WaylandSession::startKWin(int timeoutMs)
{
    if (::geteuid() != 0)
        return QStringLiteral("another user's session needs root to start it");
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
    if (installed.isEmpty())
        return QStringLiteral("kwin_wayland is not installed");
    const QString folders = makeFolders();
    if (!folders.isEmpty())
        return folders;
    const QString binary = m_folder->filePath(QStringLiteral("kwin_wayland"));
    // The copy belongs to the test's user, so the session's user needs the read and execute bits
    // for others.
    if (!QFile::copy(installed, binary) || ::chmod(QFile::encodeName(binary).constData(), 0755) != 0)
        return QStringLiteral("cannot copy kwin_wayland");

    const QDeadlineTimer deadline(timeoutMs);
    const QString bus = startBus(deadline);
    if (!bus.isEmpty())
        return bus;
    QProcessEnvironment environment = compositorEnvironment();
    // A test looks at the screen through it, as no screenshot tool of its own reaches KWin.
    environment.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    // Its fake-input protocol, the only input it takes without devices, open to a test's client too.
    environment.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    // The name is chosen here and passed to KWin, so the loop waits for this one socket instead of
    // searching by pattern as with sway.
    m_waylandDisplay = QStringLiteral("wayland-kwin");
    startCompositor(QStringLiteral("kwin"), environment,
        { binary, QStringLiteral("--virtual"), QStringLiteral("--socket"), m_waylandDisplay,
            QStringLiteral("--width"), QStringLiteral("1920"), QStringLiteral("--height"),
            QStringLiteral("1080") });
    if (!m_compositor.waitForStarted(5000))
        return QStringLiteral("KWin did not start: ") + m_compositor.errorString();
    while (m_compositor.state() == QProcess::Running && !deadline.hasExpired()) {
        if (socketIn(m_runtime, m_waylandDisplay) == m_waylandDisplay)
            return {};
        m_compositor.waitForFinished(50); // a short bounded poll for the socket to appear
    }
    return QStringLiteral("KWin did not come up:\n") + log();
}

QString WaylandSession::startMutter(int timeoutMs)
{
    // The default options ask for no X server.
    return startMutter(Options(), timeoutMs);
}

// Of the options, only xwayland is read here; the monitor's size is fixed in the command.
QString WaylandSession::startMutter(const Options& options, int timeoutMs)
{
    if (::geteuid() != 0)
        return QStringLiteral("another user's session needs root to start it");
    if (QStandardPaths::findExecutable(QStringLiteral("mutter")).isEmpty())
        return QStringLiteral("mutter is not installed");
    const QString folders = makeFolders();
    if (!folders.isEmpty())
        return folders;

    const QDeadlineTimer deadline(timeoutMs);
    const QString bus = startBus(deadline);
    if (!bus.isEmpty())
        return bus;

    QProcessEnvironment environment = compositorEnvironment();
    // Settings are kept in memory, so mutter starts from the defaults and stores nothing.
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    m_waylandDisplay = QStringLiteral("wayland-mutter");
    QStringList mutter { QStringLiteral("mutter"), QStringLiteral("--headless"), QStringLiteral("--wayland"),
        QStringLiteral("--virtual-monitor"), QStringLiteral("1920x1080"),
        QStringLiteral("--wayland-display=") + m_waylandDisplay };
    if (!options.xwayland)
        mutter << QStringLiteral("--no-x11");
    startCompositor(QStringLiteral("mutter"), environment, mutter);
    if (!m_compositor.waitForStarted(5000))
        return QStringLiteral("mutter did not start: ") + m_compositor.errorString();
    while (m_compositor.state() == QProcess::Running && !deadline.hasExpired()) {
        // The socket alone is not enough: the bus is also asked whether the idle monitor's name
        // has an owner. A "no", or no answer within five seconds, leads to another round.
        if (socketIn(m_runtime, m_waylandDisplay) == m_waylandDisplay) {
            QProcess ask;
            ask.setProcessEnvironment(clientEnvironment());
            ask.start(QStringLiteral("setpriv"),
                asUser().mid(1)
                    + QStringList { QStringLiteral("dbus-send"), QStringLiteral("--session"),
                        QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
                        QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                        QStringLiteral("string:org.gnome.Mutter.IdleMonitor") });
            const bool up = ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true");
            if (up && options.xwayland) {
                // Its X server's display is in its log, the key to it in the runtime folder.
                const QString output = log();
                // Not found gives -1, and the loop goes on. log() returns all output since the
                // start, so a line read in an earlier round is still found.
                const int at = output.indexOf(QStringLiteral("Using public X11 display "));
                const QStringList keys = QDir(m_runtime).entryList(
                    { QStringLiteral(".mutter-Xwaylandauth.*") }, QDir::Files | QDir::Hidden);
                if (at >= 0 && !keys.isEmpty()) {
                    // The searched text is 25 characters long, so the name starts at at + 25. From
                    // ":0, (using" the cut at the comma leaves ":0". If the line has no comma, the
                    // text may run on into later lines, which the next cut at the line's end
                    // removes.
                    m_x11Display = output.mid(at + 25).section(QLatin1Char(','), 0, 0).trimmed();
                    m_x11Display = m_x11Display.section(QLatin1Char('\n'), 0, 0).trimmed();
                    m_x11Authority = m_runtime + QLatin1Char('/') + keys.first();
                    return {};
                }
            } else if (up) {
                return {};
            }
        }
        m_compositor.waitForFinished(50); // a short bounded poll for mutter to come up
    }
    return QStringLiteral("mutter did not come up:\n") + log() + QString::fromLocal8Bit(m_bus.readAll());
}

QString WaylandSession::userProgram(const QString& program) const
{
    const QString module = QStringLiteral(VORNETH_LAYER_SHELL_MODULE);
    const QDir build(QStringLiteral(VORNETH_BUILD_DIR));
    // The program is returned as it is in three cases: the module is readable already, no session
    // folder exists yet, or the program lies outside the build tree, where its relative path
    // starts with "..".
    if (readableByOthers(module) || !m_folder
        || build.relativeFilePath(program).startsWith(QLatin1String("..")))
        return program;
    const QDir copies(m_folder->filePath(QStringLiteral("build")));
    for (const QString& file : { module, program }) {
        // Keeps the place relative to the build tree: with a build folder /b, /b/tests/demo
        // becomes build/tests/demo in the session folder. A copy made by an earlier call is kept,
        // so the module is copied once per session folder.
        const QString copy = copies.filePath(build.relativeFilePath(file));
        if (QFileInfo::exists(copy))
            continue;
        // Made by the test's user: the folders and files open to others, as in a package.
        if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(file, copy))
            return program;
        // Opens the file and each folder above it up to the copied build folder: build/tests/demo,
        // build/tests, build. The session folder itself no longer matches the prefix, so it keeps
        // its mode 0711.
        for (QString path = copy; path.startsWith(copies.path()); path = QFileInfo(path).path())
            ::chmod(QFile::encodeName(path).constData(), 0755);
    }
    return copies.filePath(build.relativeFilePath(program));
}

QStringList WaylandSession::asUser() const
{
    // --init-groups replaces root's supplementary groups with those of the new user. The closing
    // "--" keeps setpriv from reading the program's own options as its own.
    return { QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid),
        QStringLiteral("--regid=%1").arg(gid), QStringLiteral("--init-groups"), QStringLiteral("--") };
}

QProcessEnvironment WaylandSession::clientEnvironment() const
{
    QProcessEnvironment environment;
    // Only variables set in the test are passed on, so an unset one stays unset rather than
    // becoming empty.
    for (const char* name : { "PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
        if (qEnvironmentVariableIsSet(name))
            environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    // After the loop on purpose: it replaces the test's LSAN_OPTIONS with the version that names
    // the readable copy.
    if (!m_lsanOptions.isEmpty())
        environment.insert(QStringLiteral("LSAN_OPTIONS"), m_lsanOptions);
    environment.insert(QStringLiteral("HOME"), m_home);
    environment.insert(QStringLiteral("TMPDIR"), m_home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_waylandDisplay);
    // m_ipcSocket is a bare file name, while SWAYSOCK takes a full path. WAYLAND_DISPLAY above can
    // stay bare, since clients look it up in XDG_RUNTIME_DIR.
    if (!m_ipcSocket.isEmpty())
        environment.insert(QStringLiteral("SWAYSOCK"), m_runtime + QLatin1Char('/') + m_ipcSocket);
    if (!m_x11Display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), m_x11Display);
    if (!m_x11Authority.isEmpty())
        environment.insert(QStringLiteral("XAUTHORITY"), m_x11Authority);
    // The test's session bus is not theirs; they have the session's own, if any.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        m_busAddress.isEmpty() ? QStringLiteral("unix:path=") + m_home + QStringLiteral("/no-bus")
                               : m_busAddress);
    environment.insert(m_desktop);
    return environment;
}

bool WaylandSession::swaymsg(const QStringList& arguments) const
{
    // Without sway's socket there is nothing to talk to, so no process is started.
    if (m_ipcSocket.isEmpty())
        return false;
    QProcess message;
    message.setProcessEnvironment(clientEnvironment());
    message.start(
        QStringLiteral("setpriv"), asUser().mid(1) + QStringList { QStringLiteral("swaymsg") } + arguments);
    // Also false when the program could not be started. A swaymsg that hangs is killed after ten
    // seconds and reaped, so it does not outlive the call.
    if (!message.waitForFinished(10000)) {
        message.kill();
        message.waitForFinished(1000);
        return false;
    }
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    return message.exitStatus() == QProcess::NormalExit && message.exitCode() == 0;
}

QByteArray WaylandSession::swayQuery(const QStringList& arguments) const
{
    if (m_ipcSocket.isEmpty())
        return {};
    QProcess message;
    message.setProcessEnvironment(clientEnvironment());
    message.start(
        QStringLiteral("setpriv"), asUser().mid(1) + QStringList { QStringLiteral("swaymsg") } + arguments);
    if (!message.waitForFinished(10000)) {
        message.kill();
        message.waitForFinished(1000);
        return {};
    }
    // The channels are not merged here, so error messages do not mix with the answer a caller
    // parses.
    return message.exitStatus() == QProcess::NormalExit && message.exitCode() == 0
        ? message.readAllStandardOutput()
        : QByteArray();
}

QString WaylandSession::log() const
{
    // Reading takes the output out of the process, so it is gathered in m_output and each call
    // returns the whole text. Both members are mutable for this, as log() is const. Converting the
    // gathered bytes anew each time keeps a character split between two reads intact.
    m_output += m_compositor.readAllStandardOutput();
    return QString::fromLocal8Bit(m_output);
}

} // namespace testsupport
