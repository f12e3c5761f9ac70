// Tells whether the platform layer sees a full-screen active window, from a process with an
// environment of its own (a Wayland session of another user, the toolkit's platform of the test's
// choice). Prints "PLATFORM 0|1" once the source is made, then "0|1" at each change it reports.
// Ends at the end of its input.
#include "platform/fullscreensource.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    platform::FullScreenSource source;
    std::printf("%s %d\n", qPrintable(QGuiApplication::platformName()), int(source.isFullScreen()));
    std::fflush(stdout);
    QObject::connect(&source, &platform::FullScreenSource::fullScreenChanged, &application, [](bool full) {
        std::printf("%d\n", int(full));
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&application] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
    return QGuiApplication::exec();
}
