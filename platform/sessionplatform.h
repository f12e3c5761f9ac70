#pragma once

#include <QByteArray>

#include <optional>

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

// The value of a toolkit option given on the command line as -name value or --name value, the
// first one given; nothing when it is not there.
std::optional<QByteArray> toolkitOption(int argc, char** argv, const char* name);

WindowPlatform chooseWindowPlatform(const SessionFacts& facts);

// Asks the Wayland compositor (WAYLAND_DISPLAY) whether it offers a layer shell: one round trip.
bool compositorOffersLayerShell();

// Called before the application object is built: gathers the facts of this session and applies the
// choice (a platform of X11 through QT_QPA_PLATFORM, or the layer shell), and spares the toolkit
// its OpenGL integrations, which nothing of ours draws with. Returns the choice.
WindowPlatform prepareWindowPlatform(int argc, char** argv);

// Sets a variable of the environment for this process alone: a program it starts, within a
// SessionEnvironment, gets the value the session gave.
void setForThisProcess(const char* name, const QByteArray& value);

// While one lives, the environment is the session's again: what was set for this process alone is
// undone, so that a program started meanwhile (the browser, the main application) is not made to
// run as our windows do. Made and ended on the thread that starts programs.
class SessionEnvironment {
public:
    SessionEnvironment();
    ~SessionEnvironment();
    SessionEnvironment(const SessionEnvironment&) = delete;
    SessionEnvironment& operator=(const SessionEnvironment&) = delete;
};

// The toolkit ends the process with abort() when no platform it tries can connect. The platforms it
// would try are tried here first, in its order, with the display each would use: a Wayland platform
// (only where its plugin is installed) through the compositor's socket, X11 through the X display.
// When none of them can connect, returns why the first one cannot, in a line for the user; else
// nothing. Platforms that need no display, and a missing plugin, are left to the toolkit. Called
// after prepareWindowPlatform, whose choice it follows.
QByteArray unusableDisplay(int argc, char** argv);

} // namespace platform
