#include "dcor/toasts/custom/quietmonitor.h"

#include "platform/fullscreensource.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace dcor::toasts::custom {

namespace {

const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString inhibitedProperty = QStringLiteral("Inhibited");
const QString dunstInterface = QStringLiteral("org.dunstproject.cmd0");
const QString pausedProperty = QStringLiteral("paused");
const QString gsettings = QStringLiteral("gsettings");
const QString bannersSchema = QStringLiteral("org.gnome.desktop.notifications");
const QString bannersKey = QStringLiteral("show-banners");

// A read not answered by then gives way to the next one, if a change asked for it meanwhile.
constexpr int readTimeoutMs = 2000;
// How long what is not yet known counts as quiet after construction.
constexpr int firstAnswersMs = 250;

// A child that ends with us, however we end: killed outright, we could not stop it ourselves.
class ChildProcess : public QProcess {
protected:
    // In the child, between fork and exec.
    void setupChildProcess() override
    {
        // Sent when the thread that started the child ends: the GUI thread, which ends last.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent already gone before that line would never send it.
        if (::getppid() != parent)
            ::_exit(1);
    }

private:
    const pid_t parent = ::getpid();
};

} // namespace

class QuietMonitorPrivate : public QObject {
    Q_OBJECT
public:
    // A property of the notification service, read and followed.
    struct Property {
        const QString interface;
        const QString name;
        bool value = false;
        bool known = false;
        // The one read in flight, if any; a change meanwhile marks it stale, to be read once more.
        QDBusPendingCallWatcher* reading = nullptr;
        bool stale = false;
    };

    explicit QuietMonitorPrivate(QuietMonitor* q);
    ~QuietMonitorPrivate() override;

    bool isQuiet() const;
    // Tells the listeners when isQuiet() has changed.
    void settle();

    // The notification service: the common Inhibited property and dunst's own paused one.
    void watchNotificationService();
    // With or without an owner now, never the same as before.
    void ownerChanged(bool owned);
    void read(Property& property);
    void answered(Property& property);
    // What the service says of a property, whether it answers a read or announces a change.
    void take(Property& property, const QVariant& value);
    Q_SLOT void notificationPropertiesChanged(
        const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

    // GNOME keeps its do-not-disturb in a setting, not in the service.
    void watchBanners();
    void bannersAnswered(bool ok);
    void readBannerLines();

    // The active window, full-screen or not.
    void watchActiveWindow();

    QuietMonitor* const q;
    Property inhibited { notificationService, inhibitedProperty };
    Property paused { dunstInterface, pausedProperty };
    bool bannersOff = false;
    bool bannersKnown = true;
    platform::FullScreenSource* const fullScreen;
    // While it runs, what is not known yet counts as quiet.
    QTimer* firstAnswers;
    bool reported = false;

    ChildProcess bannersWatch;
    ChildProcess bannersGet;
    QByteArray bannerLines;
};

QuietMonitorPrivate::QuietMonitorPrivate(QuietMonitor* q)
    : q(q)
    // There before anything settles, which asks it too.
    , fullScreen(new platform::FullScreenSource(this))
    // The monitor's child, where a test can read how long it has left.
    , firstAnswers(new QTimer(q))
{
    firstAnswers->setObjectName(QStringLiteral("firstAnswers"));
    firstAnswers->setSingleShot(true);
    firstAnswers->setInterval(firstAnswersMs);
    firstAnswers->setTimerType(Qt::PreciseTimer);
    connect(firstAnswers, &QTimer::timeout, this, [this] { settle(); });
    watchNotificationService();
    watchActiveWindow();
    watchBanners();
    if (!(inhibited.known && paused.known && bannersKnown))
        firstAnswers->start();
    reported = isQuiet();
}

QuietMonitorPrivate::~QuietMonitorPrivate()
{
    // Killed outright, a child is gone at once; waiting only reaps it. Nothing it says now matters.
    for (QProcess* child : { static_cast<QProcess*>(&bannersWatch), static_cast<QProcess*>(&bannersGet) }) {
        disconnect(child, nullptr, this, nullptr);
        if (child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished();
        }
    }
}

bool QuietMonitorPrivate::isQuiet() const
{
    if (inhibited.value || paused.value || bannersOff || fullScreen->isFullScreen())
        return true;
    return firstAnswers->isActive() && !(inhibited.known && paused.known && bannersKnown);
}

void QuietMonitorPrivate::settle()
{
    if (firstAnswers->isActive() && inhibited.known && paused.known && bannersKnown)
        firstAnswers->stop();
    const bool quiet = isQuiet();
    if (quiet == reported)
        return;
    reported = quiet;
    Q_EMIT q->quietChanged(quiet, QuietMonitor::QPrivateSignal());
}

void QuietMonitorPrivate::watchNotificationService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        inhibited.known = paused.known = true;
        return;
    }
    // A daemon that starts, stops or replaces another brings its own state.
    auto* watcher
        = new QDBusServiceWatcher(notificationService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& owner) { ownerChanged(!owner.isEmpty()); });
    bus.connect(notificationService, notificationPath, propertiesInterface,
        QStringLiteral("PropertiesChanged"), this,
        SLOT(notificationPropertiesChanged(QString, QVariantMap, QStringList)));
    // The bus answers this itself, at once; without a service there is nothing to wait for.
    ownerChanged(bus.interface()->isServiceRegistered(notificationService));
}

