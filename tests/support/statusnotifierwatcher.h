#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>

namespace testsupport {

// The watcher of a status-notifier desktop's panel, of the test's own: it owns
// org.kde.StatusNotifierWatcher on the test's private bus through a connection of its own, keeps
// the items and hosts that register until their names leave the bus, and can register a host of
// its own, as the panel that draws the items does.
class StatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    StatusNotifierWatcher();
    ~StatusNotifierWatcher() override;

    // Takes the watcher's name and, with a host, registers that host too; false when the bus refuses.
    bool start(bool withHost = true);
    // Gives the names up, as a panel that stops or crashes does.
    void stop();

    // Items as "service/path", in the order they registered.
    QStringList registeredItems() const { return items; }
    bool isHostRegistered() const { return !hosts.isEmpty(); }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // An item names its service, or only its object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString& serviceOrPath);
    void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    void serviceGone(const QString& service);

    QDBusConnection connection;
    QDBusServiceWatcher owners;
    QString ownHost;
    QStringList items;
    QStringList hosts;
};

} // namespace testsupport
