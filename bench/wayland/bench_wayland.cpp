// The launcher's cards on the X desktop it runs on and on a headless sway session (as user nobody,
// with XWayland and a bar that hosts the tray, as a user's session has them), side by side:
//   show    showNotification to the card's window exposed, and to its first frame painted and
//           handed to the display, median of rounds (the card code path a tick that shows takes)
//   memory  peak resident set of the launcher while its first card shows, against the bare tray
//           program, median of runs, each on the same display
// Run as root (sway refuses root; its session runs as another user). With "--show" it is the
// client that measures one platform and prints "show EXPOSED PAINTED".
#include "dcor/toasts/manager.h"
#include "launcher/notifications/customsliderwidgetfactory.h"
#include "platform/sessionplatform.h"
#include "qtctrl/animation/animationmanager.h"
#include "tests/support/waylandsession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Records when a window first becomes exposed, and when a top-level widget first paints.
class FrameWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && qobject_cast<QWindow*>(watched)
            && static_cast<QWindow*>(watched)->isExposed())
            exposed = true;
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->isWindow())
            painted = true;
        return false;
    }
    bool exposed = false;
    bool painted = false;
};

int measureShow(int argc, char** argv)
{
    platform::prepareWindowPlatform(argc, argv);
    QApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    qtctrl::animation::createAnimationManager();
    {
        dcor::toasts::Manager manager(QStringLiteral("QZK.VornethLauncher.NG"), QStringLiteral("none"),
            QSharedPointer<dcor::toasts::BaseCustomNotificationWidgetFactory>(
                new notifications::CustomSliderWidgetFactory));
        FrameWatch watch;
        qApp->installEventFilter(&watch);
        std::vector<double> exposedMs;
        std::vector<double> paintedMs;
        for (int round = 0; round < 31; ++round) {
            watch.exposed = false;
            watch.painted = false;
            double exposedAt = -1;
            QElapsedTimer clock;
            clock.start();
            manager.showNotification(QStringLiteral("Vorneth"),
                QStringLiteral("Don't forget to register! You're seconds away from meeting new friends!"),
                QPixmap(), QPixmap());
            // A batch of events ends with the frame handed over: the paint and its flush run together.
            while (!watch.painted && clock.elapsed() < 5000) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                if (watch.exposed && exposedAt < 0)
                    exposedAt = clock.nsecsElapsed() / 1e6;
            }
            if (watch.painted) {
                exposedMs.push_back(exposedAt);
                paintedMs.push_back(clock.nsecsElapsed() / 1e6);
            }
            manager.hideAllNotifications();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        std::printf("show %.2f %.2f %zu %s\n", median(exposedMs), median(paintedMs), paintedMs.size(),
            qPrintable(QGuiApplication::platformName()));
    }
    qtctrl::animation::destroyAnimationManager();
    return 0;
}

// A display to measure on: the command prefix and environment its programs run with, and a folder
// they can write to.
struct Display {
    QString name;
    QStringList prefix;
    QProcessEnvironment environment;
    QString folder;
};

QProcess* start(const Display& display, QStringList command, const QProcessEnvironment& environment)
{
    auto* process = new QProcess;
    process->setProcessEnvironment(environment);
    process->setStandardErrorFile(QProcess::nullDevice());
    command = display.prefix + command;
    process->start(command.takeFirst(), command);
    process->waitForStarted(5000);
    return process;
}

// Peak resident kilobytes of a command, through GNU time; with a card, the launcher shows its first
// one at once and is ended by SIGTERM 1.5 s later, when the card has slid in.
long peakKb(const Display& display, const QString& program, bool launcher)
{
    const QString output = display.folder + QStringLiteral("/peak");
    QFile::remove(output);
    QProcessEnvironment environment = display.environment;
    if (launcher) {
        environment.insert(
            QStringLiteral("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS"), QStringLiteral("0"));
        environment.insert(
            QStringLiteral("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU"), QStringLiteral("1"));
    }
    QProcess* time = start(display,
        { QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"),
            output, program },
        environment);
    if (launcher && !time->waitForFinished(1500)) {
        // GNU time's one child is the launcher.
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(time->processId()));
        if (children.open(QIODevice::ReadOnly))
            ::kill(children.readAll().trimmed().split(' ').first().toInt(), SIGTERM);
    }
    if (!time->waitForFinished(10000))
        time->kill();
    time->waitForFinished(1000);
    delete time;
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    return lines.last().toLong();
}

long medianPeakKb(const Display& display, const QString& program, bool launcher)
{
    std::vector<double> peaks;
    for (int run = 0; run < 7; ++run)
        peaks.push_back(double(peakKb(display, program, launcher)));
    return long(median(peaks));
}

void measure(const Display& display, const QString& self, const QString& launcher, const QString& bare)
{
    QProcess* client = start(display, { self, QStringLiteral("--show") }, display.environment);
    client->waitForFinished(120000);
    const QList<QByteArray> show = client->readAllStandardOutput().trimmed().split(' ');
    delete client;
    if (show.size() == 5 && show.first() == "show")
        std::printf(
            "%-5s show    median %s ms to the card's window exposed, %s ms to its first frame (%s rounds, "
            "platform %s)\n",
            qPrintable(display.name), show.at(1).constData(), show.at(2).constData(), show.at(3).constData(),
            show.at(4).constData());
    else
        std::printf("%-5s show    not measured\n", qPrintable(display.name));
    const long bareKb = medianPeakKb(display, bare, false);
    const long cardKb = medianPeakKb(display, launcher, true);
    std::printf("%-5s memory  bare %ld kB, launcher with a card %ld kB: %.2fx\n", qPrintable(display.name),
        bareKb, cardKb, bareKb > 0 ? double(cardKb) / double(bareKb) : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--show") == 0)
        return measureShow(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LAUNCHER BARE_TRAY_PROGRAM\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QString launcher = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString bare = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();

    // The X desktop this runs on, as a user's session has it: Qt's GLX integration not switched off.
    Display x { QStringLiteral("X"), {}, QProcessEnvironment::systemEnvironment(), QDir::tempPath() };
    x.environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    x.environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    x.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    measure(x, self, launcher, bare);

    testsupport::WaylandSession session;
    testsupport::WaylandSession::Options options;
    options.xwayland = true;
    options.bottomBar = 24;
    options.tray = true;
    const QString why = session.startSway(options);
    if (!why.isEmpty()) {
        std::printf("sway  not measured: %s\n", qPrintable(why));
        return 0;
    }
    Display sway { QStringLiteral("sway"), session.asUser(), session.clientEnvironment(), QString() };
    sway.folder = sway.environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    measure(sway, self, launcher, bare);
    return 0;
}
