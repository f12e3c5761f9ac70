// The longest stall of the GUI thread while a quiet monitor asks programs that are slow to answer:
//   flood     a notification service flooding PropertiesChanged and never answering Get
//   settings  GNOME's settings tool slow to answer, through a stand-in first on the path
// The monitor is made while the meter runs, so its first questions are measured too.
#include "bench/support/stallmeter.h"
#include "dcor/toasts/custom/quietmonitor.h"
#include "tests/support/quietservice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int rounds = 5;
constexpr int roundMs = 2000;
constexpr double frameMs = 1000.0 / 60;

// Runs the event loop for one round, with a monitor made at its start or without one.
double longestStall(bool withMonitor)
{
    bench::StallMeter meter;
    meter.start();
    std::unique_ptr<dcor::toasts::custom::QuietMonitor> monitor;
    if (withMonitor)
        QTimer::singleShot(
            0, [&monitor] { monitor = std::make_unique<dcor::toasts::custom::QuietMonitor>(); });
    QTimer::singleShot(roundMs, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    meter.stop();
    return meter.longestMilliseconds();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Rounds with and without a monitor alternate, so that the machine's own load hits both alike.
void measure(const char* scenario)
{
    std::vector<double> with, without;
    for (int i = 0; i < rounds; ++i) {
        without.push_back(longestStall(false));
        with.push_back(longestStall(true));
    }
    const double stall = median(with);
    std::printf("%-9s longest stall %.1f ms, median of %d rounds of %d ms (limit %.1f ms) %s;"
                " without a monitor %.1f ms\n",
        scenario, stall, rounds, roundMs, frameMs, stall < frameMs ? "ok" : "OVER", median(without));
}

} // namespace

int main(int argc, char** argv)
{
    // The monitor reads the X server too, so the application is a GUI one without windows.
    QCoreApplication application(argc, argv);
    const QString scenario = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // The launcher has its bus connection long before its first card.
    QDBusConnection::sessionBus();

    if (scenario == QLatin1String("flood")) {
        // The service on a thread of its own, as another process would be: it floods while we wait.
        testsupport::QuietService service(QStringLiteral("flood"));
        service.setHoldAnswers(true);
        if (!service.start()) {
            std::fprintf(stderr, "could not own the notification service's name\n");
            return 1;
        }
        QThread thread;
        QTimer flood;
        flood.setInterval(20);
        QObject::connect(&flood, &QTimer::timeout, &flood, [&service] { service.invalidate(); });
        service.moveToThread(&thread);
        flood.moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(&flood, qOverload<>(&QTimer::start));
        measure("flood");
        // Back to the main thread, where both are destroyed.
        QThread* main = QThread::currentThread();
        QMetaObject::invokeMethod(
            &flood,
            [&flood, &service, main] {
                flood.stop();
                flood.moveToThread(main);
                service.moveToThread(main);
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        return 0;
    }
    if (scenario == QLatin1String("settings")) {
        QTemporaryDir bin;
        QFile script(bin.filePath(QStringLiteral("gsettings")));
        if (!bin.isValid() || !script.open(QIODevice::WriteOnly))
            return 1;
        script.write("#!/bin/sh\n"
                     "case \"$1\" in\n"
                     "monitor) exec sleep 600 ;;\n"
                     "get) sleep 2; echo true ;;\n"
                     "esac\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        qputenv("PATH", bin.path().toUtf8() + ':' + qgetenv("PATH"));
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        measure("settings");
        return 0;
    }
    std::fprintf(stderr, "usage: bench-quiet flood|settings\n");
    return 2;
}
