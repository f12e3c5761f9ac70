/*
 * Serves a status-notifier watcher on a bus connection of its own, with an optional host so that
 * items find a tray present. Items are kept as "service/path" strings, and the owner of each is
 * watched on the bus. When an owner disappears, serviceGone drops its items and host entry and
 * signals the change. stop() instead forgets everything without those signals, as a watcher that
 * vanishes would.
 */
#include "tests/support/statusnotifierwatcher.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace testsupport {

namespace {

const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString path = QStringLiteral("/StatusNotifierWatcher");
const QString defaultItemPath = QStringLiteral("/StatusNotifierItem");

QString serviceOf(const QString& item)
{
    // ":1.42/StatusNotifierItem" has its first slash at 5 and gives ":1.42", the form in which the
    // bus reports a lost owner.
    return item.left(item.indexOf(QLatin1Char('/')));
}

} // namespace

// The service watcher starts with an empty name and gets its real ones as items and hosts
// register.
StatusNotifierWatcher::StatusNotifierWatcher()
    : connection(QDBusConnection::connectToBus(
        QDBusConnection::SessionBus, QStringLiteral("test-status-notifier-watcher")))
    , owners(QString(), connection, QDBusServiceWatcher::WatchForUnregistration)
{
    connect(&owners, &QDBusServiceWatcher::serviceUnregistered, this,
        [this](const QString& gone) { serviceGone(gone); });
}

StatusNotifierWatcher::~StatusNotifierWatcher()
{
    stop();
    connection.unregisterObject(path);
    QDBusConnection::disconnectFromBus(connection.name());
}

bool StatusNotifierWatcher::start(bool withHost)
{
    if (!connection.isConnected())
        return false;
    // Exported before the name is taken, so a client that reacts to the name finds the object in
    // place.
    connection.registerObject(path, this,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
            | QDBusConnection::ExportAllProperties);
    if (!connection.registerService(service))
        return false;
    if (!withHost)
        return true;
    ownHost = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid());
    if (!connection.registerService(ownHost))
        return false;
    // This host is not put under watch; it leaves the list through stop().
    hosts.append(ownHost);
    emit StatusNotifierHostRegistered();
    return true;
}

void StatusNotifierWatcher::stop()
{
    if (!ownHost.isEmpty())
        connection.unregisterService(std::exchange(ownHost, {}));
    connection.unregisterService(service);
    // Without this, owners that leave later would still be reported to serviceGone.
    for (const QString& owner : owners.watchedServices())
        owners.removeWatchedService(owner);
    items.clear();
    hosts.clear();
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath)
{
    // Callers pass either a path or a service name. "/org/x" sent by :1.42 becomes ":1.42/org/x",
    // with the sender as owner; "org.example.App" becomes "org.example.App/StatusNotifierItem".
    const bool isPath = serviceOrPath.startsWith(QLatin1Char('/'));
    const QString owner = isPath ? message().service() : serviceOrPath;
    const QString item = owner + (isPath ? serviceOrPath : defaultItemPath);
    if (items.contains(item))
        return;
    // An owner already gone would never be reported as unregistered, and its item would stay
    // listed.
    if (!connection.interface()->isServiceRegistered(owner)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such service: ") + owner);
        return;
    }
    items.append(item);
    owners.addWatchedService(owner);
    emit StatusNotifierItemRegistered(item);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString& host)
{
    if (hosts.contains(host))
        return;
    hosts.append(host);
    owners.addWatchedService(host);
    emit StatusNotifierHostRegistered();
}

void StatusNotifierWatcher::serviceGone(const QString& gone)
{
    // Loops over a copy because items shrinks inside; one service may own several items.
    for (const QString& item : QStringList(items)) {
        if (serviceOf(item) == gone) {
            items.removeAll(item);
            emit StatusNotifierItemUnregistered(item);
        }
    }
    // Signalled when the last host goes, not for each one.
    if (hosts.removeAll(gone) > 0 && hosts.isEmpty())
        emit StatusNotifierHostUnregistered();
}

} // namespace testsupport
