#include "platform/sessionplatform.h"

#include "platform/display.h"
#include "platform/layershell.h"
#include "platform/wayland.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

namespace platform {

namespace {

struct Probe {
    bool layerShell = false;
    bool done = false;
};

void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t)
{
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
        static_cast<Probe*>(data)->layerShell = true;
}

void onGlobalRemove(void*, wl_registry*, uint32_t) { }

const wl_registry_listener registryListener = { &onGlobal, &onGlobalRemove };

void onDone(void* data, wl_callback*, uint32_t)
{
    static_cast<Probe*>(data)->done = true;
}

const wl_callback_listener doneListener = { &onDone };

// Whether one of the toolkit's plugins of this kind (its folder and interface) answers to this
// name, in the folders the toolkit looks in. Only the plugins' metadata is read; none is loaded.
bool hasPlugin(QStringList folders, const QString& kind, const QString& interface, const QString& key)
{
    const QStringList libraryPaths
        = qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)
        << QLibraryInfo::location(QLibraryInfo::PluginsPath);
    for (const QString& path : libraryPaths)
        folders << path + QLatin1Char('/') + kind;
    for (const QString& folder : qAsConst(folders)) {
        const QFileInfoList files = QDir(folder).entryInfoList({ QStringLiteral("*.so") }, QDir::Files);
        for (const QFileInfo& file : files) {
            const QJsonObject metaData = QPluginLoader(file.filePath()).metaData();
            if (!metaData.value(QStringLiteral("IID")).toString().startsWith(interface))
                continue;
            const QJsonArray keys = metaData.value(QStringLiteral("MetaData"))
                                        .toObject()
                                        .value(QStringLiteral("Keys"))
                                        .toArray();
            for (const QJsonValue& pluginKey : keys) {
                if (pluginKey.toString().compare(key, Qt::CaseInsensitive) == 0)
                    return true;
            }
        }
    }
    return false;
}

bool hasPlatformPlugin(const QByteArray& name)
{
    QStringList folders;
    const QString pluginPath = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!pluginPath.isEmpty())
        folders << pluginPath;
    return hasPlugin(folders, QStringLiteral("platforms"),
        QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface"),
        QString::fromLatin1(name));
}

// The toolkit's layer-shell plugin, a package of its own: named without it, the toolkit's Wayland
// platform would show no window at all.
bool layerShellPluginInstalled()
{
    return hasPlugin({}, QStringLiteral("wayland-shell-integration"),
        QStringLiteral("org.qt-project.Qt.WaylandClient.QWaylandShellIntegrationFactoryInterface"),
        QStringLiteral("layer-shell"));
}

// The platform an entry of the list names, without its arguments ("wayland:option" is "wayland").
QByteArray platformName(const QByteArray& entry)
{
    return entry.split(':').constFirst().toLower();
}

// The list the toolkit tries: the user's, else its own, which on this version begins with Wayland
// in a Wayland session (any desktop's).
QList<QByteArray> platformList(const SessionFacts& facts)
{
    if (!facts.chosenPlatform.isEmpty())
        return facts.chosenPlatform.split(';');
    return facts.waylandSession ? QList<QByteArray> { "wayland", "xcb" } : QList<QByteArray> { "xcb" };
}

// Another shell integration than ours: with it, our windows are no layer surfaces.
bool otherShell(const SessionFacts& facts)
{
    return !facts.chosenShell.isEmpty() && facts.chosenShell != "layer-shell";
}

bool layerShellUsable(const SessionFacts& facts)
{
    return facts.compositor == CompositorAnswer::Answered && facts.layerShell && facts.layerShellPlugin
        && !otherShell(facts);
}

} // namespace

std::optional<QByteArray> toolkitOption(int argc, char** argv, const char* name)
{
    std::optional<QByteArray> value;
    for (int i = 1; i + 1 < argc; ++i) {
        QByteArray argument(argv[i]);
        if (argument.startsWith("--"))
            argument.remove(0, 1);
        if (argument == QByteArray("-") + name)
            value = QByteArray(argv[++i]); // its value is no option of its own
    }
    return value;
}

