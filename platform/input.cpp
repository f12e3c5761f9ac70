#include "platform/input.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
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

// Answers within this time or not at all: the caller polls on the GUI thread.
constexpr int dbusTimeoutMs = 250;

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
        // Under a Wayland session the X server sees only the input of X clients.
        if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
            || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
            return;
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

std::optional<DWORD> dbusIdleMs(
    const QString& service, const QString& path, const QString& interface, const QString& method)
{
    if (!QCoreApplication::instance())
        return std::nullopt; // the bus connection needs an application object
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(service, path, interface, method), QDBus::Block, dbusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    const qulonglong ms = reply.arguments().constFirst().toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<DWORD>(qMin<qulonglong>(ms, 0xFFFFFFFFu));
}

std::optional<DWORD> systemIdleMs()
{
    static XIdleSource x;
    if (const auto ms = x.idleMs())
        return ms;
    if (const auto ms = dbusIdleMs(QStringLiteral("org.gnome.Mutter.IdleMonitor"),
            QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime")))
        return ms;
    return dbusIdleMs(QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("GetSessionIdleTime"));
}

DWORD systemTick()
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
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
