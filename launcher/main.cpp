#include "launcher/core/core.h"
#include "launcher/singleinstanceguard.h"
#include "launcher/system/mainapplication.h"
#include "qtctrl/animation/animationmanager.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Q.Z.K."));
    QCoreApplication::setApplicationName(QStringLiteral("VornethNotifier"));
    // Notification cards are top-level windows; closing the last one must not end the launcher.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon.ico")));

    const QString instanceKey = QStringLiteral("5D1C7A02-9B3E-4F68-A7C4-2E8B60F3D915");
    SingleInstanceGuard guard(instanceKey);
    if (!guard.tryClaim())
        return 0;

    int exitCode = 0;
    qtctrl::animation::createAnimationManager();
    {
        auto trayIcon = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/images/icon-grayed.png")));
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
    return exitCode;
}