QByteArray startingPlatform(const SessionFacts& facts)
{
    for (const QByteArray& entry : platformList(facts)) {
        const QByteArray name = platformName(entry);
        if (name.startsWith("wayland")) {
            // A compositor that stays silent would hold the toolkit for good.
            if (facts.waylandPlugin
                && (facts.compositor == CompositorAnswer::Answered
                    || facts.compositor == CompositorAnswer::HandedDown))
                return entry;
        } else if (name == "xcb") {
            if (facts.xDisplay)
                return entry;
        } else if (!name.isEmpty()) {
            return entry; // a platform that needs no display, or one of which nothing is known here
        }
    }
    return {};
}

WindowPlatform chooseWindowPlatform(const SessionFacts& facts)
{
    const bool wayland = platformName(startingPlatform(facts)).startsWith("wayland");
    if (!facts.chosenPlatform.isEmpty()) {
        // The user's platform stands; on Wayland the layer shell still places the cards.
        return wayland && layerShellUsable(facts) ? WindowPlatform::LayerShell : WindowPlatform::Toolkit;
    }
    if (!facts.waylandSession)
        return WindowPlatform::Toolkit;
    if (wayland && layerShellUsable(facts))
        return WindowPlatform::LayerShell;
    // Where the layer shell cannot place the cards, the session's X server lets them place
    // themselves, and keep the keyboard where the user types.
    if (facts.xDisplay)
        return WindowPlatform::XWayland;
    return wayland ? WindowPlatform::Compositor : WindowPlatform::Toolkit;
}

QByteArray explainWindowPlatform(const SessionFacts& facts, WindowPlatform choice)
{
    const bool wayland = platformName(startingPlatform(facts)).startsWith("wayland");
    if (choice == WindowPlatform::LayerShell)
        return "The compositor offers a layer shell: the notification cards are layer surfaces in the corner";
    if (choice != WindowPlatform::XWayland && !wayland)
        return {};
    // Why the layer shell does not place the cards, in the order it was asked.
    QByteArray why;
    if (!facts.waylandPlugin)
        why = "Qt's Wayland platform (qtwayland5) is not installed";
    else if (facts.compositor == CompositorAnswer::None)
        why = "No Wayland compositor takes a connection";
    else if (facts.compositor == CompositorAnswer::Silent)
        why = "The Wayland compositor did not answer within " + QByteArray::number(probeTimeoutMs) + " ms";
    else if (facts.compositor == CompositorAnswer::HandedDown)
        why = "The compositor handed its connection down (WAYLAND_SOCKET), which cannot be asked for a "
              "layer shell without using it up";
    else if (!facts.layerShell)
        why = "The compositor offers no layer shell";
    else if (otherShell(facts))
        why = "QT_WAYLAND_SHELL_INTEGRATION names another shell integration (" + facts.chosenShell + ')';
    else if (!facts.layerShellPlugin)
        why = "The compositor offers a layer shell, but Qt's layer-shell plugin (layer-shell-qt) is not "
              "installed";
    if (choice == WindowPlatform::XWayland)
        return why
            + ": the launcher runs on the session's X server (XWayland), where the cards place "
              "themselves";
    if (!facts.chosenPlatform.isEmpty() && facts.xDisplay)
        return why
            + ", and the chosen platform is Wayland: the compositor places the notification cards itself";
    return why + ", and there is no X server: the compositor places the notification cards itself";
}

