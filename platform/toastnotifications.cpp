#include "platform/toastnotifications.h"

#include "platform/desktopentry.h"
#include "platform/processidentity.h"
#include "platform/xmldom_p.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QMetaMethod>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <thread>
#include <vector>

namespace platform {

const IID IID_IToastNotificationManagerStatics
    = { 0x50AC103F, 0xD235, 0x4598, { 0xBB, 0xEF, 0x98, 0xFE, 0x4D, 0x1A, 0x3A, 0xD4 } };
const IID IID_IToastNotificationFactory
    = { 0x04124B20, 0x82C6, 0x4229, { 0xB1, 0x09, 0xFD, 0x9E, 0xD4, 0x66, 0x2B, 0x53 } };
const IID IID_IToastNotification
    = { 0x997E2675, 0x059E, 0x4E60, { 0x8B, 0x06, 0x17, 0x60, 0x91, 0x7C, 0x8B, 0x80 } };
const IID IID_IToastNotifier
    = { 0x75927B93, 0x03F3, 0x41EC, { 0x91, 0xD3, 0x6E, 0x5B, 0xAC, 0x1B, 0x38, 0xE7 } };
const IID IID_IToastDismissedEventArgs
    = { 0x3F89D935, 0xD9CB, 0x4538, { 0xA0, 0xF0, 0xFF, 0xE7, 0x65, 0x99, 0x38, 0xF8 } };
const IID IID_IToastFailedEventArgs
    = { 0x35176862, 0xCFD4, 0x44F8, { 0xAD, 0x64, 0xF3, 0xD1, 0xCA, 0x3D, 0x6A, 0x2D } };
const IID IID_ToastActivatedHandler
    = { 0xAB54DE2D, 0x97D9, 0x5528, { 0xB6, 0xAD, 0x10, 0x5A, 0xFE, 0x15, 0x65, 0x30 } };
const IID IID_ToastDismissedHandler
    = { 0x61C2402F, 0x0ED0, 0x5A18, { 0xAB, 0x69, 0x59, 0xF4, 0xAA, 0x99, 0xA3, 0x68 } };
const IID IID_ToastFailedHandler
    = { 0x95E3E803, 0xC969, 0x5E3A, { 0x97, 0x53, 0xEA, 0x2A, 0xD2, 0x2A, 0x9A, 0x33 } };

namespace {

const QString serviceName()
{
    return QStringLiteral("org.freedesktop.Notifications");
}
const QString servicePath()
{
    return QStringLiteral("/org/freedesktop/Notifications");
}

// What an error answer or a lost service gives a toast's Failed event.
constexpr HRESULT E_SERVICE_GONE = static_cast<HRESULT>(0x80070426u); // the service is not running
// What a toast still on screen or awaiting its answer gets when its notifier goes: nothing follows it any
// more.
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
// What a toast whose Notify has not answered in time gets.
constexpr HRESULT E_NO_ANSWER = static_cast<HRESULT>(0x800705B4u); // the operation timed out

// How long Notify may take before its toast fails: the bus library's usual timeout for a call. The
// call itself waits on, so that a notification the service still shows later can be closed.
constexpr int notifyTimeoutMilliseconds = 25000;
// How long a notifier that goes lets its closes reach the service, on its own thread.
constexpr int closeWaitMilliseconds = 2000;
// The bus library's "no timeout" for a call.
constexpr int noCallTimeout = std::numeric_limits<int>::max();

std::atomic<void (*)(std::uint32_t)> notifyAnsweredObserver { nullptr };
std::atomic<int> liveToasts { 0 };

std::mutex displayNameMutex;
QString displayName;

// The name and icon the desktop shows for an application identity: those of the desktop entry
// installed under it, as the servers that read the desktop-entry hint show them too.
struct ApplicationLook {
    QString name;
    QString icon;
};

ApplicationLook applicationLook(const QString& identity)
{
    ApplicationLook look;
    const QString path
        = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, identity + QStringLiteral(".desktop"));
    QFile file(path);
    DesktopEntry entry;
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly) && entry.parse(file.readAll())) {
        look.name = entry.value(QStringLiteral("Name"));
        look.icon = entry.value(QStringLiteral("Icon"));
    }
    if (look.name.isEmpty()) {
        const std::lock_guard<std::mutex> lock(displayNameMutex);
        look.name = displayName;
    }
    if (look.name.isEmpty())
        look.name = identity;
    // Installed icons are named after the identity, as the entry's own file is.
    if (look.icon.isEmpty())
        look.icon = identity;
    return look;
}

