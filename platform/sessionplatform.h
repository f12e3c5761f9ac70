#pragma once

#include <QByteArray>

namespace platform {

// How the launcher's windows get their place on the screen, decided once before the toolkit starts.
enum class WindowPlatform {
    Toolkit, // X11, or the platform the user chose: the toolkit's own choice stands
    LayerShell, // the Wayland compositor's layer shell
    XWayland, // the session's X server, which lets a window place itself
    Compositor, // the Wayland compositor alone: it places the windows itself
};

struct SessionFacts {
    bool waylandSession = false; // the toolkit would pick its Wayland platform
    bool layerShell = false; // the compositor offers zwlr_layer_shell_v1, the toolkit's plugin is there
    bool xDisplay = false; // DISPLAY is set
    QByteArray chosenPlatform; // QT_QPA_PLATFORM or -platform, as the user gave it
    bool chosenShell = false; // the user set QT_WAYLAND_SHELL_INTEGRATION
};

WindowPlatform chooseWindowPlatform(const SessionFacts& facts);

// Asks the Wayland compositor (WAYLAND_DISPLAY) whether it offers a layer shell: one round trip.
bool compositorOffersLayerShell();

// Called before the application object is built: gathers the facts of this session and applies the
// choice (a platform of X11 through QT_QPA_PLATFORM, or the layer shell). Returns the choice.
WindowPlatform prepareWindowPlatform(int argc, char** argv);

} // namespace platform
