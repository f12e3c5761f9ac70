#include "launcher/core/core.h"
#include "launcher/singleinstanceguard.h"
#include "launcher/system/mainapplication.h"
#include "platform/com.h"
#include "qtctrl/animation/animationmanager.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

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

} // namespace

int main(int argc, char** argv)
{
    // The launcher draws nothing with OpenGL, yet Qt's X11 backend would load its GLX integration for
    // the first card's window: about 100 ms and 56 MB. A user's explicit choice still wins.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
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
    qtctrl::animation::createAnimationManager();
    {
        auto trayIcon = std::make_unique<QSystemTrayIcon>(
            QIcon(builtInImage(QStringLiteral(":/images/icon-grayed.png"), "png")));
        trayIcon->setVisible(true);

        auto menu = std::make_unique<QMenu>();
        QAction* open = menu->addAction(QStringLiteral("Open Vorneth"));
        QAction* exit = menu->addAction(QStringLiteral("Exit"));
        QObject::connect(open, &QAction::triggered, menu.get(), [] { launchMainApplication(); });
        QObject::connect(exit, &QAction::triggered, menu.get(), [] { QCoreApplication::quit(); });
        QObject::connect(trayIcon.get(), &QSystemTrayIcon::activated, menu.get(),
            [tray = trayIcon.get()](QSystemTrayIcon::ActivationReason reason) {
                // A plain left click opens the same menu as a right click, at the mouse.
                if (reason == QSystemTrayIcon::Trigger)
                    tray->contextMenu()->popup(QCursor::pos());
            });
        trayIcon->setContextMenu(menu.get());

        auto controller = std::make_unique<core::Core>();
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
