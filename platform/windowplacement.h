#pragma once

#include <QRect>

class QWindow;

namespace platform {

// Where a top-level window of ours lands on the screen, whatever the session. On X the window
// places itself (the caller moves it as any window); on a Wayland compositor with a layer shell
// the window is a layer surface anchored to the output's bottom and right edges, and its place is
// given as margins from those edges; elsewhere the compositor decides.
namespace windowplacement {

// Before the window is first shown, with its platform window created: a notification-like window
// that never takes the keyboard.
void prepare(QWindow* window);

// Puts the window at this rectangle, in the coordinates of its screen's available area. Called
// for every step of a move; nothing to do where the toolkit's own move already places it. True when
// the place takes effect only with the window's next frame, which the caller then has drawn.
bool place(QWindow* window, const QRect& rect);

// True when windows are layer surfaces, placed through place() alone.
bool usesLayerShell();

// False where a tooltip of the window would not appear beside it: a layer surface's tooltip is a
// layer surface of its own, which nothing anchors, so the compositor centres it on the output.
bool placesTooltips();

} // namespace windowplacement
} // namespace platform
