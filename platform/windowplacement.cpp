#include "platform/windowplacement.h"

#include "platform/layershell.h"
#include "platform/sessionplatform.h"
#include "platform/shellpanels.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

namespace platform::windowplacement {

namespace {

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// A layer surface above ordinary windows and below full-screen ones, anchored to the output's
// bottom-right corner, on the primary screen.
void cornerSurface(QWindow* window, LayerShell::Keyboard keyboard)
{
    LayerShell* surface = LayerShell::get();
    surface->setLayer(window, LayerShell::Layer::Top);
    surface->setAnchors(window, Qt::BottomEdge | Qt::RightEdge);
    surface->setKeyboardInteractivity(window, keyboard);
    // Zero: the compositor keeps the surface clear of the panels' exclusive zones, so margins from
    // the output's edges become margins from the usable area's, which Qt cannot tell us.
    surface->setExclusiveZone(window, 0);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        surface->setDesiredOutput(window, screen);
}

// The watch that availableArea() asks: the newest one.
AreaWatch* newestWatch = nullptr;

// Our menu, once it has been a layer surface: while it is open it holds the usable area's corner.
QPointer<QWindow> layerMenu;

// The height of the strip along the usable area's bottom that our open menu holds.
int menuStrip()
{
    return layerMenu && layerMenu->isVisible() ? layerMenu->height() : 0;
}

} // namespace

// The surface that learns the area: stretched to the output's four edges, below everything, never
// drawn.
struct AreaWatch::Probe {
    QWindow window;
    bool configured = false;
};

AreaWatch::AreaWatch(QObject* parent)
    : QObject(parent)
{
    newestWatch = this;
    if (!qGuiApp)
        return;
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) {
        follow(screen);
        emit changed();
    });
    follow(QGuiApplication::primaryScreen());
    if (usesLayerShell()) {
        panels = std::make_unique<ShellPanels>();
        connect(panels.get(), &ShellPanels::changed, this, &AreaWatch::changed);
        // An open menu follows the corner too: the shell's answer may come after it opened.
        connect(this, &AreaWatch::changed, this, [] {
            if (layerMenu && layerMenu->isVisible())
                placeMenu(layerMenu);
        });
    }
}

AreaWatch::~AreaWatch()
{
    if (newestWatch == this)
        newestWatch = nullptr;
}

void AreaWatch::refresh()
{
    if (panels)
        panels->refresh();
}

void AreaWatch::follow(QScreen* screen)
{
    for (const QMetaObject::Connection& connection : qAsConst(screenConnections))
        disconnect(connection);
    screenConnections.clear();
    probe.reset();
    if (!screen)
        return;
    screenConnections << connect(screen, &QScreen::availableGeometryChanged, this, &AreaWatch::changed);
    screenConnections << connect(screen, &QScreen::geometryChanged, this, &AreaWatch::changed);
    if (!usesLayerShell())
        return;

    probe = std::make_unique<Probe>();
    QWindow& window = probe->window;
    window.setScreen(screen);
    window.resize(1, 1);
    window.create();
    LayerShell* surface = LayerShell::get();
    surface->setLayer(&window, LayerShell::Layer::Background);
    surface->setAnchors(&window, Qt::TopEdge | Qt::BottomEdge | Qt::LeftEdge | Qt::RightEdge);
    surface->setKeyboardInteractivity(&window, LayerShell::Keyboard::None);
    surface->setExclusiveZone(&window, 0);
    surface->setDesiredOutput(&window, screen);
    // Each configure of the surface resizes the window: a panel came, went or changed its size.
    const auto learnt = [this] {
        probe->configured = true;
        emit changed();
    };
    connect(&window, &QWindow::widthChanged, this, learnt);
    connect(&window, &QWindow::heightChanged, this, learnt);
    window.show();
}

QRect AreaWatch::compositorArea(QScreen* screen)
{
    const QRect output = screen->geometry();
    QRect area = output;
    if (newestWatch && newestWatch->probe && newestWatch->probe->configured)
        area.setSize(newestWatch->probe->window.size().boundedTo(output.size()));
    return area;
}

QRect AreaWatch::usableArea(QScreen* screen)
{
    QRect area = compositorArea(screen);
    if (newestWatch && newestWatch->panels)
        area &= screen->geometry().marginsRemoved(newestWatch->panels->room(screen->geometry()));
    return area;
}

QRect availableArea()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    if (!usesLayerShell())
        return screen->availableGeometry();
    QRect area = AreaWatch::usableArea(screen);
    // The open menu's strip along the area's bottom is not for cards: they stand above it.
    area.setHeight(area.height() - menuStrip());
    return area;
}

bool usesLayerShell()
{
    // The module as well: without it the windows cannot be placed as layer surfaces.
    return onWayland() && qgetenv("QT_WAYLAND_SHELL_INTEGRATION") == "layer-shell" && LayerShell::get();
}

bool placesTooltips()
{
    return !usesLayerShell();
}

void prepare(QWindow* window)
{
    if (!window)
        return;
    if (!onWayland()) {
        // On the X server of a Wayland session the compositor manages X windows as its own: sway
        // would centre a card and give it the keyboard. Left unmanaged, the card keeps the place it
        // asks for, and the keyboard stays with the window the user types in.
        if (preparedWindowPlatform() == WindowPlatform::XWayland)
            window->setFlags(window->flags() | Qt::X11BypassWindowManagerHint);
        return;
    }
    // Elsewhere the compositor places it; the log told why at the start.
    if (!usesLayerShell())
        return;
    cornerSurface(window, LayerShell::Keyboard::None);
}

void AreaWatch::placeMenu(QWindow* menu)
{
    QMargins margins;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect compositor = AreaWatch::compositorArea(screen);
        const QRect usable = AreaWatch::usableArea(screen);
        margins = QMargins(0, 0, compositor.right() - usable.right(), compositor.bottom() - usable.bottom());
    }
    LayerShell::get()->setMargins(menu, margins);
    // Applied with the surface's next commit.
    menu->requestUpdate();
}

bool prepareMenu(QWindow* window)
{
    if (!window || !onWayland())
        return true;
    if (!usesLayerShell())
        return false;
    // A menu is read with the keys too; nothing of the compositor's would close it otherwise.
    cornerSurface(window, LayerShell::Keyboard::Exclusive);
    AreaWatch::placeMenu(window);
    // The menu stays where the tray and the user's pointer are; the cards make room above it while it
    // is open, and come back down when it closes.
    if (layerMenu != window) {
        layerMenu = window;
        QObject::connect(window, &QWindow::visibleChanged, window, [] {
            if (newestWatch)
                emit newestWatch->changed();
        });
    }
    return true;
}

bool place(QWindow* window, const QRect& rect)
{
    if (!window || !usesLayerShell())
        return false;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    // Margins count from the edges of the area that the compositor keeps clear.
    const QRect area = AreaWatch::compositorArea(screen);
    if (area.isEmpty())
        return false;
    const int right = area.x() + area.width() - (rect.x() + rect.width());
    const int bottom = area.y() + area.height() - (rect.y() + rect.height());
    LayerShell::get()->setMargins(window, QMargins(0, 0, right, bottom));
    // A layer surface's margins are state that the surface's next commit applies.
    return true;
}

} // namespace platform::windowplacement
