// Shows cards in the corner through the notification centre, as the launcher does, on whatever
// session it runs in. Its input drives it, a line at a time: "show" adds a card, "hide N" hides
// the N-th card shown (from 1), "tooltip" asks the newest card for its tooltip, "visible N" whether
// the N-th card is on screen, "area" the available area that the cards are placed in, "menu" pops a
// menu up as the launcher's tray does and says whether it shows, and its size, "unmenu" closes it,
// "window" shows an ordinary window of one colour (#c03030), as any other program's. It says
// "platform NAME CHOICE" once the application runs.

#include "dcor/toasts/custom/notificationcenter.h"
#include "platform/sessionplatform.h"
#include "platform/windowplacement.h"
#include "tests/dcor/toasts/custom/cardtestkit.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QSocketNotifier>
#include <QToolTip>

#include <cstdio>
#include <memory>
#include <unistd.h>

int main(int argc, char** argv)
{
    const platform::WindowPlatform choice = platform::prepareWindowPlatform(argc, argv);
    QApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    dcor::toasts::custom::ContainerSettings settings;
    // On screen until hidden: the test looks at them as long as it needs.
    settings.displayDuration = 24 * 3600 * 1000;
    dcor::toasts::custom::NotificationCenter centre(settings);
    int shown = 0;
    std::vector<QPointer<QWidget>> cards;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QWidget> window;

    // A line at a time from the descriptor itself: lines that came together and waited in a buffer
    // would wake the notifier no more.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) {
            // Ends as the launcher does: every card closed and gone before the application.
            centre.clear();
            QCoreApplication::quit();
            return;
        }
        const QByteArray command = QByteArray(line).trimmed();
        if (command == "show") {
            ++shown;
            auto* card = new cardtest::Card(QColor(QStringLiteral("#5ebaf9")));
            card->setToolTip(QStringLiteral("Close"));
            cards.push_back(card);
            centre.show(shown, card);
        } else if (command == "tooltip") {
            // No pointer on a headless session: the help event a hover would bring, at the
            // newest card's middle. Says whether a tooltip came up.
            QWidget* card = cards.back();
            const QPoint middle = card->rect().center();
            QHelpEvent help(QEvent::ToolTip, middle, card->mapToGlobal(middle));
            QCoreApplication::sendEvent(card, &help);
            std::printf("tooltip %d\n", int(QToolTip::isVisible()));
            std::fflush(stdout);
        } else if (command == "menu") {
            if (!menu) {
                menu = std::make_unique<QMenu>();
                menu->addAction(QStringLiteral("Open Vorneth"));
                menu->addAction(QStringLiteral("Exit"));
            }
            menu->winId(); // makes the platform window, which the placement prepares
            if (platform::windowplacement::prepareMenu(menu->windowHandle()))
                menu->popup(QCursor::pos());
            std::printf("menu %d %d %d\n", int(menu->isVisible()), menu->width(), menu->height());
            std::fflush(stdout);
        } else if (command == "unmenu") {
            if (menu)
                menu->hide();
        } else if (command == "window") {
            window = std::make_unique<QWidget>();
            window->setAutoFillBackground(true);
            QPalette palette = window->palette();
            palette.setColor(QPalette::Window, QColor(QStringLiteral("#c03030")));
            window->setPalette(palette);
            window->resize(640, 480);
            window->show();
        } else if (command == "area") {
            const QRect area = platform::windowplacement::availableArea();
            std::printf("area %d %d %d %d\n", area.x(), area.y(), area.width(), area.height());
            std::fflush(stdout);
        } else if (command.startsWith("geometry ")) {
            const QPointer<QWidget>& card = cards.at(size_t(command.mid(9).toInt() - 1));
            const QRect rect = card ? card->window()->geometry() : QRect();
            std::printf("geometry %d %d %d %d\n", rect.x(), rect.y(), rect.width(), rect.height());
            std::fflush(stdout);
        } else if (command.startsWith("visible ")) {
            const QPointer<QWidget>& card = cards.at(size_t(command.mid(8).toInt() - 1));
            std::printf("visible %d\n", int(card && card->isVisible()));
            std::fflush(stdout);
        } else if (command.startsWith("hide ")) {
            centre.hide(command.mid(5).toInt());
        }
    });
    // "--show": a card at once, before the event loop first runs, as a program whose first card comes
    // with its start; says "at start 1" when it is on screen then, else "at start 0".
    if (QCoreApplication::arguments().contains(QStringLiteral("--show"))) {
        ++shown;
        auto* card = new cardtest::Card(QColor(QStringLiteral("#5ebaf9")));
        cards.push_back(card);
        centre.show(shown, card);
        std::printf("at start %d\n", int(card->isVisible()));
        std::fflush(stdout);
    }
    std::printf("platform %s %d\n", qPrintable(QGuiApplication::platformName()), int(choice));
    std::fflush(stdout);
    const int result = QApplication::exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
