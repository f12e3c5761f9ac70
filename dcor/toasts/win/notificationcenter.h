#pragma once

#include "dcor/base/reply.h"

#include <QObject>
#include <QPixmap>
#include <QString>

#include <memory>

namespace dcor::toasts::win {
class NotificationCenterPrivate;

// Notifications of the desktop's own notification service. Whether it can be used is decided
// once, at construction; each toast's reply completes with true when the user clicked it, with
// false when it ended otherwise, and without a result when it failed.
class NotificationCenter : public QObject {
public:
    NotificationCenter(const QString& appUserModelId, const QString& shortcutPath);
    ~NotificationCenter() override;

    bool isAvailable() const;
    // Never null. A center that stops being available keeps the toasts it has shown until they end.
    base::Reply<bool>* show(int id, const QPixmap& image, const QString& title, const QString& text);
    // The label of the action that a click on a toast takes, for toasts shown from now on ("Open").
    void setActionText(const QString& text);
    void hide(int id);
    void clear();

private:
    Q_DISABLE_COPY(NotificationCenter)
    std::unique_ptr<NotificationCenterPrivate> d;
    friend class NotificationCenterPrivate;
};

} // namespace dcor::toasts::win
