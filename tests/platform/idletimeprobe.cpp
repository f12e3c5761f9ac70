// Tells the milliseconds since the last input as the platform layer sees them, so that a test can
// look at the layer from a process with an environment of its own (no X server, other services,
// a Wayland session, another user). Answers each line on its standard input with a line
// "IDLE_MS CALL_US": the idle time and how long the call took. Ends at the end of its input.
//   --no-application  asks without an application object (and so without an event loop)
#include "platform/input.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void answer()
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    platform::LASTINPUTINFO info { sizeof(platform::LASTINPUTINFO), 0 };
    const bool ok = platform::GetLastInputInfo(&info);
    const auto callUs = duration_cast<microseconds>(steady_clock::now() - start).count();
    if (ok)
        std::printf("%u %lld\n", static_cast<unsigned>(platform::GetTickCount() - info.dwTime),
            static_cast<long long>(callUs));
    else
        std::printf("failed 0\n");
    std::fflush(stdout);
}

// Reads what is there on standard input; false at its end.
bool answerPendingLines()
{
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n')
            answer();
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool application = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-application") == 0)
            application = false;
    }
    if (!application) {
        while (answerPendingLines()) { }
        return 0;
    }
    QCoreApplication app(argc, argv);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        if (!answerPendingLines())
            app.quit();
    });
    return app.exec();
}
