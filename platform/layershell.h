#pragma once

#include <Qt>

class QMargins;
class QScreen;
class QWindow;

namespace platform {

// The compositor's layer shell, as the platform layer uses it. Its code lives in a module of its own
// (layershell.so, in lib/<architecture>/vorneth-launcher beside the program's bin folder), loaded only once
// the launcher runs on a Wayland platform: the toolkit's Wayland client library and the layer-shell library
// it links cost an X11 session about a megabyte for nothing.
class LayerShell {
public:
    enum class Layer { Background, Top };
    enum class Keyboard { None, Exclusive };

    // The module, loaded at the first call; null when it is not installed or cannot be loaded (said
    // once in the log), which the caller treats as a compositor without a layer shell.
    static LayerShell* get();

    // Before the application object is built: the toolkit's Wayland platform makes every window a
    // layer surface.
    virtual void useLayerShell() = 0;

    // The window's layer surface; the window's platform window exists.
    virtual void setLayer(QWindow* window, Layer layer) = 0;
    virtual void setAnchors(QWindow* window, Qt::Edges edges) = 0;
    virtual void setKeyboardInteractivity(QWindow* window, Keyboard keyboard) = 0;
    virtual void setExclusiveZone(QWindow* window, int zone) = 0;
    virtual void setDesiredOutput(QWindow* window, QScreen* screen) = 0;
    virtual void setMargins(QWindow* window, const QMargins& margins) = 0;

protected:
    ~LayerShell() = default;
};

// The module's one entry point, an extern "C" function of no arguments that returns the module's
// LayerShell, looked up by this name.
inline constexpr char layerShellEntry[] = "vorneth_layer_shell";

} // namespace platform
