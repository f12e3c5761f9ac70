#pragma once

#include <QObject>
#include <QPixmap>
#include <QSharedPointer>
#include <QString>

#include <memory>

namespace dcor::toasts {
class BaseCustomNotificationWidgetFactory;
class ManagerPrivate;

// The one way to show notifications: the desktop's own while they work, the program's own cards
// otherwise, and for good once a native one has failed.
class Manager : public QObject {
    Q_OBJECT
public:
    Manager(const QString& appUserModelId, const QString& shortcutPath,
        QSharedPointer<BaseCustomNotificationWidgetFactory> widgetFactory, QObject* parent = nullptr);
    ~Manager() override;

    // Ids count up from 0, one per call, never reused.
    int showNotification(
        const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image);
    void hideNotification(int id);
    void hideAllNotifications();
    // Only for a card on screen: replaces its text and shows it longer.
    bool updateNotificationText(int id, const QString& text);
    bool isNativeAvailable() const;
    // The label of the desktop's action on a native notification, which a click on it takes too,
    // for notifications shown from now on; "Open" until set.
    void setActionText(const QString& text);

Q_SIGNALS:
    // A native notification ended (activated: clicked) or a card was clicked (always true).
    void notificationActivated(int id, bool activated);

private:
    Q_DISABLE_COPY(Manager)
    std::unique_ptr<ManagerPrivate> d;
    friend class ManagerPrivate;
};

} // namespace dcor::toasts
