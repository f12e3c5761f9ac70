// The longest stall of the GUI thread's event loop while the native backend is given up, and while
// the program quits, with toasts on the desktop of a service that never answers CloseNotification.
// Run on a desktop without a daemon: a service of our own takes the name and misbehaves, on a thread
// of its own, as a daemon is a process of its own.

#include "bench/support/nativeprofile.h"
#include "bench/support/stallmeter.h"
#include "dcor/toasts/basecustomnotificationwidget.h"
#include "dcor/toasts/basecustomnotificationwidgetfactory.h"
#include "dcor/toasts/manager.h"
#include "platform/com.h"
#include "platform/toastnotifications.h"
#include "tests/support/notificationserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

std::atomic<int> answers { 0 };

void answered(std::uint32_t)
{
    ++answers;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

class Card : public dcor::toasts::BaseCustomNotificationWidget {
public:
    Card() { setFixedSize(300, 80); }
    void updateText(const QString&) override { }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

class Factory : public dcor::toasts::BaseCustomNotificationWidgetFactory {
public:
    dcor::toasts::BaseCustomNotificationWidget* create(
        const QString&, const QString&, const QPixmap&, const QPixmap&) override
    {
        ++made;
        return new Card;
    }
    int made = 0;
};

// Runs the event loop until the condition holds (or 10 s pass); false on time-out.
bool runUntil(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The service on a thread of its own; every look at it and change of it runs there.
class Service {
public:
    Service()
    {
        thread.start();
        context.moveToThread(&thread);
        run([this] { server = std::make_unique<testsupport::NotificationServer>(); });
    }
    ~Service()
    {
        run([this] { server.reset(); });
        thread.quit();
        thread.wait();
    }
    void run(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    }
    int closeRequests()
    {
        int count = 0;
        run([&] { count = server->closeRequests.size(); });
        return count;
    }

    std::unique_ptr<testsupport::NotificationServer> server;

private:
    QThread thread;
    QObject context;
};

constexpr int shown = 3;

// A manager with `shown` toasts on the desktop.
std::unique_ptr<dcor::toasts::Manager> managerWithToasts(const QSharedPointer<Factory>& factory)
{
    auto manager = std::make_unique<dcor::toasts::Manager>(
        QStringLiteral("QZK.VornethLauncher.NG"), QStringLiteral("Vorneth/VornethLauncher.lnk"), factory);
    if (!manager->isNativeAvailable())
        return nullptr;
    const int before = answers;
    for (int i = 0; i < shown; ++i)
        manager->showNotification(
            QStringLiteral("Vorneth"), QStringLiteral("On the desktop"), QPixmap(), QPixmap());
    if (!runUntil([&] { return answers - before == shown; }))
        return nullptr;
    return manager;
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

    Service service;
    bool started = false;
    service.run([&] {
        started = service.server->start();
        service.server->setHoldCloses(true);
    });
    if (!started) {
        std::fprintf(stderr, "the notification service's name is taken\n");
        return 1;
    }
    const double frame = 1000.0 / 60;
    bench::StallMeter meter;
    {
        // The first window of the process costs the toolkit's set-up, whichever backend shows it:
        // paid here, so that the figures below are the backends' own.
        Card warm;
        warm.show();
        runFor(200);
    }

    // Give-up: a reminder fails while the others wait for their closes.
    auto factory = QSharedPointer<Factory>::create();
    auto manager = managerWithToasts(factory);
    if (!manager) {
        std::fprintf(stderr, "native notifications unavailable\n");
        return 1;
    }
    for (int id = 0; id < shown; ++id)
        manager->hideNotification(id);
    if (!runUntil([&] { return service.closeRequests() == shown; }))
        return 1;
    service.run([&] { service.server->setError(QStringLiteral("org.freedesktop.DBus.Error.Failed")); });
    meter.start();
    manager->showNotification(QStringLiteral("Vorneth"), QStringLiteral("Failing"), QPixmap(), QPixmap());
    if (!runUntil([&] { return factory->made == 1; }))
        return 1;
    runFor(500);
    meter.stop();
    const double giveUp = meter.longestMilliseconds();
    service.run([&] { service.server->setError(QString()); });

    // Quitting: every notification hidden, then the manager destroyed, from the running loop as at
    // the program's end.
    auto quitting = managerWithToasts(factory);
    if (!quitting)
        return 1;
    meter.start();
    QTimer::singleShot(0, [&] {
        quitting->hideAllNotifications();
        quitting.reset();
        manager.reset();
    });
    runFor(500);
    meter.stop();
    const double quit = meter.longestMilliseconds();

    std::printf("longest GUI stall, give-up with %d toasts closing unanswered: %.1f ms (budget %.1f)\n"
                "longest GUI stall, quitting with %d toasts closing unanswered: %.1f ms (budget %.1f)\n",
        shown, giveUp, frame, shown, quit, frame);
    return 0;
}
