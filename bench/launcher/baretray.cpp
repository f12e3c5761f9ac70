// The yardstick for the launcher's start-up: a bare Qt program that puts an icon with a two-entry
// menu into the tray and quits from a zero-delay timer.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QPixmap pixmap(96, 96);
    pixmap.fill(Qt::gray);
    QSystemTrayIcon trayIcon { QIcon(pixmap) };
    trayIcon.setVisible(true);
    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    menu.addAction(QStringLiteral("Exit"));
    trayIcon.setContextMenu(&menu);
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    return QApplication::exec();
}
