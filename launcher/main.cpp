#include "launcher/core/core.h"
#include "launcher/singleinstanceguard.h"
#include "launcher/trayicon.h"
#include "launcher/traymenu.h"
#include "platform/com.h"
#include "platform/sessionplatform.h"
#include "platform/windowplacement.h"
#include "qtctrl/animation/animationmanager.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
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
    // The launcher draws nothing with OpenGL: widgets that ask for surfaces OpenGL could draw on
    // too would have Qt load its EGL integration on Wayland (Mesa, about 50 MB) for a card's window.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    // On Wayland the cards need a layer shell to reach their corner, else the session's X server.
    platform::prepareWindowPlatform(argc, argv);
    const QByteArray noDisplay = platform::unusableDisplay(argc, argv);
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "VornethLauncher: %s\n", noDisplay.constData());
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
        // Made after the menu, but there before the event loop can deliver a click.
        std::unique_ptr<core::Core> controller;
        auto menu = std::make_unique<TrayMenu>();
        QAction* open = menu->addAction(QStringLiteral("Open Vorneth"));
        QAction* exit = menu->addAction(QStringLiteral("Exit"));
        // Through the controller, so that the main application opens once, however many ways ask.
        QObject::connect(open, &QAction::triggered, menu.get(), [&controller] {
            if (controller)
                controller->openMainApplication();
        });
        QObject::connect(exit, &QAction::triggered, menu.get(), [] { QCoreApplication::quit(); });

        auto trayIcon = std::make_unique<TrayIcon>(
            QIcon(builtInImage(QStringLiteral(":/images/icon-grayed.png"), "png")), menu.get());
        QObject::connect(trayIcon.get(), &TrayIcon::activated, menu.get(),
            [menu = menu.get()](QSystemTrayIcon::ActivationReason reason, const QPoint& at) {
                // A plain left click opens the same menu as a right click, at the mouse; so does a
                // tray that draws no menus of its own when it asks for ours.
                if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
                    return;
                menu->winId(); // makes the platform window, which the placement prepares
                if (!platform::windowplacement::prepareMenu(menu->windowHandle()))
                    return;
                // The X server of a Wayland session sees the pointer over X windows only, not over
                // the shell's panel: there the panel's word for where the click was counts.
                const bool panelKnowsBetter = !at.isNull()
                    && platform::preparedWindowPlatform() == platform::WindowPlatform::XWayland;
                menu->popupAtPointer(panelKnowsBetter ? at : QCursor::pos());
            });

        controller = std::make_unique<core::Core>();
        // Said once the log is open: where the cards will land, and why.
        if (const QByteArray note = platform::windowPlatformNote(); !note.isEmpty())
            qDebug().noquote() << note;
        exitCode = QApplication::exec();

        // The controller takes its notification widgets with it; all of them go before the driver.
        controller.reset();
        menu.reset();
        trayIcon.reset();
    }
    qtctrl::animation::destroyAnimationManager();
    platform::CoUninitialize();
    return exitCode;
}
