#include "platform/sessionplatform.h"

#include <QFileInfo>
#include <QLibraryInfo>

#include <LayerShellQt/Shell>
#include <cstring>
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

// The value of a toolkit option given as -name value or --name value.
QByteArray option(int argc, char** argv, const char* name)
{
    const QByteArray single = QByteArray("-") + name;
    const QByteArray twice = QByteArray("--") + name;
    for (int i = 1; i + 1 < argc; ++i) {
        if (single == argv[i] || twice == argv[i])
            return QByteArray(argv[i + 1]);
    }
    return {};
}

// The toolkit's layer-shell plugin, a package of its own: named without it, the toolkit's Wayland
// platform would show no window at all.
bool layerShellPluginInstalled()
{
    return QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::PluginsPath)
        + QStringLiteral("/wayland-shell-integration/liblayer-shell.so"));
}

} // namespace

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

WindowPlatform prepareWindowPlatform(int argc, char** argv)
{
    SessionFacts facts;
    facts.chosenPlatform = option(argc, argv, "platform");
    if (facts.chosenPlatform.isEmpty())
        facts.chosenPlatform = qgetenv("QT_QPA_PLATFORM");
    facts.chosenShell = qEnvironmentVariableIsSet("QT_WAYLAND_SHELL_INTEGRATION");
    facts.waylandSession = qgetenv("XDG_SESSION_TYPE") == "wayland";
    facts.xDisplay = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool mayUseWayland
        = facts.chosenPlatform.isEmpty() ? facts.waylandSession : facts.chosenPlatform.startsWith("wayland");
    if (mayUseWayland && !facts.chosenShell)
        facts.layerShell = layerShellPluginInstalled() && compositorOffersLayerShell();

    const WindowPlatform choice = chooseWindowPlatform(facts);
    switch (choice) {
    case WindowPlatform::LayerShell:
        // Every window of ours becomes a layer surface: the cards, and the few others we open.
        LayerShellQt::Shell::useLayerShell();
        break;
    case WindowPlatform::XWayland:
        qputenv("QT_QPA_PLATFORM", "xcb");
        break;
    case WindowPlatform::Toolkit:
    case WindowPlatform::Compositor:
        break;
    }
    return choice;
}

} // namespace platform
