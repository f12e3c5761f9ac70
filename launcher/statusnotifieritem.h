#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>

#include <memory>

class QMenu;
class StatusNotifierItemPrivate;

// The launcher's icon and menu as a status-notifier item on the session bus: the item
// (org.kde.StatusNotifierItem) and its menu (com.canonical.dbusmenu), exported on the bus's own
// name, for the panels that host tray icons over D-Bus. It only exports; whoever owns it tells the
// panel's watcher about it, as often as a watcher comes.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    // The menu's entries are read when a panel asks, as long as the menu lives; they are all there
    // before the item is made.
    StatusNotifierItem(const QDBusConnection& bus, const QIcon& icon, QMenu* menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // False when the bus refused the item's objects.
    bool isExported() const;
    // The object path of the item, which a watcher is given with the bus's name.
    static QString path();

Q_SIGNALS:
    // Trigger for a left click (Activate), MiddleClick for SecondaryActivate, Context when the panel
    // asks the program to show its menu itself (ContextMenu). At where the panel says the click
    // was, in screen coordinates; null when it says nothing (0, 0).
    void activated(QSystemTrayIcon::ActivationReason reason, const QPoint& at);

private:
    Q_DISABLE_COPY(StatusNotifierItem)
    std::unique_ptr<StatusNotifierItemPrivate> d;
    friend class StatusNotifierItemPrivate;
};
