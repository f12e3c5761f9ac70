#include "launcher/trayicon.h"

#include "launcher/statusnotifieritem.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

class TrayIconPrivate : public QObject {
    Q_OBJECT
public:
    TrayIconPrivate(TrayIcon* q, const QIcon& icon, QMenu* menu);

    // Asks the watcher whether a panel hosts its items; the answer decides where the icon goes.
    void askForHost();
    void useStatusNotifierItem();
    void registerItem();
    void useXEmbed();

    TrayIcon* const q;
    const QIcon icon;
    const QPointer<QMenu> menu;
    QDBusConnection bus;
    QDBusServiceWatcher watcher;
    std::unique_ptr<QSystemTrayIcon> xembed;
    std::unique_ptr<StatusNotifierItem> item;

public Q_SLOTS:
    void hostRegistered();
};

TrayIconPrivate::TrayIconPrivate(TrayIcon* q, const QIcon& icon, QMenu* menu)
    : q(q)
    , icon(icon)
    , menu(menu)
    , bus(QDBusConnection::sessionBus())
    , watcher(watcherService, bus, QDBusServiceWatcher::WatchForOwnerChange)
{ }

void TrayIconPrivate::askForHost()
{
    QDBusMessage get = QDBusMessage::createMethodCall(watcherService, watcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({ watcherService, QStringLiteral("IsStatusNotifierHostRegistered") });
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // A watcher whose panel has not registered as a host yet draws nothing: no tray so far.
        if (item)
            return;
        if (reply.isValid() && reply.value().variant().toBool())
            useStatusNotifierItem();
        else
            useXEmbed();
    });
}

void TrayIconPrivate::hostRegistered()
{
    if (!item)
        useStatusNotifierItem();
}

void TrayIconPrivate::useStatusNotifierItem()
{
    if (item)
        return;
    // Gone before the item comes, so the two are never shown at once.
    xembed.reset();
    item = std::make_unique<StatusNotifierItem>(bus, icon, menu);
    connect(item.get(), &StatusNotifierItem::activated, q, &TrayIcon::activated);
    registerItem();
}

// Each watcher starts with no items: the first, and one that restarted with its panel.
void TrayIconPrivate::registerItem()
{
    if (!item->isExported())
        return;
    QDBusMessage registration = QDBusMessage::createMethodCall(
        watcherService, watcherPath, watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    registration.setArguments({ bus.baseService() });
    bus.asyncCall(registration);
}

void TrayIconPrivate::useXEmbed()
{
    // XEmbed trays exist on X11 only; elsewhere the icon waits for a watcher.
    if (xembed || item || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    xembed = std::make_unique<QSystemTrayIcon>(icon);
    xembed->setContextMenu(menu);
    connect(xembed.get(), &QSystemTrayIcon::activated, q, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Context)
            Q_EMIT q->activated(reason, QPoint());
    });
    xembed->setVisible(true);
}

TrayIcon::TrayIcon(const QIcon& icon, QMenu* menu, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<TrayIconPrivate>(this, icon, menu))
{
    if (!d->bus.isConnected()) {
        d->useXEmbed();
        return;
    }
    connect(&d->watcher, &QDBusServiceWatcher::serviceOwnerChanged, d.get(),
        [d = d.get()](const QString&, const QString&, const QString& newOwner) {
            if (newOwner.isEmpty())
                return;
            // Once a panel showed the item, it stays an item: a panel that restarts gets it again.
            if (d->item)
                d->registerItem();
            else
                d->askForHost();
        });
    d->bus.connect(watcherService, watcherPath, watcherService,
        QStringLiteral("StatusNotifierHostRegistered"), d.get(), SLOT(hostRegistered()));
    d->askForHost();
}

TrayIcon::~TrayIcon() = default;

QMenu* TrayIcon::contextMenu() const
{
    return d->menu;
}

bool TrayIcon::isStatusNotifierItem() const
{
    return d->item != nullptr;
}

#include "trayicon.moc"
