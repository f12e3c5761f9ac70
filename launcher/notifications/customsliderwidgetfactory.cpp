/*
 * Builds reminder cards that share the close text stored at construction; each is newly allocated
 * and given no parent here, so the caller gets a bare pointer.
 */
#include "launcher/notifications/customsliderwidgetfactory.h"

#include "launcher/notifications/customsliderwidget.h"

namespace notifications {

CustomSliderWidgetFactory::CustomSliderWidgetFactory(const QString& closeText)
    : closeText(closeText)
{ }

dcor::toasts::BaseCustomNotificationWidget* CustomSliderWidgetFactory::create(
    const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image)
{
    Q_UNUSED(image) // the card shows the icon only
    return new CustomSliderWidget(title, text, icon, closeText);
}

} // namespace notifications
