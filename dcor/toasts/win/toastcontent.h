#pragma once

#include "platform/toastnotifications.h"

#include <QPixmap>
#include <QString>

namespace dcor::toasts::win {

// The content of one toast: the image-and-two-lines template, silent, its image the pixmap saved
// to toastImagePath(), its lines the title and the text (each cut to 255 characters), and an action
// labelled actionText that does what a click on the toast does. Texts go in as text nodes, so
// markup in them reaches the user literally.
platform::HRESULT buildToastContent(platform::IToastNotificationManagerStatics* toastManager,
    const QPixmap& image, const QString& title, const QString& text, const QString& actionText,
    platform::ComPtr<platform::IXmlDocument>* content);

// "toast_image.png" in a folder only this user can write; every toast overwrites it.
QString toastImagePath();

} // namespace dcor::toasts::win