class Dispatcher;

// What the reaper and a notifier's thread share: the dispatcher while its loop runs, and whether
// the thread has ended.
struct NotifierLife {
    std::mutex mutex;
    Dispatcher* dispatcher = nullptr; // null once its loop has ended
    std::atomic<bool> ended { false };
};

// Asks a dispatcher whose loop still runs to stop waiting for the service's late answers.
void stopWaitingForAnswers(NotifierLife& life);

// The notifiers' threads, which end by themselves once their closes went out and their late
// answers came: joined here, never by the thread that lets a notifier go, which must not wait for
// the service. Those ended are joined as others come; the rest when the application object goes
// (or, without one, at exit), while the bus library still runs, told first to wait for no answer.
class ThreadReaper {
public:
    static ThreadReaper& instance()
    {
        static ThreadReaper reaper;
        return reaper;
    }

    void retire(std::thread thread, std::shared_ptr<NotifierLife> life)
    {
        std::vector<std::thread> done;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (auto it = retired.begin(); it != retired.end();) {
                if (it->life->ended.load()) {
                    done.push_back(std::move(it->thread));
                    it = retired.erase(it);
                } else {
                    ++it;
                }
            }
            retired.push_back({ std::move(thread), std::move(life) });
        }
        for (std::thread& each : done)
            each.join();
        std::call_once(postRoutineAdded, [] { qAddPostRoutine(&ThreadReaper::joinAll); });
    }

    ~ThreadReaper() { join(); }

private:
    struct Retired {
        std::thread thread;
        std::shared_ptr<NotifierLife> life;
    };

    static void joinAll() { instance().join(); }

    void join()
    {
        std::vector<Retired> all;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            all.swap(retired);
        }
        for (Retired& each : all)
            stopWaitingForAnswers(*each.life);
        for (Retired& each : all)
            each.thread.join();
    }

    std::mutex mutex;
    std::vector<Retired> retired;
    std::once_flag postRoutineAdded;
};

template<typename Interface> class Object : public RefCounted<Interface> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IInspectable && riid != ownIid())
            return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }

protected:
    virtual const IID& ownIid() const = 0;
};

class DismissedEventArgs final : public Object<IToastDismissedEventArgs> {
public:
    explicit DismissedEventArgs(ToastDismissalReason reason)
        : reason(reason)
    { }
    HRESULT get_Reason(ToastDismissalReason* value) override
    {
        if (!value)
            return E_POINTER;
        *value = reason;
        return S_OK;
    }

private:
    const IID& ownIid() const override { return IID_IToastDismissedEventArgs; }
    const ToastDismissalReason reason;
};

class FailedEventArgs final : public Object<IToastFailedEventArgs> {
public:
    explicit FailedEventArgs(HRESULT code)
        : code(code)
    { }
    HRESULT get_ErrorCode(HRESULT* value) override
    {
        if (!value)
            return E_POINTER;
        *value = code;
        return S_OK;
    }

private:
    const IID& ownIid() const override { return IID_IToastFailedEventArgs; }
    const HRESULT code;
};

// What Notify sends, taken from the content on the caller's thread.
struct NotifyContent {
    QString summary;
    QString body;
    QString imagePath;
    bool silent = false;
    QString actionLabel = QStringLiteral("Open");
};

class ToastNotification final : public Object<IToastNotification> {
public:
    explicit ToastNotification(QDomDocument content)
        : content(std::move(content))
    {
        ++liveToasts;
    }
    ~ToastNotification() override { --liveToasts; }

    HRESULT add_Activated(ToastActivatedHandler* handler, EventRegistrationToken* token) override
    {
        return add(activated, handler, token);
    }
    HRESULT add_Dismissed(ToastDismissedHandler* handler, EventRegistrationToken* token) override
    {
        return add(dismissed, handler, token);
    }
    HRESULT add_Failed(ToastFailedHandler* handler, EventRegistrationToken* token) override
    {
        return add(failed, handler, token);
    }