void QuietMonitorPrivate::ownerChanged(bool owned)
{
    // What the previous owner said, or is still to answer, is not the new one's.
    for (Property* property : { &inhibited, &paused }) {
        delete property->reading;
        property->reading = nullptr;
        property->stale = false;
        property->value = false;
        property->known = !owned;
        if (owned)
            read(*property);
    }
    settle();
}

void QuietMonitorPrivate::read(Property& property)
{
    // However fast the changes come, one read at a time, and one more after it at most.
    if (property.reading) {
        property.stale = true;
        return;
    }
    property.stale = false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        notificationService, notificationPath, propertiesInterface, QStringLiteral("Get"));
    call << property.interface << property.name;
    // Asking must not start a daemon the user does not run.
    call.setAutoStartService(false);
    property.reading
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, readTimeoutMs), this);
    connect(property.reading, &QDBusPendingCallWatcher::finished, this,
        [this, &property] { answered(property); });
}

void QuietMonitorPrivate::answered(Property& property)
{
    const QDBusMessage reply = property.reading->reply();
    property.reading->deleteLater();
    property.reading = nullptr;
    // A service without the property, or one that does not answer, has nothing to say.
    const QVariant value = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        ? reply.arguments().first().value<QDBusVariant>().variant()
        : QVariant();
    take(property, value);
    if (property.stale)
        read(property);
    settle();
}

void QuietMonitorPrivate::take(Property& property, const QVariant& value)
{
    // Only a boolean says something; any other value is as good as none: not quiet on its account.
    // The service has spoken all the same, so nothing more is waited for.
    property.value = value.userType() == QMetaType::Bool && value.toBool();
    property.known = true;
}

void QuietMonitorPrivate::notificationPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    Property* property = nullptr;
    if (interface == notificationService)
        property = &inhibited;
    else if (interface == dunstInterface)
        property = &paused;
    else
        return;
    // A value that comes with the signal is the latest: an answer still to come was sent after it.
    if (changed.contains(property->name)) {
        take(*property, changed.value(property->name));
        settle();
    } else if (invalidated.contains(property->name)) {
        read(*property);
    }
}

void QuietMonitorPrivate::watchBanners()
{
    // Only GNOME reads this setting; on another desktop a value left behind means nothing.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    if (!desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        return;
    bannersKnown = false;
    // The monitor first, then the current value: a change between the two readings is then seen
    // by one of them, where the other order could miss it for good.
    // The tool prints one line per change for as long as it runs.
    bannersWatch.setStandardErrorFile(QProcess::nullDevice());
    connect(&bannersWatch, &QProcess::readyReadStandardOutput, this, [this] { readBannerLines(); });
    connect(&bannersWatch, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            bannersAnswered(false);
    });
    bannersGet.setStandardErrorFile(QProcess::nullDevice());
    connect(&bannersGet, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
        [this](int code, QProcess::ExitStatus status) {
            bannersAnswered(status == QProcess::NormalExit && code == 0);
        });
    connect(&bannersGet, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            bannersAnswered(false);
    });
    // Each start forks this process, and the copy slows it until the child runs the tool: one at a
    // time, each in a turn of the event loop of its own, and the monitor's first.
    connect(&bannersWatch, &QProcess::started, this, [this] {
        bannersGet.start(gsettings, { QStringLiteral("get"), bannersSchema, bannersKey });
    });
    QTimer::singleShot(0, this, [this] {
        bannersWatch.start(gsettings, { QStringLiteral("monitor"), bannersSchema, bannersKey });
    });
}

void QuietMonitorPrivate::bannersAnswered(bool ok)
{
    // A line from the monitor is at least as new as this answer.
    if (bannersKnown)
        return;
    bannersKnown = true;
    if (ok) {
        bannersOff = bannersGet.readAllStandardOutput().trimmed() == "false";
    } else {
        // Without the tool or the schema there is no such setting.
        bannersWatch.kill();
    }
    settle();
}

void QuietMonitorPrivate::readBannerLines()
{
    bannerLines += bannersWatch.readAllStandardOutput();
    int end;
    while ((end = bannerLines.indexOf('\n')) >= 0) {
        // "show-banners: false"
        const QByteArray line = bannerLines.left(end).trimmed();
        bannerLines.remove(0, end + 1);
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon) == bannersKey.toLatin1()) {
            bannersOff = line.mid(colon + 1).trimmed() == "false";
            bannersKnown = true;
        }
    }
    settle();
}

void QuietMonitorPrivate::watchActiveWindow()
{
    connect(fullScreen, &platform::FullScreenSource::fullScreenChanged, this, [this] { settle(); });
}

QuietMonitor::QuietMonitor(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<QuietMonitorPrivate>(this))
{ }

QuietMonitor::~QuietMonitor() = default;

bool QuietMonitor::isQuiet() const
{
    return d->isQuiet();
}

} // namespace dcor::toasts::custom

#include "quietmonitor.moc"
