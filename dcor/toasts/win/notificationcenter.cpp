#include "dcor/toasts/win/notificationcenter.h"

namespace dcor::toasts::win {

// Native notifications are not wired to the desktop yet: the center reports itself unusable, and
// every toast it is asked for fails, so the manager shows its own cards.
class NotificationCenterPrivate : public QObject {
public:
    explicit NotificationCenterPrivate(NotificationCenter* q)
        : q(q)
    { }

    NotificationCenter* const q;
    bool available = false;
};

NotificationCenter::NotificationCenter(const QString& appUserModelId, const QString& shortcutPath)
    : d(std::make_unique<NotificationCenterPrivate>(this))
{
    Q_UNUSED(appUserModelId)
    Q_UNUSED(shortcutPath)
}

NotificationCenter::~NotificationCenter() = default;

bool NotificationCenter::isAvailable() const
{
    return d->available;
}

base::Reply<bool>* NotificationCenter::show(
    int id, const QPixmap& image, const QString& title, const QString& text)
{
    Q_UNUSED(id)
    Q_UNUSED(image)
    Q_UNUSED(title)
    Q_UNUSED(text)
    auto* reply = new base::Reply<bool>;
    reply->finishLater();
    return reply;
}

void NotificationCenter::hide(int id)
{
    Q_UNUSED(id)
}

void NotificationCenter::clear() { }

} // namespace dcor::toasts::win