    // Handlers are called outside the lock, so a handler may register another or drop the toast.
    void raiseActivated()
    {
        for (const auto& handler : copy(activated))
            handler->Invoke(this, nullptr);
    }
    void raiseDismissed(ToastDismissalReason reason)
    {
        ComPtr<IToastDismissedEventArgs> args;
        *args.put() = new DismissedEventArgs(reason);
        for (const auto& handler : copy(dismissed))
            handler->Invoke(this, args.get());
    }
    void raiseFailed(HRESULT code)
    {
        ComPtr<IToastFailedEventArgs> args;
        *args.put() = new FailedEventArgs(code);
        for (const auto& handler : copy(failed))
            handler->Invoke(this, args.get());
    }

    NotifyContent notifyContent() const
    {
        NotifyContent result;
        const QDomNodeList texts = content.elementsByTagName(QStringLiteral("text"));
        result.summary = texts.item(0).toElement().text();
        result.body = texts.item(1).toElement().text();
        result.imagePath = content.elementsByTagName(QStringLiteral("image"))
                               .item(0)
                               .toElement()
                               .attribute(QStringLiteral("src"));
        const QDomNodeList audio = content.elementsByTagName(QStringLiteral("audio"));
        for (int i = 0; i < audio.size(); ++i) {
            if (audio.item(i).toElement().attribute(QStringLiteral("silent")) == QLatin1String("true"))
                result.silent = true;
        }
        // The action that a click on the toast's body takes, as the service labels its default action.
        const QDomNodeList actions = content.elementsByTagName(QStringLiteral("action"));
        for (int i = 0; i < actions.size(); ++i) {
            const QDomElement action = actions.item(i).toElement();
            const QString label = action.attribute(QStringLiteral("content"));
            if (action.attribute(QStringLiteral("arguments")) == QLatin1String("default")
                && !label.isEmpty()) {
                result.actionLabel = label;
                break;
            }
        }
        return result;
    }

private:
    const IID& ownIid() const override { return IID_IToastNotification; }

    template<typename Handler>
    HRESULT add(std::vector<ComPtr<Handler>>& handlers, Handler* handler, EventRegistrationToken* token)
    {
        if (!handler || !token)
            return E_INVALIDARG;
        ComPtr<Handler> held;
        handler->AddRef();
        *held.put() = handler;
        const std::lock_guard<std::mutex> lock(mutex);
        handlers.push_back(std::move(held));
        token->value = ++lastToken;
        return S_OK;
    }

    template<typename Handler> std::vector<ComPtr<Handler>> copy(const std::vector<ComPtr<Handler>>& handlers)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return handlers;
    }

    // The caller's document itself, not a copy, as a toast refers to its content; read on the
    // caller's thread only.
    const QDomDocument content;
    std::mutex mutex;
    std::vector<ComPtr<ToastActivatedHandler>> activated;
    std::vector<ComPtr<ToastDismissedHandler>> dismissed;
    std::vector<ComPtr<ToastFailedHandler>> failed;
    std::int64_t lastToken = 0;
};

ToastNotification* toastFrom(IToastNotification* notification)
{
    return dynamic_cast<ToastNotification*>(notification);
}

// Lives on the notifier's own thread: every call to the service and every answer and signal from
// it is handled there, so the toasts' state needs no lock.
class Dispatcher : public QObject {
    Q_OBJECT
public:
    Dispatcher(const QDBusConnection& connection, const ApplicationLook& look)
        : connection(connection)
        , look(look)
    { }

    // From any thread: the command runs on the dispatcher's thread, in the order posted. The
    // commands pass through a lock of our own rather than inside the queued call, and the call is
    // queued under it, so that what they carry, and the dispatcher itself, are handed over under a
    // lock that race checkers can see.
    void post(std::function<void(Dispatcher*)> command)
    {
        static const QMetaMethod run
            = staticMetaObject.method(staticMetaObject.indexOfMethod("runCommands()"));
        const std::lock_guard<std::mutex> lock(commandsMutex);
        commands.push_back(std::move(command));
        // One call runs every command waiting: only the first of a batch needs one.
        if (commands.size() == 1)
            run.invoke(this, Qt::QueuedConnection);
    }

