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

// What the session's Wayland compositor told when asked, before the toolkit starts.
enum class CompositorAnswer {
    None, // nobody takes a connection on its socket
    Silent, // it took the connection and said nothing in time
    HandedDown, // the parent handed a connection down (WAYLAND_SOCKET): the toolkit's, not to be asked
    Answered, // it listed its globals
};

struct SessionFacts {
    bool waylandSession = false; // XDG_SESSION_TYPE is wayland: the toolkit tries Wayland, then X11
    QByteArray chosenPlatform; // the last -platform, else QT_QPA_PLATFORM: a list, the first that starts
    QByteArray chosenShell; // QT_WAYLAND_SHELL_INTEGRATION as the user set it
    bool waylandPlugin = false; // the toolkit's Wayland platform is installed
    CompositorAnswer compositor = CompositorAnswer::None;
    bool layerShell = false; // the compositor offers zwlr_layer_shell_v1 (it answered)
    bool layerShellPlugin = false; // the toolkit's layer-shell plugin is installed
    bool xDisplay = false; // the X display (-display, else DISPLAY) opens
};

// The value of a toolkit option given on the command line as -name value or --name value: the last
// one given, as the toolkit reads them; nothing when it is not there.
std::optional<QByteArray> toolkitOption(int argc, char** argv, const char* name);

// The entry of the platform list (the user's, else the toolkit's own for the session) that the
// toolkit will start: the first that can, as it tries them in turn. Empty when none can.
QByteArray startingPlatform(const SessionFacts& facts);

WindowPlatform chooseWindowPlatform(const SessionFacts& facts);

// Asks the Wayland compositor (WAYLAND_DISPLAY, over a connection of its own) whether it offers a
// layer shell: one round trip, given up after probeTimeoutMs. A connection the parent handed down
// is left to the toolkit.
CompositorAnswer askCompositor(bool* layerShell);
// Long enough for a compositor on a machine busy with a sign-in (over a second seen when loaded): one
// that is merely slow must not cost the cards their place for the whole session.
constexpr int probeTimeoutMs = 5000;

// One line for the log on what the choice rests on, where the session is a Wayland one; else empty.
QByteArray explainWindowPlatform(const SessionFacts& facts, WindowPlatform choice);

// Called before the application object is built: gathers the facts of this session and applies the
// choice (a platform of X11 through QT_QPA_PLATFORM, or the layer shell), and spares the toolkit
// its OpenGL integrations, which nothing of ours draws with. Returns the choice.
WindowPlatform prepareWindowPlatform(int argc, char** argv);

// What the last prepareWindowPlatform() rests its choice on, for the log (empty off Wayland).
QByteArray windowPlatformNote();

// The last choice of prepareWindowPlatform(); Toolkit before any.
WindowPlatform preparedWindowPlatform();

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
