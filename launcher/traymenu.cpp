#include "launcher/traymenu.h"

#include "platform/windowplacement.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleHints>

#include <optional>

class TrayMenuPrivate {
public:
    explicit TrayMenuPrivate(TrayMenu* menu)
        : q(menu)
    { }

    void stepAsideFromPointer();
    bool tooSoon() const
    {
        return shown.isValid() && shown.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
    }

    TrayMenu* const q;
    // Where the menu that opens now was asked for, when not at the toolkit's pointer.
    std::optional<QPoint> pointer;
    // From the moment the menu is on screen: a launcher slow to draw it (a loaded machine) must not
    // count the drawing as the user's time between the two clicks.
    QElapsedTimer shown;
    bool drawn = false;
    bool pressIgnored = false;
};

// The toolkit puts a corner of the menu at the pointer, and shifts the menu along an edge of the
// screen to fit, which can bring an entry under the pointer. The menu is moved to the pointer's
// other side on each axis where it spans the pointer, so the pointer sits just off one corner: a
// click where the first one was lands on the icon however late it comes. (The entries reach the
// menu's edge: a click that slips a pixel onto the menu is caught by the double-click interval.)
void TrayMenuPrivate::stepAsideFromPointer()
{
    // On a layer shell the menu is anchored to a corner of the output and cannot be moved; no
    // pointer position is known there either.
    if (platform::windowplacement::usesLayerShell())
        return;
    const QPoint pointer = this->pointer.value_or(QCursor::pos());
    QRect menu = q->geometry();
    // Only a menu that opened at the pointer; one shown elsewhere stays where it is.
    const int near = QGuiApplication::styleHints()->mouseDoubleClickDistance();
    if (!menu.adjusted(-near, -near, near, near).contains(pointer))
        return;
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    if (menu.left() <= pointer.x() && pointer.x() <= menu.right()) {
        if (pointer.x() + menu.width() <= area.right())
            menu.moveLeft(pointer.x() + 1);
        else if (pointer.x() - menu.width() >= area.left())
            menu.moveRight(pointer.x() - 1);
    }
    if (menu.top() <= pointer.y() && pointer.y() <= menu.bottom()) {
        if (pointer.y() + menu.height() <= area.bottom())
            menu.moveTop(pointer.y() + 1);
        else if (pointer.y() - menu.height() >= area.top())
            menu.moveBottom(pointer.y() - 1);
    }
    if (menu.topLeft() != q->pos())
        q->move(menu.topLeft());
}

TrayMenu::TrayMenu(QWidget* parent)
    : QMenu(parent)
    , d(std::make_unique<TrayMenuPrivate>(this))
{ }

TrayMenu::~TrayMenu() = default;

void TrayMenu::popupAtPointer(const QPoint& pointer)
{
    d->pointer = pointer;
    popup(pointer);
    d->pointer.reset();
}

// Before the window is mapped: the menu shows at its final place.
void TrayMenu::showEvent(QShowEvent* event)
{
    d->shown.start();
    d->drawn = false;
    d->pressIgnored = false;
    d->stepAsideFromPointer();
    QMenu::showEvent(event);
}

void TrayMenu::paintEvent(QPaintEvent* event)
{
    if (!d->drawn) {
        d->drawn = true;
        d->shown.start();
    }
    QMenu::paintEvent(event);
}

// Too soon after opening to be aimed at an entry: the second click of the one that opened the menu.
// A press outside still closes the menu.
void TrayMenu::mousePressEvent(QMouseEvent* event)
{
    if (d->tooSoon() && rect().contains(event->pos())) {
        d->pressIgnored = true;
        event->accept();
        return;
    }
    QMenu::mousePressEvent(event);
}

void TrayMenu::mouseReleaseEvent(QMouseEvent* event)
{
    if (d->pressIgnored) {
        d->pressIgnored = false;
        event->accept();
        return;
    }
    QMenu::mouseReleaseEvent(event);
}