    // On the dispatcher's thread, once it runs.
    void start()
    {
        connection.connect(serviceName(), servicePath(), serviceName(), QStringLiteral("ActionInvoked"), this,
            SLOT(actionInvoked(uint, QString)));
        connection.connect(serviceName(), servicePath(), serviceName(), QStringLiteral("NotificationClosed"),
            this, SLOT(notificationClosed(uint, uint)));
        auto* watcher = new QDBusServiceWatcher(
            serviceName(), connection, QDBusServiceWatcher::WatchForOwnerChange, this);
        // A change that is not a registration took an owner away. Qt signals a registration right
        // after the change it belongs to, so each change is judged a turn of the event loop later.
        // The owners' names are not read: they are the bus library's, handed over from its thread.
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
            // Whoever owns the service now is asked afresh what it offers; answers of the one before
            // no longer count.
            ++owner;
            capabilitiesKnown = false;
            // What the previous owner still shows late is not ours to close.
            notifyOut.clear();
            if (shuttingDown)
                QMetaObject::invokeMethod(this, &Dispatcher::maybeEnd, Qt::QueuedConnection);
            ownerChanges.push_back(OwnerChange::OwnerGone);
            QMetaObject::invokeMethod(this, &Dispatcher::ownerChanged, Qt::QueuedConnection);
        });
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
            [this] { ownerChanges.back() = OwnerChange::Registered; });
    }

    // The deadline counts from when the toast was asked for, whatever it waits on first.
    void show(const ComPtr<ToastNotification>& toast, const NotifyContent& content,
        std::chrono::steady_clock::time_point asked)
    {
        Entry& entry = entries[toast.get()];
        entry.toast = toast;
        entry.content = content;
        const std::uint64_t serial = ++lastCall;
        entry.call = serial;
        entry.deadline = new QTimer(this);
        entry.deadline->setSingleShot(true);
        entry.deadline->setTimerType(Qt::PreciseTimer); // a coarse one may end it 5 % early
        connect(entry.deadline, &QTimer::timeout, this,
            [this, toast = toast.get(), serial] { noAnswer(toast, serial); });
        const auto waited
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        entry.deadline->start(std::max(0, notifyTimeoutMilliseconds - int(waited.count())));
        if (!capabilitiesKnown) {
            waiting.push_back(toast.get());
            askCapabilities();
            return;
        }
        notify(toast.get());
    }

    void hide(ToastNotification* toast)
    {
        const auto found = entries.find(toast);
        if (found == entries.end())
            return;
        Entry& entry = found->second;
        if (entry.id == 0) {
            // Not on screen yet: closed as soon as Notify answers.
            if (!entry.hideRequested)
                ++outstanding;
            entry.hideRequested = true;
            return;
        }
        close(entry.id);
    }

    // Lets the closes already asked for reach the service before the toasts end; meanwhile the
    // events of the toasts they close still come. The connection stays on after that for as long as
    // a Notify is still out, so that the notification it shows late is closed, not left on the
    // desktop with nothing behind it. Nobody waits for this but this thread.
    void shutdown()
    {
        shuttingDown = true;
        if (outstanding > 0) {
            QTimer::singleShot(closeWaitMilliseconds, this, &Dispatcher::endToasts);
            return;
        }
        endToasts();
    }

    // The process ends: the answers still out are no longer waited for.
    void stopWaitingForAnswers()
    {
        exiting = true;
        maybeEnd();
    }

Q_SIGNALS:
    void shutDown();

