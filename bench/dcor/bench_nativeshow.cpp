// The cost of showing one native notification, from the centre's show to the daemon's answer,
// against a bare Notify call to the same daemon, rounds alternating so that load hits both alike.

#include "bench/support/nativeprofile.h"
#include "dcor/toasts/win/notificationcenter.h"
#include "dcor/toasts/win/toastcontent.h"
#include "platform/com.h"
#include "platform/toastnotifications.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<int> answers { 0 };
// The monotonic clock when the last answer reached the notifier's thread, before the hop back.
std::atomic<qint64> answeredAt { 0 };

// On the notifier's thread: notes the time, counts, and wakes the GUI thread's loop.
void answered(std::uint32_t)
{
    answeredAt = nowNs();
    ++answers;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    dcor::toasts::win::NotificationCenter center(
        QStringLiteral("QZK.VornethLauncher.NG"), QStringLiteral("Vorneth/VornethLauncher.lnk"));
    if (!center.isAvailable()) {
        std::fprintf(stderr, "native notifications unavailable\n");
        return 1;
    }
    QPixmap icon(44, 44);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        painter.setBrush(Qt::blue);
        painter.drawEllipse(icon.rect());
    }
    const QString title = QStringLiteral("Vorneth");
    const QString text
        = QStringLiteral("Don't forget to register! You're seconds away from meeting new friends!");

    // The same request the centre makes, so that only the centre's own work differs.
    const QVariantMap hints {
        { QStringLiteral("image-path"), dcor::toasts::win::toastImagePath() },
        { QStringLiteral("suppress-sound"), true },
        { QStringLiteral("desktop-entry"), QStringLiteral("QZK.VornethLauncher.NG") },
        { QStringLiteral("urgency"), QVariant::fromValue<uchar>(1) },
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto bare = [&] {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("Notify"));
        message << QStringLiteral("bench") << 0u << QString() << title << text
                << QStringList { QStringLiteral("default"), QStringLiteral("Open") } << hints << -1;
        QDBusPendingCallWatcher watcher(bus.asyncCall(message));
        bool done = false;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &watcher, [&] { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    std::vector<double> showTimes; // the centre's own work on this thread: content, toast, hand-over
    const auto native = [&](int id) {
        const int before = answers;
        const qint64 start = nowNs();
        center.show(id, icon, title, text);
        showTimes.push_back((nowNs() - start) / 1000.0);
        while (answers == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };

    // Warm both paths up: the first show asks the daemon for its capabilities.
    native(0);
    bare();
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    std::vector<double> nativeTimes;
    std::vector<double> nativeAnswerTimes; // to the answer on the notifier's thread
    std::vector<double> bareTimes;
    QElapsedTimer clock;
    for (int round = 0; round < rounds; ++round) {
        clock.start();
        const qint64 start = nowNs();
        native(round + 1);
        nativeTimes.push_back(clock.nsecsElapsed() / 1000.0);
        nativeAnswerTimes.push_back((answeredAt - start) / 1000.0);
        clock.start();
        bare();
        bareTimes.push_back(clock.nsecsElapsed() / 1000.0);
        if (round % 20 == 19)
            center.clear();
    }
    const double nativeMedian = median(nativeTimes);
    const double bareMedian = median(bareTimes);
    // The second figure leaves out the hop back to this thread, which only the measurement makes:
    // the centre itself handles the answer on the notifier's thread.
    const double answerMedian = median(nativeAnswerTimes);
    std::printf("native show to answer: median %.0f us\nbare Notify call:      median %.0f us\nratio: %.2f "
                "(budget 1.20)\nnative show to the answer on the notifier's thread: median %.0f us, ratio "
                "%.2f\nof which the centre's show call:                   median %.0f us\n",
        nativeMedian, bareMedian, nativeMedian / bareMedian, answerMedian, answerMedian / bareMedian,
        median(showTimes));
    return 0;
}
