#pragma once

#include <QPixmap>
#include <QString>

namespace dcor::toasts {
class BaseCustomNotificationWidget;

// Makes the card of one notification; the manager calls it once per card it shows.
class BaseCustomNotificationWidgetFactory {
public:
    virtual ~BaseCustomNotificationWidgetFactory() = default;

    // A new card without parent, at its final size; never null.
    virtual BaseCustomNotificationWidget* create(
        const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image)
        = 0;
};

} // namespace dcor::toasts
