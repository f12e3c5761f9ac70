/*
 * Reads and operates a status-notifier item over D-Bus the way a panel would. Each request goes
 * through callAndWait, except the pid lookup in registeredItemOf, which asks the bus interface
 * directly. registeredItemOf turns a process id into the service and path that the other functions
 * take. The menu lives at a path of its own, which is read from the item's Menu property before
 * each menu call, so nothing is cached between calls.
 */
#include "tests/support/statusnotifieritem.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QSignalSpy>

namespace testsupport {

namespace {

const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// The top-level entries of a dbusmenu layout (ia{sv}av), in order.
QList<MenuEntry> topLevelEntries(const QDBusArgument& layout)
{
    QList<MenuEntry> entries;
    int id = 0;
    QVariantMap properties;
    // Values have to be taken out in the order of the signature: the id, the property map, then
    // the array of children.
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        // Each child is a variant around another (ia{sv}av). It has to be const: on a non-const
        // QDBusArgument, beginStructure() would pick the overload for writing.
        const QDBusArgument childLayout = child.variant().value<QDBusArgument>();
        MenuEntry entry;
        childLayout.beginStructure();
        childLayout >> entry.id >> entry.properties;
        // Leaves the child's own children unread, which keeps the result to the top level.
        childLayout.endStructure();
        entries.append(entry);
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}

QString menuPath(const QDBusConnection& bus, const QString& service, const QString& path)
{
    // Empty when the property cannot be read or holds no object path.
    return itemProperty(bus, service, path, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

} // namespace

QDBusMessage callAndWait(const QDBusConnection& bus, const QString& service, const QString& path,
    const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Events go on while waiting: the watcher answers from this thread. Not QDBus::BlockWithGui: in Qt 5
    // it misses a reply that comes while it sets up its loop, and then waits for good.
    QDBusPendingCallWatcher pending(bus.asyncCall(message, 10000));
    QSignalSpy finished(&pending, &QDBusPendingCallWatcher::finished);
    // The call itself times out after 10 s, before this wait does, so a silent service normally
    // yields an error reply; the invalid message is the last resort. A reply that is already in
    // needs no wait, and its signal might not come again.
    if (!pending.isFinished() && !finished.wait(15000))
        return {};
    return pending.reply();
}

QVariant itemProperty(
    const QDBusConnection& bus, const QString& service, const QString& path, const QString& name)
{
    const QDBusMessage reply = callAndWait(bus, service, path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), { itemInterface, name });
    // An error reply carries arguments as well, its message text, so the type has to be checked
    // first.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QList<MenuEntry> itemMenu(const QDBusConnection& bus, const QString& service, const QString& path)
{
    // Asks from the root entry (0), with no depth limit (-1) and for all properties (empty list).
    // The answer holds the layout's revision and then the layout, hence the two arguments expected
    // and index 1 below.
    const QDBusMessage reply = callAndWait(bus, service, menuPath(bus, service, path), menuInterface,
        QStringLiteral("GetLayout"), { 0, -1, QStringList() });
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    return topLevelEntries(reply.arguments().at(1).value<QDBusArgument>());
}

bool registeredItemOf(const QDBusConnection& bus, qint64 pid, QString* service, QString* path)
{
    const QDBusMessage reply = callAndWait(bus, QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"),
        { QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisteredStatusNotifierItems") });
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QStringList items = reply.arguments().constFirst().value<QDBusVariant>().variant().toStringList();
    for (const QString& item : items) {
        // For ":1.42@/org/x" the slash is at 6: the name is ":1.42@", cut to ":1.42", and the path
        // "/org/x". Without a slash the whole entry is the name.
        const int slash = item.indexOf(QLatin1Char('/'));
        QString name = slash < 0 ? item : item.left(slash);
        if (name.endsWith(QLatin1Char('@')))
            name.chop(1);
        // A name that has lost its owner gives an error and the value 0, which matches no real
        // process. The output pointers are written on a match alone and must not be null.
        if (bus.interface()->servicePid(name).value() == uint(pid)) {
            *service = name;
            *path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
            return true;
        }
    }
    return false;
}

bool clickMenuEntry(
    const QDBusConnection& bus, const QString& service, const QString& path, const QString& label)
{
    int id = -1;
    for (const MenuEntry& entry : itemMenu(bus, service, path)) {
        // The text must match exactly, and among entries with the same label the last one wins.
        if (entry.properties.value(QStringLiteral("label")).toString() == label)
            id = entry.id;
    }
    // Still -1 when no label matched; 0 is the menu's root, which is not an entry to click.
    if (id <= 0)
        return false;
    const QDBusMessage reply = callAndWait(bus, service, menuPath(bus, service, path), menuInterface,
        QStringLiteral("Event"), { id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u });
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace testsupport
