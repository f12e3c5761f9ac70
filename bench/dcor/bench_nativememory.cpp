// The resident set over many native notifications, each shown by the daemon and closed, through the
// notification manager as the launcher uses it: it must stay flat.

#include "bench/support/nativeprofile.h"
#include "dcor/toasts/manager.h"
#include "platform/com.h"
#include "platform/toastnotifications.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

// Atomic because the observer raises it on the notifier's thread while main() polls it.
std::atomic<int> answers { 0 };

// Counts first and then posts an empty call to the GUI thread, so the loop that wakes for it
// already sees the new count.
void answered(std::uint32_t)
{
    ++answers;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

// Kibibytes resident now.
long residentKiB()
{
    // The second field of statm is the resident size in pages: 25000 pages of 4096 bytes give
    // 25000 * 4 = 100000 KiB.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (!bench::prepareNativeProfile())
        return 1;
    platform::CoInitialize(nullptr);
    platform::setNotifyAnsweredObserverForTesting(&answered);

    dcor::toasts::Manager manager(
        QStringLiteral("QZK.VornethLauncher.NG"), QStringLiteral("Vorneth/VornethLauncher.lnk"), {});
    if (!manager.isNativeAvailable()) {
        std::fprintf(stderr, "native notifications unavailable\n");
        return 1;
    }
    int ended = 0;
    QObject::connect(&manager, &dcor::toasts::Manager::notificationActivated, &manager, [&] { ++ended; });
    QPixmap icon(44, 44);
    icon.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the manager.
        QPainter painter(&icon);
        painter.setBrush(Qt::blue);
        painter.drawEllipse(icon.rect());
    }
    const QString text
        = QStringLiteral("Don't forget to register! You're seconds away from meeting new friends!");
    const int total = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    // A run shorter than 100 rounds takes its early reading at its last round, so a total of 40
    // compares two readings taken almost together.
    const int early = std::min(100, total);
    long afterEarly = 0;
    for (int round = 1; round <= total; ++round) {
        // Read before the show, since the answer comes on another thread and might be counted
        // before showNotification returns.
        const int before = answers;
        const int id = manager.showNotification(QStringLiteral("Vorneth"), text, icon, QPixmap());
        QElapsedTimer clock;
        clock.start();
        // This wait and the one after the hide share one clock, so a round has 10 s in total. A
        // missing answer is not reported here; the check below looks at the end of the
        // notification.
        while (answers == before && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        manager.hideNotification(id);
        while (ended < round && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // The count of ends is cumulative: round 7 needs seven. Native availability is checked
        // again because a manager that had given up the native backend would no longer be
        // measuring it.
        if (ended < round || !manager.isNativeAvailable()) {
            std::fprintf(stderr, "notification %d did not end as closed\n", round);
            return 1;
        }
        // The baseline is taken after the early rounds, so that one-time costs such as filled
        // caches do not pass for growth.
        if (round == early)
            afterEarly = residentKiB();
    }
    QCoreApplication::processEvents();
    const long afterAll = residentKiB();
    std::printf("resident set after %d native notifications: %ld KiB, after %d: %ld KiB, difference %+ld KiB "
                "(budget: flat)\n",
        early, afterEarly, total, afterAll, afterAll - afterEarly);
    return 0;
}
