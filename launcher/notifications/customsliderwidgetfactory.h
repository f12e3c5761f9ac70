#pragma once

#include "dcor/toasts/basecustomnotificationwidgetfactory.h"

namespace notifications {

class CustomSliderWidgetFactory : public dcor::toasts::BaseCustomNotificationWidgetFactory {
public:
    dcor::toasts::BaseCustomNotificationWidget* create(
        const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image) override;
};

} // namespace notifications
