#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

namespace testsupport {

// The bus's own name calls, made asynchronously and waited for in an event loop: QtDBus's blocking
// calls free their bookkeeping on its own thread, where the race checker cannot see the order.
// RequestName's flags are the bus's; true when the connection now owns the name.
bool requestName(const QDBusConnection& connection, const QString& name, uint flags);
bool releaseName(const QDBusConnection& connection, const QString& name);

// A notification service of the test's own, owning org.freedesktop.Notifications on the test's
// private bus through a connection of its own. Like real servers it signals the connection that
// sent a notification, and only that one.
class NotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        QString sender;
    };

    // A second server at the same time needs a connection of its own.
    explicit NotificationServer(
        const QStringList& capabilities = { QStringLiteral("actions"), QStringLiteral("body-markup") },
        const QString& connectionName = QStringLiteral("test-notification-server"));
    ~NotificationServer() override;

    // Takes the name (from its owner, as a replacing daemon does, when replace is true); false when
    // the bus refuses.
    bool start(bool replace = false);
    // Gives the name up, as a daemon that stops or crashes does.
    void stop();

    // Answer Notify with this D-Bus error (empty: answer normally).
    void setError(const QString& errorName) { error = errorName; }
    // Answer the next GetCapabilities calls with an error, this many of them.
    void setCapabilityErrors(int count) { capabilityErrors = count; }
    // Keep GetCapabilities' answers back until releaseCapabilities(), as a stuck daemon does.
    void setHoldCapabilities(bool hold) { holdCapabilities = hold; }
    void releaseCapabilities();
    // Keep Notify's answers back until releaseAnswers().
    void setHoldAnswers(bool hold) { holdAnswers = hold; }
    void releaseAnswers();
    // Keep CloseNotification's answers, and the closes themselves, back until releaseCloses().
    void setHoldCloses(bool hold) { holdCloses = hold; }
    void releaseCloses();

    void invokeAction(uint id, const QString& key = QStringLiteral("default"));
    void closeNotification(uint id, uint reason);

    QList<Call> calls; // Notify calls, in order; the id of calls[i] is i + 1
    QList<uint> closeRequests; // CloseNotification calls, in order
    int capabilityRequests = 0; // GetCapabilities calls

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    void signal(uint id, const QString& name, const QVariantList& arguments);

    QDBusConnection connection;
    const QStringList capabilities;
    QString error;
    int capabilityErrors = 0;
    bool holdAnswers = false;
    QList<QDBusMessage> held;
    bool holdCapabilities = false;
    QList<QDBusMessage> heldCapabilities;
    bool holdCloses = false;
    QList<QPair<QDBusMessage, uint>> heldCloses;
    QSet<uint> open;
};

} // namespace testsupport
