// Prints the milliseconds since the last input as the platform layer sees them, so that a test can
// look at the layer from a process with an environment of its own (no X server, other services).
#include "platform/input.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    platform::LASTINPUTINFO info { sizeof(platform::LASTINPUTINFO), 0 };
    if (!platform::GetLastInputInfo(&info))
        return 1;
    std::printf("%u\n", static_cast<unsigned>(platform::GetTickCount() - info.dwTime));
    return 0;
}
