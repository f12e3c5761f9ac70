#pragma once

#include "dcor/toasts/basecustomnotificationwidgetfactory.h"

#include <QString>

namespace notifications {

// Makes the reminder cards; every card's cross says the close text given here, in the user's
// language.
class CustomSliderWidgetFactory : public dcor::toasts::BaseCustomNotificationWidgetFactory {
public:
    explicit CustomSliderWidgetFactory(const QString& closeText = QStringLiteral("Close"));

    dcor::toasts::BaseCustomNotificationWidget* create(
        const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image) override;

private:
    const QString closeText;
};

} // namespace notifications
