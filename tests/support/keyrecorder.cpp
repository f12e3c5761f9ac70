// A window that takes what the user types, as the terminal or editor in front of the user does:
// prints "FOCUS" when its line gets the keyboard, "LOST" when it loses it, and the line's text after
// each change. Ends at the end of its input.
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QByteArray& line)
{
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QLineEdit line;
    line.setWindowTitle(QStringLiteral("keyrecorder"));
    QObject::connect(
        &line, &QLineEdit::textChanged, &line, [](const QString& text) { say("TEXT " + text.toUtf8()); });
    QObject::connect(&application, &QApplication::focusChanged, &line,
        [&line](QWidget*, QWidget* now) { say(now == &line ? "FOCUS" : "LOST"); });
    line.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&application] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
    return QApplication::exec();
}
