// A full-screen program in front of the user, as a film or a game is: one window of a single colour
// (#c000c0, which nothing else on a test's screen has), full-screen from the start. Reads commands,
// a line each: "normal" leaves full-screen, "full" goes back. Prints "FULL" or "NORMAL" when its
// state has changed, "EXPOSED" once it is on screen. Ends at the end of its input.
#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor(0xc0, 0x00, 0xc0));
        if (!exposed) {
            exposed = true;
            say("EXPOSED");
        }
    }

    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange)
            say(isFullScreen() ? "FULL" : "NORMAL");
        QWidget::changeEvent(event);
    }

private:
    bool exposed = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("fullscreenwindow"));
    window.resize(640, 480);
    window.showFullScreen();
    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &application, [&] {
        char buffer[64];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            application.quit();
            return;
        }
        input.append(buffer, int(got));
        for (int end; (end = input.indexOf('\n')) >= 0; input.remove(0, end + 1)) {
            const QByteArray command = input.left(end).trimmed();
            if (command == "normal")
                window.showNormal();
            else if (command == "full")
                window.showFullScreen();
        }
    });
    return QApplication::exec();
}
