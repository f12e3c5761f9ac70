#include "launcher/core/core.h"
#include "launcher/singleinstanceguard.h"
#include "platform/com.h"
#include "platform/display.h"
#include "platform/sessionplatform.h"
#include "platform/wayland.h"
#include "platform/windowplacement.h"
#include "qtctrl/animation/animationmanager.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMenu>
#include <QPluginLoader>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reading an image by name, or by format with detection on, loads every image plugin to ask whether
// it would rather read the file: a few milliseconds and half a megabyte of libraries at start.
QPixmap builtInImage(const QString& fileName, const char* format)
{
    QImageReader reader(fileName, format);
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

// The window icon from the application's icon file, without its 256- to 768-pixel images: those
// serve the shell, and a window icon holding them costs a decoding of every one at start and about
// 4 MB sent to the X server with each window the launcher opens (X carries every size of a window's
// icon). The launcher's windows are the tray menu and notification cards, which no taskbar shows.
QIcon windowIcon()
{
    constexpr int largestSize = 96;
    QIcon icon;
    QImageReader reader(QStringLiteral(":/images/icon.ico"), "ico");
    reader.setAutoDetectImageFormat(false);
    for (int index = 0; index < reader.imageCount(); ++index) {
        if (!reader.jumpToImage(index))
            break;
        const QSize size = reader.size();
        QImage image;
        if (!size.isEmpty() && size.width() <= largestSize && reader.read(&image))
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Descriptors 0 to 2 are someone's standard streams: a closed one would be handed to the next file
// opened (the X connection), and log lines written to "standard error" would land in it.
void openStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// The value of a Qt option given on the command line as -name or --name, if any.
std::optional<QByteArray> qtOption(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        QByteArray argument(argv[i]);
        if (argument.startsWith("--"))
            argument.remove(0, 1);
        if (argument == QByteArray("-") + name)
            return QByteArray(argv[i + 1]);
    }
    return std::nullopt;
}

// Whether one of Qt's platform plugins answers to this name, in the folders Qt looks in. Only the
// plugins' metadata is read; none is loaded.
bool hasPlatformPlugin(const QByteArray& name)
{
    QStringList folders;
    const QString pluginPath = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!pluginPath.isEmpty())
        folders << pluginPath;
    const QStringList libraryPaths
        = qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)
        << QLibraryInfo::location(QLibraryInfo::PluginsPath);
    for (const QString& path : libraryPaths)
        folders << path + QStringLiteral("/platforms");
    const QString key = QString::fromLatin1(name);
    for (const QString& folder : qAsConst(folders)) {
        const QFileInfoList files = QDir(folder).entryInfoList({ QStringLiteral("*.so") }, QDir::Files);
        for (const QFileInfo& file : files) {
            const QJsonObject metaData = QPluginLoader(file.filePath()).metaData();
            if (!metaData.value(QStringLiteral("IID"))
                     .toString()
                     .startsWith(QLatin1String("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")))
                continue;
            const QJsonArray keys = metaData.value(QStringLiteral("MetaData"))
                                        .toObject()
                                        .value(QStringLiteral("Keys"))
                                        .toArray();
            for (const QJsonValue& pluginKey : keys) {
                if (pluginKey.toString().compare(key, Qt::CaseInsensitive) == 0)
                    return true;
            }
        }
    }
    return false;
}

// Qt ends the process with abort() when no platform it tries can connect. The platforms it would
// try are tried here first, in its order, with the display each would use: a Wayland platform (only
// where its plugin is installed) through the compositor's socket, X11 through the X display. When
// none of them can connect, the text that says why the first one cannot is returned. Platforms that
// need no display, and a missing plugin, are left to Qt.
QByteArray unusableDisplay(int argc, char** argv)
{
    QByteArray platforms = qtOption(argc, argv, "platform").value_or(qgetenv("QT_QPA_PLATFORM"));
    if (platforms.isEmpty()) {
        // Qt's own choice: X11, but Wayland first in a Wayland session (any desktop's, on this Qt).
        platforms = qgetenv("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
    }
    QByteArray reason;
    for (const QByteArray& entry : platforms.split(';')) {
        const QByteArray name = entry.split(':').first().toLower();
        QByteArray why;
        if (name.startsWith("wayland")) {
            if (!hasPlatformPlugin(name))
                continue; // Qt goes on to the next one
            const QByteArray display = qgetenv("WAYLAND_DISPLAY");
            if (platform::canConnectWaylandDisplay(QByteArray()))
                return {};
            why = platform::waylandSocketPath(QByteArray()).isEmpty()
                ? QByteArray("VornethLauncher: no Wayland display to connect to (XDG_RUNTIME_DIR is not set)")
                : "VornethLauncher: cannot connect to the Wayland display \""
                    + (display.isEmpty() ? QByteArray("wayland-0") : display) + '"';
        } else if (name == "xcb") {
            const QByteArray display = qtOption(argc, argv, "display").value_or(qgetenv("DISPLAY"));
            if (display.isEmpty())
                why = "VornethLauncher: no X display to open (DISPLAY is not set)";
            else if (!platform::canOpenXDisplay(display))
                why = "VornethLauncher: cannot open the X display \"" + display + '"';
            else
                return {};
        } else {
            return {}; // a platform that needs no display, or one of which nothing is known here
        }
        if (reason.isEmpty())
            reason = why;
    }
    return reason;
}

// The session ends its programs with SIGTERM at logout (SIGHUP when its terminal or session leader
// goes, SIGINT from a terminal): the launcher then ends as through "Exit", its teardown included.
// The handler only writes a byte to a socket; the event loop reads it and quits.
class QuitOnSignals {
public:
    QuitOnSignals()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            return;
        writeEnd = fds[1];
        notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
            char bytes[16];
            while (::read(fds[0], bytes, sizeof bytes) > 0) { }
            QCoreApplication::quit();
        });
        struct sigaction action = {};
        action.sa_handler = &QuitOnSignals::onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : endingSignals)
            ::sigaction(signal, &action, nullptr);
    }
    ~QuitOnSignals()
    {
        if (writeEnd < 0)
            return;
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        for (const int signal : endingSignals)
            ::sigaction(signal, &byDefault, nullptr);
        notifier.reset();
        writeEnd = -1;
        ::close(fds[0]);
        ::close(fds[1]);
    }