CompositorAnswer askCompositor(bool* layerShell)
{
    *layerShell = false;
    // Taking it would leave the toolkit nothing to connect with.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return CompositorAnswer::HandedDown;
    const int fd = connectWaylandSocket(QByteArray());
    if (fd < 0)
        return CompositorAnswer::None;
    wl_display* display = wl_display_connect_to_fd(fd);
    if (!display) {
        ::close(fd);
        return CompositorAnswer::None;
    }
    Probe probe;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &probe);
    // Answered after every global of the registry has been announced.
    wl_callback* done = wl_display_sync(display);
    wl_callback_add_listener(done, &doneListener, &probe);
    // A compositor that takes the connection and never answers must not hold the launcher, nor every
    // one that autostart adds after it.
    const QDeadlineTimer deadline(probeTimeoutMs);
    bool broken = false;
    while (!probe.done && !broken) {
        while (!broken && wl_display_prepare_read(display) != 0)
            broken = wl_display_dispatch_pending(display) < 0;
        if (broken)
            break;
        if (probe.done) {
            wl_display_cancel_read(display);
            break;
        }
        const bool flushed = wl_display_flush(display) >= 0;
        if (!flushed && errno != EAGAIN) {
            wl_display_cancel_read(display);
            broken = true;
            break;
        }
        pollfd watch = { fd, short(POLLIN | (flushed ? 0 : POLLOUT)), 0 };
        const int ready = ::poll(&watch, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR) {
            wl_display_cancel_read(display);
            continue;
        }
        if (ready <= 0) {
            wl_display_cancel_read(display);
            break; // silent, or the poll failed
        }
        if (watch.revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
                broken = true;
        } else {
            wl_display_cancel_read(display);
        }
    }
    wl_callback_destroy(done);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (broken)
        return CompositorAnswer::None;
    if (!probe.done)
        return CompositorAnswer::Silent;
    *layerShell = probe.layerShell;
    return CompositorAnswer::Answered;
}

namespace {

// What setForThisProcess() changed: each variable with the session's value, or none.
struct ProcessSetting {
    QByteArray name;
    std::optional<QByteArray> sessionValue;
    QByteArray ownValue;
};
std::vector<ProcessSetting>& processSettings()
{
    static std::vector<ProcessSetting> settings;
    return settings;
}

// Records the session's value of a variable about to be set for this process.
ProcessSetting& remember(const char* name)
{
    std::vector<ProcessSetting>& settings = processSettings();
    for (ProcessSetting& setting : settings) {
        if (setting.name == name)
            return setting;
    }
    settings.push_back({ name,
        qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt, {} });
    return settings.back();
}

} // namespace

void setForThisProcess(const char* name, const QByteArray& value)
{
    remember(name).ownValue = value;
    qputenv(name, value);
}

SessionEnvironment::SessionEnvironment()
{
    for (const ProcessSetting& setting : processSettings()) {
        if (setting.sessionValue)
            qputenv(setting.name.constData(), *setting.sessionValue);
        else
            qunsetenv(setting.name.constData());
    }
}

SessionEnvironment::~SessionEnvironment()
{
    for (const ProcessSetting& setting : processSettings())
        qputenv(setting.name.constData(), setting.ownValue);
}

namespace {

QByteArray& note()
{
    static QByteArray text;
    return text;
}

WindowPlatform& prepared()
{
    static WindowPlatform choice = WindowPlatform::Toolkit;
    return choice;
}

} // namespace