private:
    void endToasts()
    {
        if (std::exchange(toastsEnded, true))
            return;
        connection.disconnect(serviceName(), servicePath(), serviceName(), QStringLiteral("ActionInvoked"),
            this, SLOT(actionInvoked(uint, QString)));
        connection.disconnect(serviceName(), servicePath(), serviceName(),
            QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint)));
        // No event can reach the toasts still known from here on: they end, so that whoever waits
        // for them (a reply) is not left waiting for good.
        // A toast whose hide waits for its Notify: the answer, if it comes, is closed as a late one.
        std::vector<ComPtr<ToastNotification>> unfinished;
        for (auto& [key, entry] : entries) {
            Q_UNUSED(key)
            if (entry.hideRequested)
                --outstanding;
            dropDeadline(entry);
            unfinished.push_back(entry.toast);
        }
        entries.clear();
        byId.clear();
        waiting.clear();
        for (const auto& toast : unfinished)
            toast->raiseFailed(RPC_E_DISCONNECTED);
        maybeEnd();
    }

    // The thread ends once the toasts have, no close is out, and no Notify whose notification
    // would need one.
    void maybeEnd()
    {
        if (!toastsEnded || ended || outstanding > 0 || !(notifyOut.empty() || exiting))
            return;
        ended = true;
        Q_EMIT shutDown();
    }

private Q_SLOTS:
    void runCommands()
    {
        std::vector<std::function<void(Dispatcher*)>> pending;
        {
            const std::lock_guard<std::mutex> lock(commandsMutex);
            pending.swap(commands);
        }
        for (const auto& command : pending)
            command(this);
    }

    void actionInvoked(uint id, const QString& key)
    {
        Q_UNUSED(key)
        const auto found = byId.find(id);
        if (found == byId.end())
            return;
        // The toast stays: most servers close it after the action, with its own signal.
        const ComPtr<ToastNotification> toast = entries[found->second].toast;
        toast->raiseActivated();
    }

    void ownerChanged()
    {
        const OwnerChange change = ownerChanges.front();
        ownerChanges.pop_front();
        if (change == OwnerChange::OwnerGone)
            serviceLost();
    }

    void notificationClosed(uint id, uint reason)
    {
        const auto found = byId.find(id);
        if (found == byId.end())
            return;
        const ComPtr<ToastNotification> toast = entries[found->second].toast;
        entries.erase(found->second);
        byId.erase(found);
        toast->raiseDismissed(dismissalReason(reason));
    }

