#include "platform/sessionplatform.h"

#include "platform/display.h"
#include "platform/layershell.h"
#include "platform/wayland.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QStringList>

#include <cstring>
#include <vector>
#include <wayland-client.h>

namespace platform {

namespace {

void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t)
{
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
        *static_cast<bool*>(data) = true;
}

void onGlobalRemove(void*, wl_registry*, uint32_t) { }

const wl_registry_listener registryListener = { &onGlobal, &onGlobalRemove };

// The toolkit's layer-shell plugin, a package of its own: named without it, the toolkit's Wayland
// platform would show no window at all.
bool layerShellPluginInstalled()
{
    return QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::PluginsPath)
        + QStringLiteral("/wayland-shell-integration/liblayer-shell.so"));
}

// Whether one of the toolkit's platform plugins answers to this name, in the folders the toolkit
// looks in. Only the plugins' metadata is read; none is loaded.
bool hasPlatformPlugin(const QByteArray& name)
{
    QStringList folders;
    const QString pluginPath = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!pluginPath.isEmpty())
        folders << pluginPath;
    const QStringList libraryPaths
        = qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)
        << QLibraryInfo::location(QLibraryInfo::PluginsPath);
    for (const QString& path : libraryPaths)
        folders << path + QStringLiteral("/platforms");
    const QString key = QString::fromLatin1(name);
    for (const QString& folder : qAsConst(folders)) {
        const QFileInfoList files = QDir(folder).entryInfoList({ QStringLiteral("*.so") }, QDir::Files);
        for (const QFileInfo& file : files) {
            const QJsonObject metaData = QPluginLoader(file.filePath()).metaData();
            if (!metaData.value(QStringLiteral("IID"))
                     .toString()
                     .startsWith(QLatin1String("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")))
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

} // namespace

std::optional<QByteArray> toolkitOption(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        QByteArray argument(argv[i]);
        if (argument.startsWith("--"))
            argument.remove(0, 1);
        if (argument == QByteArray("-") + name)
            return QByteArray(argv[i + 1]);
    }
    return std::nullopt;
}

WindowPlatform chooseWindowPlatform(const SessionFacts& facts)
{
    if (!facts.chosenPlatform.isEmpty()) {
        // The user's platform stands; on Wayland the layer shell still places the cards.
        const bool wayland = facts.chosenPlatform.startsWith("wayland");
        return wayland && facts.layerShell && !facts.chosenShell ? WindowPlatform::LayerShell
                                                                 : WindowPlatform::Toolkit;
    }
    if (!facts.waylandSession)
        return WindowPlatform::Toolkit;
    if (facts.layerShell)
        return facts.chosenShell ? WindowPlatform::Toolkit : WindowPlatform::LayerShell;
    if (facts.xDisplay)
        return WindowPlatform::XWayland;
    return WindowPlatform::Compositor;
}

bool compositorOffersLayerShell()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool found = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &found);
    if (wl_display_roundtrip(display) < 0)
        found = false;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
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
    facts.chosenPlatform = toolkitOption(argc, argv, "platform").value_or(qgetenv("QT_QPA_PLATFORM"));
    facts.chosenShell = qEnvironmentVariableIsSet("QT_WAYLAND_SHELL_INTEGRATION");
    facts.waylandSession = qgetenv("XDG_SESSION_TYPE") == "wayland";
    facts.xDisplay = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool mayUseWayland
        = facts.chosenPlatform.isEmpty() ? facts.waylandSession : facts.chosenPlatform.startsWith("wayland");
    if (mayUseWayland && !facts.chosenShell)
        facts.layerShell = layerShellPluginInstalled() && compositorOffersLayerShell();

    WindowPlatform choice = chooseWindowPlatform(facts);
    if (choice == WindowPlatform::LayerShell && !LayerShell::get()) {
        // Without the module that places windows as layer surfaces, as without the toolkit's plugin.
        facts.layerShell = false;
        choice = chooseWindowPlatform(facts);
    }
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
    return choice;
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
