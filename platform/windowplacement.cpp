#include "platform/windowplacement.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <LayerShellQt/Window>

namespace platform::windowplacement {

namespace {

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// A Wayland compositor without a layer shell puts a new window where it likes (the middle of the
// output, on most); said once, as the user may wonder.
void tellCompositorPlaces()
{
    static bool told = false;
    if (told)
        return;
    told = true;
    qDebug().noquote() << QStringLiteral("The compositor offers no layer shell and there is no X server: it "
                                         "places the notification cards itself");
}

} // namespace

bool usesLayerShell()
{
    return onWayland() && qgetenv("QT_WAYLAND_SHELL_INTEGRATION") == "layer-shell";
}

bool placesTooltips()
{
    return !usesLayerShell();
}

void prepare(QWindow* window)
{
    if (!window || !onWayland())
        return;
    if (!usesLayerShell()) {
        tellCompositorPlaces();
        return;
    }
    auto* surface = LayerShellQt::Window::get(window);
    // Above ordinary windows and below full-screen ones, as a notification.
    surface->setLayer(LayerShellQt::Window::LayerTop);
    surface->setAnchors(LayerShellQt::Window::Anchors(LayerShellQt::Window::AnchorBottom)
        | LayerShellQt::Window::AnchorRight);
    surface->setKeyboardInteractivity(LayerShellQt::Window::KeyboardInteractivityNone);
    // Zero: the compositor keeps the surface clear of the panels' exclusive zones, so margins from
    // the output's edges become margins from the usable area's, which Qt cannot tell us.
    surface->setExclusiveZone(0);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        surface->setDesiredOutput(screen);
}

bool place(QWindow* window, const QRect& rect)
{
    if (!window || !usesLayerShell())
        return false;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QRect area = screen->availableGeometry();
    const int right = area.x() + area.width() - (rect.x() + rect.width());
    const int bottom = area.y() + area.height() - (rect.y() + rect.height());
    LayerShellQt::Window::get(window)->setMargins(QMargins(0, 0, right, bottom));
    // A layer surface's margins are state that the surface's next commit applies.
    return true;
}

} // namespace platform::windowplacement
