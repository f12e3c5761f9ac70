// The layer-shell module: the only code of ours that links the layer-shell library and, through it,
// the toolkit's Wayland client. Loaded by LayerShell::get() on a Wayland platform alone.
#include "platform/layershell.h"

#include <QMargins>

#include <LayerShellQt/Shell>
#include <LayerShellQt/Window>

namespace {

// Passes each call on to the LayerShellQt object of the given window, translating LayerShell's own
// enums and the Qt edges on the way. It keeps no state of its own.
class LayerShellModule final : public platform::LayerShell {
public:
    void useLayerShell() override { LayerShellQt::Shell::useLayerShell(); }

    void setLayer(QWindow* window, Layer layer) override
    {
        surface(window)->setLayer(
            layer == Layer::Top ? LayerShellQt::Window::LayerTop : LayerShellQt::Window::LayerBackground);
    }

    void setAnchors(QWindow* window, Qt::Edges edges) override
    {
        // Starts with no anchor and adds one per edge: top, left and right give three anchors, and
        // no edges clear them all.
        LayerShellQt::Window::Anchors anchors;
        if (edges & Qt::TopEdge)
            anchors |= LayerShellQt::Window::AnchorTop;
        if (edges & Qt::BottomEdge)
            anchors |= LayerShellQt::Window::AnchorBottom;
        if (edges & Qt::LeftEdge)
            anchors |= LayerShellQt::Window::AnchorLeft;
        if (edges & Qt::RightEdge)
            anchors |= LayerShellQt::Window::AnchorRight;
        surface(window)->setAnchors(anchors);
    }

    void setKeyboardInteractivity(QWindow* window, Keyboard keyboard) override
    {
        surface(window)->setKeyboardInteractivity(keyboard == Keyboard::Exclusive
                ? LayerShellQt::Window::KeyboardInteractivityExclusive
                : LayerShellQt::Window::KeyboardInteractivityNone);
    }

    void setExclusiveZone(QWindow* window, int zone) override { surface(window)->setExclusiveZone(zone); }

    void setDesiredOutput(QWindow* window, QScreen* screen) override
    {
        surface(window)->setDesiredOutput(screen);
    }

    void setMargins(QWindow* window, const QMargins& margins) override
    {
        surface(window)->setMargins(margins);
    }

private:
    // Each setter looks its window up again through here, so this class holds no pointer that
    // could outlive a window.
    static LayerShellQt::Window* surface(QWindow* window) { return LayerShellQt::Window::get(window); }
};

} // namespace

// C linkage keeps the name unmangled, so that it matches layerShellEntry, and default visibility
// exports it even from a build that hides symbols. Rename both together: a mismatch shows only at
// run time, when LayerShell::get() returns null.
extern "C" __attribute__((visibility("default"))) platform::LayerShell* vorneth_layer_shell()
{
    // One object serves every call and stays owned by the module.
    static LayerShellModule module;
    return &module;
}
