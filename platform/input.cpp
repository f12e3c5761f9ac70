#include "platform/input.h"

#include "platform/waylandidle.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QThread>
#include <QtGlobal>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <chrono>
#include <mutex>

namespace platform {

namespace {

std::mutex seamMutex;
std::function<DWORD()> tickSource;
std::function<std::optional<DWORD>()> idleSource;

// A service that has not answered by then counts as absent, and the next one is asked.
constexpr int dbusTimeoutMs = 250;
// An answer older than this no longer tells the idle time: its asker has stopped polling.
constexpr std::int64_t dbusAnswerLifeMs = 3000;
// A call still unanswered after this long (its thread runs no event loop) is given up.
constexpr std::int64_t dbusCallLifeMs = 2000;

std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

DWORD clampMs(std::int64_t ms)
{
    return static_cast<DWORD>(qBound<std::int64_t>(0, ms, 0xFFFFFFFF));
}

bool waylandSession()
{
    return qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

// Our own connection to the X server, opened on first use and kept: the toolkit's connection is
// not ours to share, and there may be no toolkit at all.
class XIdleSource {
public:
    ~XIdleSource()
    {
        if (info)
            XFree(info);
        if (display)
            XCloseDisplay(display);
    }

    std::optional<DWORD> idleMs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!tried) {
            tried = true;
            open();
        }
        if (!display || !XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
            return std::nullopt;
        return static_cast<DWORD>(info->idle);
    }

private:
    void open()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int eventBase = 0;
        int errorBase = 0;
        if (XScreenSaverQueryExtension(display, &eventBase, &errorBase))
            info = XScreenSaverAllocInfo();
        if (!info) {
            XCloseDisplay(display);
            display = nullptr;
        }
    }

    std::mutex mutex;
    bool tried = false;
    Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;
};

// GNOME's idle monitor, else the freedesktop screen saver, asked without ever waiting: each question
// sends a call and reads the latest answer, aged by the time since it came (short of the truth by
// the call's round trip at most). An answer is about one polling period old when read (a second
// for the idle monitor), so an input within that period shows one poll later. Answers arrive on
// the asking thread's event loop.
class DBusIdleSource {
public:
    std::optional<DWORD> idleMs()
    {
        const std::int64_t now = steadyMs();
        std::optional<DWORD> result;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (answered && now - answeredAt <= dbusAnswerLifeMs)
                result = clampMs(std::int64_t(answer) + (now - answeredAt));
        }
        ask(now);
        return result;
    }

private:
    struct Service {
        const char* name;
        const char* path;
        const char* method;
    };
    static constexpr Service services[] = {
        { "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "GetIdletime" },
        { "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "GetSessionIdleTime" },
    };
    static constexpr int serviceCount = int(sizeof services / sizeof services[0]);

    void ask(std::int64_t now)
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return; // the bus connection needs an application object
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return;
        std::unique_lock<std::mutex> lock(mutex);
        if (pending && now - askedAt < dbusCallLifeMs)
            return;
        const int index = current;
        const quint64 call = ++calls;
        pending = true;
        askedAt = now;
        lock.unlock();

        const Service& service = services[index];
        const QString name = QString::fromLatin1(service.name);
        QDBusPendingCall reply
            = bus.asyncCall(QDBusMessage::createMethodCall(name, QString::fromLatin1(service.path), name,
                                QString::fromLatin1(service.method)),
                dbusTimeoutMs);
        // Owned by the application where possible, so that a call left at exit goes with it.
        auto* watcher
            = new QDBusPendingCallWatcher(reply, QThread::currentThread() == app->thread() ? app : nullptr);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
            [this, index, call](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                onAnswer(index, call, finished->reply());
            });
    }

    void onAnswer(int index, quint64 call, const QDBusMessage& reply)
    {
        bool ok = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
        const qulonglong ms = ok ? reply.arguments().constFirst().toULongLong(&ok) : 0;
        std::lock_guard<std::mutex> lock(mutex);
        if (call == calls)
            pending = false;
        if (ok) {
            answered = true;
            answer = static_cast<DWORD>(qMin<qulonglong>(ms, 0xFFFFFFFFu));
            answeredAt = steadyMs();
            answeredBy = index;
            return;
        }
        // Absent, broken or too slow: the next service gets the next question.
        if (answeredBy == index)
            answered = false;
        if (current == index)
            current = (index + 1) % serviceCount;
    }

    std::mutex mutex;
    int current = 0;
    quint64 calls = 0;
    bool pending = false;
    std::int64_t askedAt = 0;
    bool answered = false;
    DWORD answer = 0;
    std::int64_t answeredAt = 0;
    int answeredBy = -1;
};

std::optional<DWORD> systemIdleMs()
{
    static DBusIdleSource services;
    static const bool wayland = waylandSession();
    if (wayland) {
        // Never the X server here: it sees only the input of X clients, so a user typing in a
        // Wayland window would look idle.
        static WaylandIdleSource compositor;
        if (compositor.state() != WaylandIdleSource::State::Unavailable)
            return compositor.idleMs(); // nothing while it connects
        return services.idleMs();
    }
    static XIdleSource x;
    if (const auto ms = x.idleMs())
        return ms;
    return services.idleMs();
}

DWORD systemTick()
{
    return static_cast<DWORD>(steadyMs());
}

} // namespace

DWORD GetTickCount()
{
    std::function<DWORD()> source;
    {
        std::lock_guard<std::mutex> lock(seamMutex);
        source = tickSource;
    }
    return source ? source() : systemTick();
}

BOOL GetLastInputInfo(LASTINPUTINFO* info)
{
    if (!info || info->cbSize != sizeof(LASTINPUTINFO))
        return FALSE;
    std::function<std::optional<DWORD>()> source;
    {
        std::lock_guard<std::mutex> lock(seamMutex);
        source = idleSource;
    }
    const std::optional<DWORD> idle = source ? source() : systemIdleMs();
    // Without any idle source the user counts as present: reminders are skipped only when known idle.
    info->dwTime = GetTickCount() - idle.value_or(0);
    return TRUE;
}

void setTickCountSourceForTesting(std::function<DWORD()> source)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    tickSource = std::move(source);
}

void setIdleTimeSourceForTesting(std::function<std::optional<DWORD>()> source)
{
    std::lock_guard<std::mutex> lock(seamMutex);
    idleSource = std::move(source);
}

} // namespace platform