private:
    enum class OwnerChange { Registered, OwnerGone };

    struct Entry {
        ComPtr<ToastNotification> toast;
        NotifyContent content;
        std::uint32_t id = 0; // the server's, once Notify has answered
        bool hideRequested = false;
        std::uint64_t call = 0; // its request, to tell its answer and deadline from an earlier toast's
        QPointer<QTimer> deadline; // of the answer, from when the toast was asked for
    };

    static ToastDismissalReason dismissalReason(uint reason)
    {
        switch (reason) {
        case 1:
            return ToastDismissalReason_TimedOut;
        case 2:
            return ToastDismissalReason_UserCanceled;
        case 3:
            return ToastDismissalReason_ApplicationHidden;
        default:
            return static_cast<ToastDismissalReason>(3);
        }
    }

    QDBusMessage call(const QString& method)
    {
        return QDBusMessage::createMethodCall(serviceName(), servicePath(), serviceName(), method);
    }

    void askCapabilities()
    {
        if (askingCapabilities)
            return;
        askingCapabilities = true;
        auto* watcher = new QDBusPendingCallWatcher(
            connection.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, asked = owner] {
            watcher->deleteLater();
            askingCapabilities = false;
            if (asked != owner) {
                askCapabilities(); // the owner changed meanwhile: its successor is asked
                return;
            }
            const QDBusPendingReply<QStringList> reply = *watcher;
            // A service that cannot say is taken at its plainest for the toasts that waited: they
            // then fail on their own. The answer is not kept, so a service that comes before the
            // news of its coming reaches us is still asked.
            bodyMarkup = reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
            capabilitiesKnown = reply.isValid();
            const std::vector<ToastNotification*> queued = std::exchange(waiting, {});
            for (ToastNotification* toast : queued) {
                if (entries.count(toast))
                    notify(toast);
            }
        });
    }

    static QString escaped(const QString& text)
    {
        QString result = text;
        result.replace(QLatin1Char('&'), QLatin1String("&amp;"));
        result.replace(QLatin1Char('<'), QLatin1String("&lt;"));
        result.replace(QLatin1Char('>'), QLatin1String("&gt;"));
        return result;
    }

    void notify(ToastNotification* toast)
    {
        Entry& entry = entries[toast];
        QVariantMap hints;
        if (!entry.content.imagePath.isEmpty()) {
            hints.insert(QStringLiteral("image-path"), entry.content.imagePath);
        }
        if (entry.content.silent)
            hints.insert(QStringLiteral("suppress-sound"), true);
        const QString desktopEntry = currentProcessExplicitAppUserModelId();
        if (!desktopEntry.isEmpty())
            hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));

        QDBusMessage message = call(QStringLiteral("Notify"));
        message << look.name << 0u << look.icon << entry.content.summary
                << (bodyMarkup ? escaped(entry.content.body) : entry.content.body)
                << QStringList { QStringLiteral("default"), entry.content.actionLabel } << hints << -1;
        const std::uint64_t serial = entry.call;
        notifyOut.insert(serial);
        auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, noCallTimeout), this);
        connect(
            watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, toast, serial, asked = owner] {
                watcher->deleteLater();
                notifyOut.erase(serial);
                answered(toast, serial, asked, QDBusPendingReply<uint>(*watcher));
                maybeEnd();
            });
    }

    // The entry of this toast's Notify call, if the toast still waits for it.
    std::map<ToastNotification*, Entry>::iterator pending(ToastNotification* toast, std::uint64_t serial)
    {
        const auto found = entries.find(toast);
        return found != entries.end() && found->second.call == serial && found->second.id == 0
            ? found
            : entries.end();
    }

    static void dropDeadline(Entry& entry)
    {
        if (entry.deadline)
            entry.deadline->deleteLater();
    }

    void noAnswer(ToastNotification* toast, std::uint64_t serial)
    {
        const auto found = pending(toast, serial);
        if (found == entries.end())
            return;
        dropDeadline(found->second);
        const ComPtr<ToastNotification> held = found->second.toast;
        if (found->second.hideRequested)
            settle();
        entries.erase(found);
        waiting.erase(std::remove(waiting.begin(), waiting.end(), toast), waiting.end());
        held->raiseFailed(E_NO_ANSWER);
    }

    void answered(ToastNotification* toast, std::uint64_t serial, std::uint64_t asked,
        const QDBusPendingReply<uint>& reply)
    {
        const auto found = pending(toast, serial);
        if (found == entries.end()) {
            // Its toast failed for want of an answer, and its caller shows it otherwise now: the
            // notification the same service shows after all is closed at once, never left on
            // screen with nothing behind it. One of a service gone is not ours to close.
            if (asked == owner && reply.isValid() && reply.value() != 0)
                close(reply.value());
            return;
        }
        Entry& entry = found->second;
        dropDeadline(entry);
        const bool hideRequested = std::exchange(entry.hideRequested, false);
        if (reply.isError() || reply.value() == 0) {
            const ComPtr<ToastNotification> held = entry.toast;
            entries.erase(found);
            if (hideRequested)
                settle();
            held->raiseFailed(E_SERVICE_GONE);
            return;
        }
        entry.id = reply.value();
        byId[entry.id] = toast;
        if (auto* observer = notifyAnsweredObserver.load())
            observer(entry.id);
        if (hideRequested) {
            close(entry.id);
            settle();
        }
    }

    void close(std::uint32_t id)
    {
        QDBusMessage message = call(QStringLiteral("CloseNotification"));
        message << id;
        ++outstanding;
        auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, 2000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            watcher->deleteLater();
            settle();
        });
    }

    // Queued: a caller may still be walking the entries that ending the toasts clears.
    void settle()
    {
        if (--outstanding == 0 && shuttingDown)
            QMetaObject::invokeMethod(this, &Dispatcher::drained, Qt::QueuedConnection);
    }

    void drained()
    {
        if (outstanding > 0)
            return;
        endToasts(); // does nothing when they have ended already
        maybeEnd();
    }

    // The service's owner went away (crashed, stopped or replaced): what it held will never
    // answer, so every toast waiting for it fails.
    void serviceLost()
    {
        std::vector<ComPtr<ToastNotification>> lost;
        for (auto& [key, entry] : entries) {
            Q_UNUSED(key)
            if (entry.hideRequested)
                settle();
            dropDeadline(entry);
            lost.push_back(entry.toast);
        }
        entries.clear();
        byId.clear();
        waiting.clear();
        for (const auto& toast : lost)
            toast->raiseFailed(E_SERVICE_GONE);
    }

    std::mutex commandsMutex;
    std::vector<std::function<void(Dispatcher*)>> commands;
    QDBusConnection connection;
    const ApplicationLook look;
    std::map<ToastNotification*, Entry> entries; // pending or on screen
    std::map<std::uint32_t, ToastNotification*> byId;
    std::vector<ToastNotification*> waiting; // for the capabilities
    std::deque<OwnerChange> ownerChanges; // signalled, not yet acted on
    bool capabilitiesKnown = false;
    bool askingCapabilities = false;
    bool bodyMarkup = false;
    int outstanding = 0; // closes asked for and not yet answered
    std::uint64_t owner = 0; // changes of the service's owner seen so far
    std::uint64_t lastCall = 0;
    std::set<std::uint64_t> notifyOut; // Notify calls to the current owner not answered yet
    bool shuttingDown = false;
    bool toastsEnded = false;
    bool exiting = false;
    bool ended = false;
};

