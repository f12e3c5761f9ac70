#pragma once

#include "dcor/toasts/custom/containersettings.h"

#include <QObject>
#include <QRect>

class QWidget;

namespace dcor::toasts::custom {
class ContainerPrivate;

// The window of one card: frameless, translucent, on top, never activated. It slides the card in,
// shows it for the display time, fades it out and deletes itself; the mouse over it holds it.
class Container : public QObject {
    Q_OBJECT
public:
    // Takes the widget over (it becomes the window's child); the window is not shown yet.
    Container(QWidget* widget, const ContainerSettings& settings);
    ~Container() override;

    // Right and bottom edge of the window, but never left of the available area. A window whose
    // top would reach the available area's top is left as it is; a hidden one is shown and slides
    // its card in, a visible one moves there.
    void placeAt(int right, int bottom);
    // Restarts the display time, fading back in if the fade-out has begun.
    void prolong();
    bool isHovered() const;
    QRect geometry() const;
    // Closes the window; a card that never came on screen is sent a close event, as it gets no
    // hide event.
    bool close();

Q_SIGNALS:
    void hovered();
    void unhovered();

private:
    Q_DISABLE_COPY(Container)
    ContainerPrivate* const d; // the window; deleted with the container
    friend class ContainerPrivate;
};

} // namespace dcor::toasts::custom
