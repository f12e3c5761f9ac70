#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>

#include <memory>

class QMenu;
class TrayIconPrivate;

// The launcher's icon in whatever tray the desktop has, for the launcher's whole life. A panel that
// hosts icons over D-Bus (a status-notifier watcher with a host) is followed as it comes, goes and
// comes back, whether it is there at start or comes up later with the session; until one comes, on
// X11, the icon docks in a classic XEmbed tray. The icon is in one of them at a time, never both.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // The menu must outlive the icon.
    TrayIcon(const QIcon& icon, QMenu* menu, QObject* parent = nullptr);
    ~TrayIcon() override;

    QMenu* contextMenu() const;
    // True while the icon is a status-notifier item (registered, or waiting for a watcher to return).
    bool isStatusNotifierItem() const;

Q_SIGNALS:
    // Trigger for a left click; Context when the tray asks the launcher to show its menu itself (a
    // panel that draws no menus). A right click in an XEmbed tray shows the menu by itself and is
    // not reported. At is where the panel says the click was, null when it does not say.
    void activated(QSystemTrayIcon::ActivationReason reason, const QPoint& at);

private:
    Q_DISABLE_COPY(TrayIcon)
    std::unique_ptr<TrayIconPrivate> d;
    friend class TrayIconPrivate;
};