WindowPlatform prepareWindowPlatform(int argc, char** argv)
{
    // Nothing of ours draws with OpenGL, yet Qt's X11 platform would load its GLX integration for the
    // first card's window (about 100 ms and 56 MB), and its Wayland platform its EGL one (Mesa, some
    // 50 MB) only to ask whether it could draw a window frame, which ours have none of. A user's
    // explicit choice still wins.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        setForThisProcess("QT_XCB_GL_INTEGRATION", "none");
    if (!qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION"))
        setForThisProcess("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    SessionFacts facts;
    const std::optional<QByteArray> platformOption = toolkitOption(argc, argv, "platform");
    facts.chosenPlatform = platformOption.value_or(qgetenv("QT_QPA_PLATFORM"));
    facts.chosenShell = qgetenv("QT_WAYLAND_SHELL_INTEGRATION");
    facts.waylandSession = qgetenv("XDG_SESSION_TYPE") == "wayland";
    const QByteArray display = toolkitOption(argc, argv, "display").value_or(qgetenv("DISPLAY"));
    // On an X11 session, with no platform chosen, there is nothing to choose between.
    if (facts.waylandSession || !facts.chosenPlatform.isEmpty())
        facts.xDisplay = !display.isEmpty() && canOpenXDisplay(display);
    // The compositor is asked only where the toolkit would come to its Wayland platform.
    const QList<QByteArray> entries = platformList(facts);
    for (const QByteArray& entry : entries) {
        const QByteArray name = platformName(entry);
        if (name.startsWith("wayland")) {
            facts.waylandPlugin = hasPlatformPlugin(name);
            if (facts.waylandPlugin) {
                facts.compositor = askCompositor(&facts.layerShell);
                facts.layerShellPlugin = layerShellPluginInstalled();
            }
            break;
        }
        if (name != "xcb" || facts.xDisplay)
            break;
    }

    WindowPlatform choice = chooseWindowPlatform(facts);
    if (choice == WindowPlatform::LayerShell && !LayerShell::get()) {
        // Without the module that places windows as layer surfaces, as without the toolkit's plugin.
        facts.layerShellPlugin = false;
        choice = chooseWindowPlatform(facts);
    }
    note() = explainWindowPlatform(facts, choice);
    prepared() = choice;
    const QByteArray starting = startingPlatform(facts);
    const bool onWayland = choice != WindowPlatform::XWayland && platformName(starting).startsWith("wayland");
    switch (choice) {
    case WindowPlatform::LayerShell:
        // Every window of ours becomes a layer surface: the cards, and the few others we open. The
        // toolkit's plugin learns it from the environment.
        remember("QT_WAYLAND_SHELL_INTEGRATION");
        LayerShell::get()->useLayerShell();
        remember("QT_WAYLAND_SHELL_INTEGRATION").ownValue = qgetenv("QT_WAYLAND_SHELL_INTEGRATION");
        break;
    case WindowPlatform::XWayland:
        setForThisProcess("QT_QPA_PLATFORM", "xcb");
        break;
    case WindowPlatform::Toolkit:
    case WindowPlatform::Compositor:
        break;
    }
    // The toolkit goes straight to the entry that starts: one before it could be a compositor that
    // never answers, which would hold the toolkit for good.
    if (!platformOption && !facts.chosenPlatform.isEmpty() && !starting.isEmpty()
        && starting != entries.constFirst())
        setForThisProcess("QT_QPA_PLATFORM", starting);
    // A connection handed down that the toolkit will not take is nobody's: no program we start may
    // take it for its own.
    if (!onWayland && !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) {
        bool ok = false;
        const int fd = qEnvironmentVariableIntValue("WAYLAND_SOCKET", &ok);
        if (ok && fd >= 0)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        qunsetenv("WAYLAND_SOCKET");
    }
    return choice;
}

QByteArray windowPlatformNote()
{
    return note();
}

WindowPlatform preparedWindowPlatform()
{
    return prepared();
}

QByteArray unusableDisplay(int argc, char** argv)
{
    QByteArray platforms = toolkitOption(argc, argv, "platform").value_or(qgetenv("QT_QPA_PLATFORM"));
    if (platforms.isEmpty()) {
        // The toolkit's own choice: X11, but Wayland first in a Wayland session (any desktop's, on
        // this version).
        platforms = qgetenv("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
    }
    QByteArray reason;
    for (const QByteArray& entry : platforms.split(';')) {
        const QByteArray name = entry.split(':').first().toLower();
        QByteArray why;
        if (name.startsWith("wayland")) {
            if (!hasPlatformPlugin(name))
                continue; // the toolkit goes on to the next one
            const QByteArray display = qgetenv("WAYLAND_DISPLAY");
            if (canConnectWaylandDisplay(QByteArray()))
                return {};
            why = waylandSocketPath(QByteArray()).isEmpty()
                ? QByteArray("no Wayland display to connect to (XDG_RUNTIME_DIR is not set)")
                : "cannot connect to the Wayland display \""
                    + (display.isEmpty() ? QByteArray("wayland-0") : display) + '"';
        } else if (name == "xcb") {
            const QByteArray display = toolkitOption(argc, argv, "display").value_or(qgetenv("DISPLAY"));
            if (display.isEmpty())
                why = "no X display to open (DISPLAY is not set)";
            else if (!canOpenXDisplay(display))
                why = "cannot open the X display \"" + display + '"';
            else
                return {};
        } else {
            return {}; // a platform that needs no display, or one of which nothing is known here
        }
        if (reason.isEmpty())
            reason = why;
    }
    return reason;
}

} // namespace platform
