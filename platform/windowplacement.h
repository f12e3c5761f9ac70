#pragma once

#include <QObject>
#include <QRect>
#include <QVector>

#include <memory>

class QScreen;
class QWindow;

namespace platform {
class ShellPanels;

// Where a top-level window of ours lands on the screen, whatever the session. On X the window
// places itself (the caller moves it as any window); on a Wayland compositor with a layer shell
// the window is a layer surface anchored to the output's bottom and right edges, and its place is
// given as margins from those edges; elsewhere the compositor decides.
namespace windowplacement {

// Before the window is first shown, with its platform window created: a notification-like window
// that never takes the keyboard.
void prepare(QWindow* window);

// Before a menu of ours pops up, with its platform window created. False where it had better not
// show: the compositor would put it in the middle of the output. On a layer shell the menu is a layer
// surface in the bottom-right corner of the usable area, where most desktops keep their tray, and
// holds the keyboard while it is up, so that Escape closes it.
bool prepareMenu(QWindow* window);

// Puts the window at this rectangle, in the coordinates of its screen's available area. Called
// for every step of a move; nothing to do where the toolkit's own move already places it. True when
// the place takes effect only with the window's next frame, which the caller then has drawn.
bool place(QWindow* window, const QRect& rect);

// The primary screen's available area, in the coordinates place() takes. On a layer shell the
// toolkit knows no panel: there the area's size is what an AreaWatch has learnt from the compositor
// (the whole output while none lives), less the room of the desktop shell's panels that the
// compositor does not count, and its top-left corner is the output's, as margins from the right and
// bottom edges are all that place() needs of it. While our menu is open there, the area ends above
// the menu.
QRect availableArea();

// Learns and follows the available area where the toolkit cannot: on a layer shell, through a
// surface stretched to every edge of the output, which the compositor sizes to what the panels'
// exclusive zones leave of it, and from the desktop shell where its panels reserve their room
// otherwise (ShellPanels). That surface never gets a buffer, so nothing shows and it takes no
// input. Elsewhere it relays the toolkit's own news of the primary screen's area.
class AreaWatch : public QObject {
    Q_OBJECT
public:
    explicit AreaWatch(QObject* parent = nullptr);
    ~AreaWatch() override;

    // Before a new window is placed: asks again what the desktop shell does not tell by itself;
    // changed() follows if its panels have moved.
    void refresh();

Q_SIGNALS:
    // availableArea() has changed.
    void changed();

private:
    friend QRect availableArea();
    friend bool place(QWindow* window, const QRect& rect);
    friend bool prepareMenu(QWindow* window);
    void follow(QScreen* screen);
    // The area that the compositor keeps clear of the panels it knows of: a layer surface's margins
    // count from its edges.
    static QRect compositorArea(QScreen* screen);
    // That area less the room of the shell's panels that the compositor does not count.
    static QRect usableArea(QScreen* screen);
    // Our menu in the usable area's corner.
    static void placeMenu(QWindow* menu);
    struct Probe;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<ShellPanels> panels;
    QVector<QMetaObject::Connection> screenConnections;
};

// True when windows are layer surfaces, placed through place() alone.
bool usesLayerShell();

// False where a tooltip of the window would not appear beside it: a layer surface's tooltip is a
// layer surface of its own, which nothing anchors, so the compositor centres it on the output.
bool placesTooltips();

} // namespace windowplacement
} // namespace platform
