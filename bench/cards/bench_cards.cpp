// The cost of the launcher's cards on a real X server:
//   show      showNotification to the card's window exposed on screen, median of rounds
//   restack   re-placing a stack of 20 cards, against one plain repaint of one card
//   cycles    resident memory over 500 show-and-close cycles (at 0, 250 and 500)
#include "dcor/toasts/custom/container.h"
#include "dcor/toasts/custom/notificationcenter.h"
#include "dcor/toasts/manager.h"
#include "launcher/notifications/customsliderwidget.h"
#include "launcher/notifications/customsliderwidgetfactory.h"
#include "qtctrl/animation/animationmanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Records when a window first becomes exposed.
class ExposeWatch : public QObject {
public:
    // Installed on the application object, so events for every object in the GUI thread pass
    // through here. Qt also sends Expose when a window stops being visible, so the event type
    // alone is not enough and isExposed() decides.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && qobject_cast<QWindow*>(watched)
            && static_cast<QWindow*>(watched)->isExposed())
            exposed = true;
        // False lets the event travel on to its receiver; true would swallow it and the card would
        // never paint.
        return false;
    }
    bool exposed = false;
};

// Deferred deletes are sent by hand because processEvents() leaves objects given to deleteLater()
// alone when no event loop is running, as is the case here. Without this, closed cards would pile
// up across rounds.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Returns -1 when the file cannot be opened or has no VmRSS line.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:    5120 kB" loses its six-character label, is trimmed to "5120 kB" and gives
        // 5120.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Takes a copy, so sorting leaves the caller's samples in order. With 31 samples it returns index
// 15, the true middle; the list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QSharedPointer<dcor::toasts::BaseCustomNotificationWidgetFactory> factory()
{
    return QSharedPointer<dcor::toasts::BaseCustomNotificationWidgetFactory>(
        new notifications::CustomSliderWidgetFactory);
}

const QString text
    = QStringLiteral("Don't forget to register! You're seconds away from meeting new friends!");

void measureShow()
{
    dcor::toasts::Manager manager(
        QStringLiteral("QZK.VornethLauncher.NG"), QStringLiteral("none"), factory());
    ExposeWatch watch;
    qApp->installEventFilter(&watch);
    std::vector<double> times;
    for (int round = 0; round < 31; ++round) {
        // Must be cleared before the show, or the previous round's exposure would end the wait at
        // once.
        watch.exposed = false;
        QElapsedTimer clock;
        clock.start();
        manager.showNotification(QStringLiteral("Vorneth"), text, QPixmap(), QPixmap());
        // A card that is not exposed within 5 s still adds its roughly 5000 ms to the samples, so
        // the round is not dropped.
        while (!watch.exposed && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        times.push_back(clock.nsecsElapsed() / 1e6);
        // Hiding and clean-up come after the sample is taken, so they cost the figure nothing and
        // the next show starts from an empty desktop.
        manager.hideAllNotifications();
        settle();
    }
    std::printf("show      median %.2f ms from showNotification to the window exposed (%zu rounds)\n",
        median(times), times.size());
}

void measureRestack()
{
    dcor::toasts::custom::NotificationCenter center;
    std::vector<notifications::CustomSliderWidget*> cards;
    for (int id = 0; id < 20; ++id) {
        auto* card = new notifications::CustomSliderWidget(QStringLiteral("Vorneth"), text, QPixmap());
        cards.push_back(card);
        center.show(id, card);
    }
    settle();
    std::vector<double> restack, repaint;
    for (int round = 0; round < 51; ++round) {
        QElapsedTimer clock;
        clock.start();
        center.hide(-1); // no such card: only the re-stack
        restack.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        const QPixmap painted = cards.front()->grab(); // the card painted once, off screen
        repaint.push_back(clock.nsecsElapsed() / 1e6);
        // Runs outside both clocks, so events left by the re-stack are not charged to either
        // sample.
        settle();
    }
    const double restackMs = median(restack), repaintMs = median(repaint);
    std::printf("restack   20 cards %.3f ms, one card painted %.3f ms: %.2fx\n", restackMs, repaintMs,
        restackMs / repaintMs);
    center.clear();
    settle();
}

void measureCycles()
{
    dcor::toasts::Manager manager(
        QStringLiteral("QZK.VornethLauncher.NG"), QStringLiteral("none"), factory());
    std::printf("cycles   ");
    // The bound is inclusive so that a last reading follows exactly 500 finished cycles; the break
    // below then skips a 501st.
    for (int cycle = 0; cycle <= 500; ++cycle) {
        if (cycle % 250 == 0)
            std::printf(" %d: %ld kB", cycle, residentKb());
        if (cycle == 500)
            break;
        manager.showNotification(QStringLiteral("Vorneth"), text, QPixmap(), QPixmap());
        QCoreApplication::processEvents();
        manager.hideAllNotifications();
        settle();
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Has to precede QApplication, whose constructor loads the xcb platform plugin that reads this
    // variable.
    qputenv("QT_XCB_GL_INTEGRATION", "none"); // as the launcher does
    QApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Created before the first card and destroyed after the last measurement has returned, so it
    // outlives the managers and the center local to those functions.
    qtctrl::animation::createAnimationManager();
    measureShow();
    measureRestack();
    measureCycles();
    qtctrl::animation::destroyAnimationManager();
    return 0;
}