void stopWaitingForAnswers(NotifierLife& life)
{
    const std::lock_guard<std::mutex> lock(life.mutex);
    if (life.dispatcher)
        life.dispatcher->post([](Dispatcher* d) { d->stopWaitingForAnswers(); });
}

class ToastNotifier final : public Object<IToastNotifier> {
public:
    ToastNotifier(const QDBusConnection& connection, const ApplicationLook& look)
    {
        std::promise<Dispatcher*> started;
        std::future<Dispatcher*> dispatcherMade = started.get_future();
        thread = std::thread(runEvents, connection, look, std::move(started), life);
        dispatcher = dispatcherMade.get();
    }

    HRESULT Show(IToastNotification* notification) override
    {
        ToastNotification* toast = toastFrom(notification);
        if (!toast)
            return E_INVALIDARG;
        ComPtr<ToastNotification> held;
        toast->AddRef();
        *held.put() = toast;
        dispatcher->post([held, content = toast->notifyContent(), asked = std::chrono::steady_clock::now()](
                             Dispatcher* d) { d->show(held, content, asked); });
        return S_OK;
    }

    HRESULT Hide(IToastNotification* notification) override
    {
        ToastNotification* toast = toastFrom(notification);
        if (!toast)
            return E_INVALIDARG;
        // The pointer is only a key there: the dispatcher holds its own reference while it knows it.
        dispatcher->post([toast](Dispatcher* d) { d->hide(toast); });
        return S_OK;
    }

protected:
    ~ToastNotifier() override
    {
        // The dispatcher ends its thread, and its connection, once the closes asked for have gone
        // out and the Notify calls still out have answered; nobody waits for that here.
        dispatcher->post([](Dispatcher* d) { d->shutdown(); });
        ThreadReaper::instance().retire(std::move(thread), life);
    }

private:
    const IID& ownIid() const override { return IID_IToastNotifier; }

    // The notifier's own thread, where the dispatcher lives and every event is raised. A thread of
    // the standard library rather than a QThread: its end is a join that race checkers see, and
    // Qt's data of the thread goes with the thread itself.
    static void runEvents(QDBusConnection connection, ApplicationLook look, std::promise<Dispatcher*> started,
        std::shared_ptr<NotifierLife> life)
    {
        ::pthread_setname_np(::pthread_self(), "toast events");
        {
            QEventLoop loop;
            Dispatcher dispatcher(connection, look);
            QObject::connect(&dispatcher, &Dispatcher::shutDown, &loop, &QEventLoop::quit);
            {
                const std::lock_guard<std::mutex> lock(life->mutex);
                life->dispatcher = &dispatcher;
            }
            started.set_value(&dispatcher);
            // Before any command posted meanwhile: those run from the loop.
            dispatcher.start();
            loop.exec();
            const std::lock_guard<std::mutex> lock(life->mutex);
            life->dispatcher = nullptr;
        }
        const QString name = connection.name();
        connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
        life->ended.store(true);
    }

