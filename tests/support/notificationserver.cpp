/*
 * Plays a notification daemon on the session bus for tests, recording what clients send and
 * letting a test decide how and when they are answered. A notification's id is its position in the
 * list of recorded calls, and that record also tells which client gets its signals. Replies can be
 * refused, sent at once or held until the matching release method sends them. start() exports the
 * object and takes the name, while stop() gives up only the name.
 */
#include "tests/support/notificationserver.h"

#include <QDBusPendingCallWatcher>
#include <QEventLoop>

namespace testsupport {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// Answers a bus call with its first argument, or an invalid one when it fails.
QVariant callBus(const QDBusConnection& connection, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
    message.setArguments(arguments);
    // The call is asynchronous and waits in a local event loop, so this thread goes on handling
    // other events, incoming bus calls among them, until the reply is there.
    QDBusPendingCallWatcher watcher(connection.asyncCall(message));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec();
    const QDBusMessage reply = watcher.reply();
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        ? reply.arguments().first()
        : QVariant();
}

} // namespace

bool requestName(const QDBusConnection& connection, const QString& name, uint flags)
{
    constexpr uint primaryOwner = 1;
    // The bus answers 1 only when this call made the connection the owner; a connection that
    // already owns the name gets 4, hence false. A failed call gives an invalid variant, which
    // reads as 0.
    return callBus(connection, QStringLiteral("RequestName"), { name, flags }).toUInt() == primaryOwner;
}

bool releaseName(const QDBusConnection& connection, const QString& name)
{
    constexpr uint released = 1;
    return callBus(connection, QStringLiteral("ReleaseName"), { name }).toUInt() == released;
}

// connectToBus returns the existing connection when the name is already in use, so a later server
// with the same connectionName takes up the one its predecessor left open.
NotificationServer::NotificationServer(const QStringList& capabilities, const QString& connectionName)
    : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    , capabilities(capabilities)
{ }

NotificationServer::~NotificationServer()
{
    stop();
    connection.unregisterObject(path);
    // The connection stays for the next server: closing it would have the bus library's thread
    // tear down its side of the registration while this object is being destroyed here.
}

bool NotificationServer::start(bool replace)
{
    if (!connection.isConnected())
        return false;
    // Exported before the name is requested, so a client that sees the name appear finds the
    // object behind it.
    connection.registerObject(path, this, QDBusConnection::ExportAllSlots);
    // Another daemon may take the name over, as a replacing daemon does.
    constexpr uint allowReplacement = 0x1;
    constexpr uint replaceExisting = 0x2;
    // Without this flag the bus would queue the request behind the present owner; with it, start
    // fails at once. The flags add up to 5, or 7 with replace.
    constexpr uint doNotQueue = 0x4;
    return requestName(connection, service, allowReplacement | doNotQueue | (replace ? replaceExisting : 0));
}

void NotificationServer::stop()
{
    releaseName(connection, service);
}

void NotificationServer::releaseAnswers()
{
    // The list is emptied before sending, so each held answer goes out once, in order of arrival.
    const QList<QDBusMessage> answers = std::exchange(held, {});
    for (const QDBusMessage& answer : answers)
        connection.send(answer);
}

void NotificationServer::releaseCapabilities()
{
    // These replies were built when the client asked, so they carry the capabilities of that
    // moment.
    const QList<QDBusMessage> answers = std::exchange(heldCapabilities, {});
    for (const QDBusMessage& answer : answers)
        connection.send(answer);
}

void NotificationServer::releaseCloses()
{
    const QList<QPair<QDBusMessage, uint>> closes = std::exchange(heldCloses, {});
    for (const auto& [answer, id] : closes) {
        // The client gets the NotificationClosed signal before the reply to its request. Reason 3
        // stands for a close by CloseNotification.
        closeNotification(id, 3);
        connection.send(answer);
    }
}

void NotificationServer::invokeAction(uint id, const QString& key)
{
    signal(id, QStringLiteral("ActionInvoked"), { id, key });
}

void NotificationServer::closeNotification(uint id, uint reason)
{
    // A notification closes once, as on a real server.
    if (!open.remove(id))
        return;
    signal(id, QStringLiteral("NotificationClosed"), { id, reason });
}

void NotificationServer::signal(uint id, const QString& name, const QVariantList& arguments)
{
    // Ids start at 1: id 1 belongs to calls.at(0), and 0 belongs to no notification.
    if (id == 0 || int(id) > calls.size())
        return;
    QDBusMessage message
        = QDBusMessage::createTargetedSignal(calls.at(int(id) - 1).sender, path, service, name);
    message.setArguments(arguments);
    connection.send(message);
}

QStringList NotificationServer::GetCapabilities()
{
    ++capabilityRequests;
    if (capabilityErrors > 0) {
        // Each failure uses up one count: with 2 set, the first two requests fail and the third
        // goes on to the hold check. The value returned after an error reply is not sent.
        --capabilityErrors;
        sendErrorReply(QDBusError::Failed, QStringLiteral("not now"));
        return {};
    }
    if (holdCapabilities) {
        setDelayedReply(true);
        heldCapabilities.append(message().createReply(QVariant(capabilities)));
        return {};
    }
    return capabilities;
}

uint NotificationServer::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
    const QString& summary, const QString& body, const QStringList& actions, const QVariantMap& hints,
    int expire_timeout)
{
    // Recorded before the error check, so a refused call uses up an id too: if the first is
    // refused, the next accepted one gets 2. A call with replaces_id also gets a new id.
    calls.append({ app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout,
        message().service() });
    const uint id = uint(calls.size());
    if (error.isEmpty())
        open.insert(id);
    QDBusMessage answer = error.isEmpty() ? message().createReply(QVariant(id))
                                          : message().createErrorReply(error, QStringLiteral("refused"));
    // The reply is sent by hand, so the 0 returned below never reaches the client.
    setDelayedReply(true);
    if (holdAnswers)
        held.append(answer);
    else
        connection.send(answer);
    return 0;
}

void NotificationServer::CloseNotification(uint id)
{
    closeRequests.append(id);
    if (holdCloses) {
        setDelayedReply(true);
        // Until releaseCloses runs, the notification stays open and the client waits.
        heldCloses.append({ message().createReply(), id });
        return;
    }
    closeNotification(id, 3);
}

QString NotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    // On the bus the returned name comes first, followed by the reference parameters in order.
    return QStringLiteral("test-notification-server");
}

} // namespace testsupport