private:
    Q_DISABLE_COPY(QuitOnSignals)

    // Async-signal-safe: one write, errno kept.
    static void onSignal(int)
    {
        const int savedErrno = errno;
        const char byte = 1;
        if (writeEnd >= 0) [[maybe_unused]]
            const ssize_t written = ::write(writeEnd, &byte, 1);
        errno = savedErrno;
    }

    static constexpr int endingSignals[] = { SIGTERM, SIGHUP, SIGINT };
    static inline volatile sig_atomic_t writeEnd = -1;
    int fds[2] = { -1, -1 };
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace

int main(int argc, char** argv)
{
    // First of all, before anything opens a file.
    openStandardDescriptors();
    // The launcher draws nothing with OpenGL, yet Qt's X11 backend would load its GLX integration for
    // the first card's window: about 100 ms and 56 MB. A user's explicit choice still wins.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // On Wayland the cards need a layer shell to reach their corner, else the session's X server.
    platform::prepareWindowPlatform(argc, argv);
    const QByteArray noDisplay = unusableDisplay(argc, argv);
    if (!noDisplay.isEmpty()) {
        std::fputs(noDisplay.constData(), stderr);
        std::fputc('\n', stderr);
        return EXIT_FAILURE;
    }
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Q.Z.K."));
    QCoreApplication::setApplicationName(QStringLiteral("VornethNotifier"));
    // Notification cards are top-level windows; closing the last one must not end the launcher.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setWindowIcon(windowIcon());
    // On the platform the toolkit initialises COM on the GUI thread; the shortcut's identity needs it.
    platform::CoInitialize(nullptr);

    const QString instanceKey = QStringLiteral("5D1C7A02-9B3E-4F68-A7C4-2E8B60F3D915");
    SingleInstanceGuard guard(instanceKey);
    if (!guard.tryClaim())
        return 0;

    int exitCode = 0;
    const QuitOnSignals quitOnSignals;
    qtctrl::animation::createAnimationManager();
    {
        auto trayIcon = std::make_unique<QSystemTrayIcon>(
            QIcon(builtInImage(QStringLiteral(":/images/icon-grayed.png"), "png")));
        trayIcon->setVisible(true);

        // Made after the menu, but there before the event loop can deliver a click.
        std::unique_ptr<core::Core> controller;
        auto menu = std::make_unique<QMenu>();
        QAction* open = menu->addAction(QStringLiteral("Open Vorneth"));
        QAction* exit = menu->addAction(QStringLiteral("Exit"));
        // Through the controller, so that the main application opens once, however many ways ask.
        QObject::connect(open, &QAction::triggered, menu.get(), [&controller] {
            if (controller)
                controller->openMainApplication();
        });
        QObject::connect(exit, &QAction::triggered, menu.get(), [] { QCoreApplication::quit(); });
        QObject::connect(trayIcon.get(), &QSystemTrayIcon::activated, menu.get(),
            [tray = trayIcon.get()](QSystemTrayIcon::ActivationReason reason) {
                // A plain left click opens the same menu as a right click, at the mouse. On a layer
                // shell a tray that draws no menu of its own asks for ours (on X the toolkit shows
                // it for a right click itself, and the desktops' trays draw the exported one).
                const bool asked = reason == QSystemTrayIcon::Trigger
                    || (reason == QSystemTrayIcon::Context && platform::windowplacement::usesLayerShell());
                QMenu* menu = tray->contextMenu();
                if (!asked)
                    return;
                menu->winId(); // makes the platform window, which the placement prepares
                if (platform::windowplacement::prepareMenu(menu->windowHandle()))
                    menu->popup(QCursor::pos());
            });
        trayIcon->setContextMenu(menu.get());

        controller = std::make_unique<core::Core>();
        exitCode = QApplication::exec();

        // The controller takes its notification widgets with it; all of them go before the driver.
        controller.reset();
        // On a status-notifier desktop each entry is mirrored into an exported menu item that only
        // removing the entry frees; destroying the menu with its entries would leave those behind.
        menu->clear();
        menu.reset();
        trayIcon.reset();
    }
    qtctrl::animation::destroyAnimationManager();
    platform::CoUninitialize();
    return exitCode;
}
