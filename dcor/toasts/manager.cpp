#include "dcor/toasts/manager.h"

#include "dcor/base/reply.h"
#include "dcor/toasts/basecustomnotificationwidget.h"
#include "dcor/toasts/basecustomnotificationwidgetfactory.h"
#include "dcor/toasts/custom/notificationcenter.h"
#include "dcor/toasts/win/notificationcenter.h"
#include "platform/version.h"
#include "qtctrl/dpi.h"

#include <QMap>
#include <QPainter>
#include <QSet>

namespace dcor::toasts {

class ManagerPrivate : public QObject {
public:
    ManagerPrivate(Manager* q, QSharedPointer<BaseCustomNotificationWidgetFactory> widgetFactory)
        : q(q)
        , widgetFactory(std::move(widgetFactory))
    { }

    // New notifications go to the native center only while it is usable; once given up it lives
    // on, for hiding, until the last toast it shows has ended.
    bool nativeUsable() const { return nativeCenter && !nativeGivenUp && nativeCenter->isAvailable(); }
    void releaseNativeWhenIdle();

    void showNative(
        int id, const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image);
    void showCustom(
        int id, const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image);

    Manager* const q;
    std::unique_ptr<win::NotificationCenter> nativeCenter;
    std::unique_ptr<custom::NotificationCenter> customCenter;
    QMap<int, BaseCustomNotificationWidget*> notifications;
    QSharedPointer<BaseCustomNotificationWidgetFactory> widgetFactory;
    int nextId = 0;
    bool nativeGivenUp = false;
    QSet<int> nativeIds; // native toasts that have not ended
    QString actionText = QStringLiteral("Open");
};

namespace {

// Windows 8 and 8.1 stretch a toast's image over its whole square; a transparent border keeps the
// icon at its own size there.
QPixmap toastImage(const QPixmap& icon)
{
    const platform::WinVersion version = platform::windowsVersion();
    if (version != platform::WV_WINDOWS8 && version != platform::WV_WINDOWS8_1)
        return icon;
    QPixmap canvas(qtctrl::dpi::scale(QSize(90, 90)));
    canvas.fill(Qt::transparent);
    const QRect target = qtctrl::dpi::scale(QRect(23, 23, 44, 44));
    QPainter painter(&canvas);
    painter.drawPixmap(
        target, icon.scaled(target.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    return canvas;
}

} // namespace

void ManagerPrivate::showNative(
    int id, const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image)
{
    notifications.insert(id, nullptr);
    nativeIds.insert(id);
    base::Reply<bool>* reply = nativeCenter->show(id, toastImage(icon), title, text);
    connect(reply, &base::BaseReply::ready, this, [this, reply, id, title, text, icon, image] {
        nativeIds.remove(id);
        notifications.remove(id);
        if (reply->isSuccess()) {
            Q_EMIT q->notificationActivated(id, reply->result());
        } else {
            // The desktop failed to show it: give its service up for good for new reminders, and
            // show this one as a card under the same id, so it is not lost and a click on it is
            // still reported. Toasts already on the desktop stay there and keep working; only
            // one that fails too comes back as a card.
            nativeGivenUp = true;
            showCustom(id, title, text, icon, image);
        }
        releaseNativeWhenIdle();
    });
}

void ManagerPrivate::releaseNativeWhenIdle()
{
    if (nativeGivenUp && nativeIds.isEmpty())
        nativeCenter.reset();
}

void ManagerPrivate::showCustom(
    int id, const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image)
{
    if (notifications.contains(id))
        return;
    BaseCustomNotificationWidget* widget = widgetFactory->create(title, text, icon, image);
    // A card reports "dismissed" twice when it closes (close, then hide); the second finds no entry.
    connect(widget, &BaseCustomNotificationWidget::dismissed, this, [this, id] { q->hideNotification(id); });
    // Queued: listeners run after the click's event handling has returned, so one that ends the
    // program never deletes the card under its own mouse handler.
    connect(
        widget, &BaseCustomNotificationWidget::clicked, this,
        [this, id] { Q_EMIT q->notificationActivated(id, true); }, Qt::QueuedConnection);
    notifications.insert(id, widget);
    customCenter->show(id, widget);
}

Manager::Manager(const QString& appUserModelId, const QString& shortcutPath,
    QSharedPointer<BaseCustomNotificationWidgetFactory> widgetFactory, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<ManagerPrivate>(this, std::move(widgetFactory)))
{
    d->nativeCenter = std::make_unique<win::NotificationCenter>(appUserModelId, shortcutPath);
    d->nativeCenter->setActionText(d->actionText);
    d->customCenter = std::make_unique<custom::NotificationCenter>();
}

Manager::~Manager() = default;

int Manager::showNotification(
    const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image)
{
    const int id = d->nextId++;
    if (d->nativeUsable())
        d->showNative(id, title, text, icon, image); // the toast itself shows the icon only
    else
        d->showCustom(id, title, text, icon, image);
    return id;
}

void Manager::hideNotification(int id)
{
    if (d->nativeIds.contains(id) || d->nativeUsable()) {
        // The entry goes when the toast's reply completes: a hidden toast ends as dismissed.
        if (d->nativeCenter)
            d->nativeCenter->hide(id);
        return;
    }
    if (!d->notifications.remove(id))
        return;
    d->customCenter->hide(id);
}

void Manager::hideAllNotifications()
{
    // After a give-up both may hold notifications: the toasts still on the desktop and the cards.
    if (d->nativeCenter)
        d->nativeCenter->clear();
    if (!d->nativeUsable())
        d->customCenter->clear();
}

void Manager::setActionText(const QString& text)
{
    d->actionText = text;
    if (d->nativeCenter)
        d->nativeCenter->setActionText(text);
}

bool Manager::updateNotificationText(int id, const QString& text)
{
    if (d->nativeUsable())
        return false;
    BaseCustomNotificationWidget* widget = d->notifications.value(id);
    if (!widget)
        return false;
    widget->updateText(text);
    d->customCenter->prolong(id);
    return true;
}

bool Manager::isNativeAvailable() const
{
    return d->nativeUsable();
}

} // namespace dcor::toasts