    std::thread thread;
    const std::shared_ptr<NotifierLife> life = std::make_shared<NotifierLife>();
    Dispatcher* dispatcher = nullptr;
};

// A fresh copy of the template each time: parsed once, as parsing costs a toast more than copying.
QDomDocument imageAndText02()
{
    static std::mutex mutex;
    static const QDomDocument parsed = [] {
        QDomDocument document;
        document.setContent(
            QStringLiteral("<toast><visual><binding template=\"ToastImageAndText02\">"
                           "<image id=\"1\" src=\"\"/><text id=\"1\"></text><text id=\"2\"></text>"
                           "</binding></visual></toast>"));
        return document;
    }();
    const std::lock_guard<std::mutex> lock(mutex);
    return parsed.cloneNode(true).toDocument();
}

class ToastNotificationManagerStatics final : public Object<IToastNotificationManagerStatics> {
public:
    HRESULT CreateToastNotifierWithId(HSTRING applicationId, IToastNotifier** notifier) override
    {
        if (!notifier)
            return E_POINTER;
        *notifier = nullptr;
        const QString appName = toQString(applicationId);
        if (appName.isEmpty())
            return E_INVALIDARG;
        // A connection of its own: the service answers and signals the connection that notified.
        static std::atomic<int> serial { 0 };
        const QString name = QStringLiteral("platform-toast-notifier-%1").arg(++serial);
        const QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        if (!connection.isConnected()) {
            QDBusConnection::disconnectFromBus(name);
            return CO_E_SERVER_EXEC_FAILURE;
        }
        *notifier = new (std::nothrow) ToastNotifier(connection, applicationLook(appName));
        return *notifier ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT GetTemplateContent(ToastTemplateType type, IXmlDocument** content) override
    {
        if (!content)
            return E_POINTER;
        *content = nullptr;
        if (type != ToastTemplateType_ToastImageAndText02)
            return E_INVALIDARG;
        ComPtr<IXmlDocument> document = createXmlDocument(imageAndText02());
        if (!document)
            return E_OUTOFMEMORY;
        document->AddRef();
        *content = document.get();
        return S_OK;
    }

private:
    const IID& ownIid() const override { return IID_IToastNotificationManagerStatics; }
};

class ToastNotificationFactory final : public Object<IToastNotificationFactory> {
public:
    HRESULT CreateToastNotification(IXmlDocument* content, IToastNotification** notification) override
    {
        if (!notification)
            return E_POINTER;
        *notification = nullptr;
        const QDomDocument document = domDocumentOf(content);
        if (document.isNull())
            return E_INVALIDARG;
        *notification = new (std::nothrow) ToastNotification(document);
        return *notification ? S_OK : E_OUTOFMEMORY;
    }

private:
    const IID& ownIid() const override { return IID_IToastNotificationFactory; }
};

} // namespace

HRESULT RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory)
{
    if (!factory)
        return E_POINTER;
    *factory = nullptr;
    const QString name = toQString(activatableClassId);
    ComPtr<IInspectable> instance;
    if (name == QLatin1String("Windows.UI.Notifications.ToastNotificationManager"))
        *instance.put() = new (std::nothrow) ToastNotificationManagerStatics;
    else if (name == QLatin1String("Windows.UI.Notifications.ToastNotification"))
        *instance.put() = new (std::nothrow) ToastNotificationFactory;
    else
        return REGDB_E_CLASSNOTREG;
    if (!instance)
        return E_OUTOFMEMORY;
    if (!QDBusConnection::sessionBus().isConnected())
        return CO_E_SERVER_EXEC_FAILURE;
    return instance->QueryInterface(iid, factory);
}

void setApplicationDisplayName(const QString& name)
{
    const std::lock_guard<std::mutex> lock(displayNameMutex);
    displayName = name;
}

int liveToastCountForTesting()
{
    return liveToasts.load();
}

void setNotifyAnsweredObserverForTesting(void (*observer)(std::uint32_t id))
{
    notifyAnsweredObserver.store(observer);
}

} // namespace platform

#include "toastnotifications.moc"
