#include "dcor/toasts/basecustomnotificationwidget.h"

#include <QEvent>

namespace dcor::toasts {

BaseCustomNotificationWidget::BaseCustomNotificationWidget()
    : QWidget(nullptr)
{ }

BaseCustomNotificationWidget::~BaseCustomNotificationWidget() = default;

bool BaseCustomNotificationWidget::event(QEvent* event)
{
    // Reported before the widget's own handling sees the event; nothing is consumed here.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        Q_EMIT clicked();
        break;
    case QEvent::Hide:
    case QEvent::Close:
        Q_EMIT dismissed();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

} // namespace dcor::toasts
