#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>

namespace testsupport {

// A notification service that serves only the properties that tell of a pause: the common
// Inhibited and dunst's paused. It owns org.freedesktop.Notifications through a bus connection of
// its own and answers Get at once, or holds the calls back, never answering until released, as a
// stuck daemon does. Used from the thread it lives in.
class QuietService : public QDBusVirtualObject {
public:
    static constexpr uint allowReplacement = 0x1;
    static constexpr uint replaceExisting = 0x2;
    static constexpr uint doNotQueue = 0x4;

    explicit QuietService(const QString& connectionName)
        : connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
        connection.registerVirtualObject(path(), this);
    }
    ~QuietService() override { connection.unregisterObject(path()); }

    static QString service() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
    static QString inhibitedInterface() { return service(); }
    static QString dunstInterface() { return QStringLiteral("org.dunstproject.cmd0"); }

    // Takes the name; true when it owns it now.
    bool start(uint flags = allowReplacement | doNotQueue)
    {
        constexpr uint primaryOwner = 1;
        return callBus(QStringLiteral("RequestName"), { service(), flags }).toUInt() == primaryOwner;
    }
    // Gives the name up, as a daemon that stops does.
    void stop() { callBus(QStringLiteral("ReleaseName"), { service() }); }

    void setInhibited(bool value, bool announce = true) { set(inhibitedInterface(), value, announce); }
    // Inhibited as a value of any type; an invalid one takes the property away (Get then answers
    // that there is no such property, and the announcement invalidates it).
    void setInhibitedValue(const QVariant& value, bool announce = true)
    {
        set(inhibitedInterface(), value, announce);
    }
    void setPaused(bool value, bool announce = true) { set(dunstInterface(), value, announce); }

    // Says both properties changed without their values, so that a listener has to ask.
    void invalidate()
    {
        for (const QString& interface : { inhibitedInterface(), dunstInterface() })
            propertiesChanged(interface, {}, { name(interface) });
    }

    void setHoldAnswers(bool hold) { holding = hold; }
    // Answers the held calls with the values as they are now.
    void releaseAnswers()
    {
        const QList<QDBusMessage> calls = std::exchange(held, {});
        for (const QDBusMessage& call : calls)
            answer(call);
    }

    // Get calls received for the property of this interface.
    int gets(const QString& interface) const { return received.value(interface); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties")
            && message.member() == QStringLiteral("Get") && message.arguments().size() == 2) {
            ++received[message.arguments().at(0).toString()];
            if (holding)
                held.append(message);
            else
                answer(message);
            return true;
        }
        // Anything else is answered at once and empty: a caller learns that its earlier calls
        // have all been seen.
        connection.send(message.createReply());
        return true;
    }

private:
    static QString name(const QString& interface)
    {
        return interface == dunstInterface() ? QStringLiteral("paused") : QStringLiteral("Inhibited");
    }

    void set(const QString& interface, const QVariant& value, bool announce)
    {
        values[interface] = value;
        if (!announce)
            return;
        if (value.isValid())
            propertiesChanged(interface, { { name(interface), value } }, {});
        else
            propertiesChanged(interface, {}, { name(interface) });
    }

    void propertiesChanged(
        const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        signal << interface << changed << invalidated;
        connection.send(signal);
    }

    void answer(const QDBusMessage& call)
    {
        const QString interface = call.arguments().at(0).toString();
        if (call.arguments().at(1).toString() != name(interface)
            || !values.value(interface, false).isValid()) {
            connection.send(
                call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                    QStringLiteral("no such property")));
            return;
        }
        connection.send(call.createReply(QVariant::fromValue(QDBusVariant(values.value(interface, false)))));
    }

    // The bus's own calls, waited for in an event loop rather than blocking in the bus library.
    QVariant callBus(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
        message.setArguments(arguments);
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

    QDBusConnection connection;
    QHash<QString, QVariant> values; // false until set
    QHash<QString, int> received;
    bool holding = false;
    QList<QDBusMessage> held;
};

} // namespace testsupport
