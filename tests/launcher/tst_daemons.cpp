#include "tests/support/desktop.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// What a user does to a notification: a command of the daemon's own, or a click at a point of its
// popup, given as a fraction of the popup's size plus an offset in pixels (so a close button keeps
// its place at the top right, whatever the popup's width).
struct Gesture {
    QStringList command;
    QPointF anchor;
    QPoint offset;

    static Gesture run(const QStringList& command) { return { command, {}, {} }; }
    static Gesture click(QPointF anchor, QPoint offset = {}) { return { {}, anchor, offset }; }
    QPoint pointIn(const QRect& popup) const
    {
        return popup.topLeft()
            + QPoint(qRound(anchor.x() * (popup.width() - 1)), qRound(anchor.y() * (popup.height() - 1)))
            + offset;
    }
};
Q_DECLARE_METATYPE(Gesture)

namespace {

const QString registrationUrl
    = QStringLiteral("vorneth://register?actionSource=launcher&browserType=embedded");
const QString launchLine
    = QStringLiteral("Launching main app because notification was activated. Quitting...");

// A third of the way across, halfway down: on the message, clear of every button.
const Gesture body = Gesture::click({ 1.0 / 3, 0.5 });

// Sanitizer reports in a killed launcher's standard error, which its exit code cannot carry.
QStringList sanitizerReports(const QString& errors)
{
    QStringList reports;
    for (const QString& report : errors.split(QStringLiteral("=================="))) {
        if (report.contains(QLatin1String("ERROR: AddressSanitizer"))
            || report.contains(QLatin1String("ERROR: LeakSanitizer"))
            || report.contains(QLatin1String("runtime error:")))
            reports << report;
    }
    return reports;
}

// One message of dbus-monitor's output: its header line and its arguments, one a line.
struct BusMessage {
    QString header;
    QStringList arguments;

    QString field(const QString& name) const
    {
        const QRegularExpression pattern(QStringLiteral("\\b") + name + QStringLiteral("=([^ ;]+)"));
        return pattern.match(header).captured(1);
    }
    bool is(const QString& kind) const { return header.startsWith(kind + QLatin1Char(' ')); }
};

// Pixels of the reminder's round icon: the launcher's blue (#1E88E5), closely, as daemons draw it,
// scaled or not. MATE's blue stripe comes near it, but not this near.
int iconPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            count += qAbs(qRed(pixel) - 0x1e) <= 6 && qAbs(qGreen(pixel) - 0x88) <= 6
                && qAbs(qBlue(pixel) - 0xe5) <= 6;
        }
    }
    return count;
}

// Polls a condition that runs desktop tools, against the clock: QTRY_* would count only its own
// waits, not the tools' run time, and overrun its timeout many times over when the condition fails.
template<typename Condition> bool eventually(Condition condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.hasExpired(timeoutMs))
            return false;
        QTest::qWait(50);
    }
    return true;
}

bool serviceOwned()
{
    return testsupport::runTool("dbus-send",
        { "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications" })
        .contains("boolean true");
}

bool installed(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

// The real launcher's reminders shown by the notification daemons of the desktops people run,
// each as Debian ships it, on the virtual desktop: the daemon's popup as the user sees it, its
// default action and its close as the user works them, and the bus traffic between the two read
// with dbus-monitor.
class tst_Daemons : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void defaultActionLaunchesOnce_data();
    void defaultActionLaunchesOnce();
    void closeDismisses_data();
    void closeDismisses();

private:
    void daemons();
    // Starts the row's daemon and the monitor, then the launcher; returns when its reminder is up.
    void showReminder();
    void perform(const Gesture& gesture);
    QList<testsupport::Window> popups() const;
    bool popupSettled();
    QList<BusMessage> busMessages();
    bool monitoring();
    // The launcher's connection and the identifier of its notification, once Notify has answered.
    QString launcherConnection();
    QString notificationId();
    // The daemon's signals about the launcher's notification, to it or to all (as most daemons send
    // them), with their arguments after the identifier.
    QList<QStringList> signalsToLauncher(const QString& member);
    QString logText() const;
    QString base() const;

    QTemporaryDir folder;
    QProcess daemon;
    QProcess monitor;
    QProcess launcher;
    QByteArray monitorOutput;
    QString popupClass;
    QRect popup;
};

void tst_Daemons::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS)));
    QVERIFY(testsupport::registerUrlHandler());
    // The profile the installer made: with its Start-menu folder, reminders are native.
    QVERIFY(QDir().mkpath(folder.filePath("appdata/Microsoft/Windows/Start Menu/Programs/Vorneth")));
    testsupport::clearLauncherSettings();
}

void tst_Daemons::init()
{
    QFile::remove(qEnvironmentVariable("XDG_STATE_HOME") + "/vorneth-standin/urls");
    monitorOutput.clear();
    popup = QRect();
    // The pointer away from where any daemon puts its popups.
    testsupport::xdotool({ "mousemove", "10", "500" });
}

void tst_Daemons::cleanup()
{
    for (QProcess* process : { &launcher, &daemon, &monitor }) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
    // The next row's daemon must be the only owner of the service.
    QVERIFY2(eventually([] { return !serviceOwned(); }, 10000), "the daemon still owns the service");
    QFile errorFile(base() + ".stderr");
    const QString errors
        = errorFile.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(errorFile.readAll()) : QString();
    const QStringList reports = sanitizerReports(errors);
    if (QTest::currentTestFailed() || !reports.isEmpty()) {
        qInfo().noquote() << "The launcher's standard error:\n" << errors.right(20000);
        QFile daemonLog(base() + ".daemon");
        if (daemonLog.open(QIODevice::ReadOnly))
            qInfo().noquote() << "The daemon's output:\n"
                              << QString::fromLocal8Bit(daemonLog.readAll()).right(5000);
        qInfo().noquote() << "The bus:\n" << QString::fromUtf8(monitorOutput).right(10000);
    }
    QVERIFY2(reports.isEmpty(), "the launcher reported a fault: see its standard error above");
}

void tst_Daemons::daemons()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("windowClass"); // the instance part of its popups' WM_CLASS
    QTest::addColumn<Gesture>("activate");
    // The reason of the close that follows the action: 2 where the daemon takes the popup down
    // itself, 3 where it leaves it up and the launcher has to.
    QTest::addColumn<QString>("closedAfterAction");
    QTest::addColumn<bool>("showsImage"); // whether it reads the image-path hint
    QTest::addColumn<Gesture>("close");
    // The reason the daemon's close reports (2, dismissed by the user), and the launcher's line for it.
    QTest::addColumn<QString>("closedReason");
    QTest::addColumn<QString>("dismissedLine");
    // The user's language, one of each, and the default action's label in it.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("actionLabel");
    const QString byUser = QStringLiteral("Toast Dismissed.  \"The user dismissed this toast\"");
    // dunst's left click closes without the action by default; dunstctl works the action, and the
    // popup stays up after it.
    QTest::newRow("dunst") << "dunst"
                           << "Dunst" << Gesture::run({ "dunstctl", "action" }) << "3" << true
                           << Gesture::run({ "dunstctl", "close" }) << "2" << byUser << "42"
                           << "Öffnen";
    // A click on the body closes; the default action is a button labelled with the action's name.
    QTest::newRow("xfce4-notifyd") << "/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd"
                                   << "xfce4-notifyd" << Gesture::click({ 1, 1 }, { -40, -30 }) << "2" << true
                                   << body << "2" << byUser << "37"
                                   << "Ouvrir";
    // A click on the body works the default action (it sends "default" even where the notification
    // offers none, so only the other rows catch a wrong key); the cross at the top right closes.
    QTest::newRow("GNOME notification-daemon")
        << "/usr/lib/notification-daemon/notification-daemon"
        << "notification-daemon" << body << "2" << true << Gesture::click({ 1, 0 }, { -25, 29 }) << "2"
        << byUser << "8"
        << "فتح";
    // Like GNOME's, but its cross reports the close as an expiry.
    QTest::newRow("MATE notification-daemon")
        << "/usr/lib/mate-notification-daemon/mate-notification-daemon"
        << "mate-notification-daemon" << body << "2" << true << Gesture::click({ 1, 0 }, { -32, 27 }) << "1"
        << "Toast Dismissed.  \"The toast has timed out\""
        << "132"
        << "Mở";
    // The default action is also a button, but a click on the body works it, and the popup stays up
    // after it. It shows app_name as its header, and an image only from app_icon, never image-path.
    QTest::newRow("lxqt-notificationd") << "lxqt-notificationd"
                                        << "lxqt-notificationd" << body << "3" << false
                                        << Gesture::click({ 1, 0 }, { -24, 29 }) << "2" << byUser << "31"
                                        << "Open";
}

QString tst_Daemons::base() const
{
    return folder.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
}

QString tst_Daemons::logText() const
{
    QFile file(base() + ".log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QList<testsupport::Window> tst_Daemons::popups() const
{
    QList<testsupport::Window> windows;
    const QStringList ids = testsupport::runTool(
        "xdotool", { "search", "--onlyvisible", "--classname", "^" + popupClass + "$" })
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const QString info = testsupport::runTool("xwininfo", { "-id", id });
        const auto number = [&info](const char* label) {
            const QRegularExpression pattern(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"));
            return pattern.match(info).captured(1).toInt();
        };
        const QRect geometry(number("Absolute upper-left X"), number("Absolute upper-left Y"),
            number("Width"), number("Height"));
        // Some daemons keep a mapped 1 x 1 helper window beside the popup.
        if (geometry.width() > 1 && geometry.height() > 1)
            windows.append({ id, geometry });
    }
    return windows;
}

bool tst_Daemons::monitoring()
{
    const QList<BusMessage> messages = busMessages();
    return std::any_of(messages.cbegin(), messages.cend(),
        [](const BusMessage& message) { return message.field("member") == "NameLost"; });
}

bool tst_Daemons::popupSettled()
{
    const QList<testsupport::Window> windows = popups();
    const QRect last = popup;
    popup = windows.size() == 1 ? windows.first().geometry : QRect();
    return popup.isValid() && popup == last;
}

QList<BusMessage> tst_Daemons::busMessages()
{
    monitorOutput += monitor.readAllStandardOutput();
    QList<BusMessage> messages;
    for (const QString& line : QString::fromUtf8(monitorOutput).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        if (!line.startsWith(QLatin1Char(' ')))
            messages.append({ line, {} });
        else if (!messages.isEmpty())
            messages.last().arguments << line.trimmed();
    }
    return messages;
}

QString tst_Daemons::launcherConnection()
{
    for (const BusMessage& message : busMessages()) {
        if (message.is("method call") && message.field("member") == "Notify")
            return message.field("sender");
    }
    return {};
}

QString tst_Daemons::notificationId()
{
    const QList<BusMessage> messages = busMessages();
    QString sender, serial;
    for (const BusMessage& message : messages) {
        if (message.is("method call") && message.field("member") == "Notify") {
            sender = message.field("sender");
            serial = message.field("serial");
        } else if (!serial.isEmpty() && message.field("destination") == sender
            && message.field("reply_serial") == serial) {
            if (message.is("error"))
                return QStringLiteral("error ") + message.field("error_name");
            return message.arguments.value(0); // "uint32 N"
        }
    }
    return {};
}

QList<QStringList> tst_Daemons::signalsToLauncher(const QString& member)
{
    const QString connection = launcherConnection();
    const QString id = notificationId();
    QList<QStringList> found;
    for (const BusMessage& message : busMessages()) {
        if (message.is("signal") && message.field("member") == member
            && (message.field("destination") == connection || message.field("destination") == "(null")
            && message.arguments.value(0) == id)
            found << message.arguments.mid(1);
    }
    return found;
}

void tst_Daemons::showReminder()
{
    QFETCH(QString, program);
    QFETCH(QString, windowClass);
    QFETCH(QString, language);
    QFETCH(QString, actionLabel);
    popupClass = windowClass;
    QVERIFY(popups().isEmpty());

    // Every message to or from the service, and every answer on the bus.
    monitor.start("dbus-monitor",
        { "--session", "interface='org.freedesktop.Notifications'", "type='method_return'", "type='error'" });
    QVERIFY(monitor.waitForStarted());
    // Its own unique name goes as it turns monitor: from then on it sees everything.
    QTRY_VERIFY_WITH_TIMEOUT(monitoring(), 10000);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The GTK daemons would otherwise look for the desktop's settings service.
    environment.insert("GSETTINGS_BACKEND", "memory");
    environment.insert("NO_AT_BRIDGE", "1");
    daemon.setProcessEnvironment(environment);
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    daemon.setStandardOutputFile(base() + ".daemon");
    daemon.start(program, {});
    QVERIFY(daemon.waitForStarted());
    QVERIFY2(eventually(serviceOwned, 10000), "the daemon does not own the service");

    testsupport::startLauncher(launcher, base(),
        { { "APPDATA", folder.filePath("appdata") }, { "VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", "1" },
            { "VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", "0" },
            { "VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS", "100000" },
            { "VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "100000" },
            { "VNLITE_IDLE_CHECK_INTERVAL_SECONDS", "0" }, { "VNLITE_SYSTEM_LANGUAGE_CODE", language } });
    QVERIFY(launcher.waitForStarted());

    // One popup, read twice in the same place: where a click will find what the eye saw.
    QVERIFY2(eventually([this] { return popupSettled(); }, 15000), "no popup");
    QTRY_VERIFY_WITH_TIMEOUT(!notificationId().isEmpty(), 10000);
    QVERIFY2(notificationId().startsWith("uint32 "), qPrintable("Notify answered " + notificationId()));
    // Its one action, the default one, labelled in the user's language.
    QStringList actions;
    for (const BusMessage& message : busMessages()) {
        if (message.is("method call") && message.field("member") == "Notify")
            actions
                = message.arguments.filter(QRegularExpression("^string \"(default|" + actionLabel + ")\"$"));
    }
    QCOMPARE(actions, QStringList({ "string \"default\"", "string \"" + actionLabel + "\"" }));
    // A native reminder, not the launcher's own card in its place.
    QVERIFY(testsupport::cardWindows(launcher.processId()).isEmpty());
}

void tst_Daemons::perform(const Gesture& gesture)
{
    if (!gesture.command.isEmpty()) {
        QCOMPARE(QProcess::execute(gesture.command.first(), gesture.command.mid(1)), 0);
        return;
    }
    const QPoint point = gesture.pointIn(popup);
    QVERIFY2(popup.contains(point), qPrintable(QString("%1,%2").arg(point.x()).arg(point.y())));
    testsupport::xdotool(
        { "mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1" });
}

void tst_Daemons::defaultActionLaunchesOnce_data()
{
    daemons();
}

void tst_Daemons::defaultActionLaunchesOnce()
{
    QFETCH(QString, program);
    QFETCH(Gesture, activate);
    QFETCH(QString, closedAfterAction);
    QFETCH(bool, showsImage);
    if (!installed(program))
        QSKIP(qPrintable(program + " is not installed (scripts/install-deps.sh installs it)"));
    showReminder();
    if (QTest::currentTestFailed())
        return;
    // The round icon, once the daemon has drawn its popup.
    const QString shot = QStringLiteral(VORNETH_SCREENSHOTS "/daemon-")
        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
        + QStringLiteral(".png");
    if (showsImage) {
        const auto drawn = [&] {
            testsupport::screenshot(shot, popup);
            return iconPixels(QImage(shot)) > 300;
        };
        QVERIFY2(eventually(drawn, 5000), "no icon on the popup");
    } else {
        testsupport::screenshot(shot, popup);
    }
    perform(activate);

    QVERIFY(launcher.waitForFinished(15000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QCOMPARE(logText().count(launchLine), 1);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        signalsToLauncher("ActionInvoked"), QList<QStringList> { { "string \"default\"" } }, 10000);
    // Gone from the screen, taken down by the daemon or by the launcher, not left to expire.
    QTRY_COMPARE_WITH_TIMEOUT(signalsToLauncher("NotificationClosed"),
        QList<QStringList> { { "uint32 " + closedAfterAction } }, 10000);
    QVERIFY2(eventually([this] { return popups().isEmpty(); }, 10000), "the popup stays");
}

void tst_Daemons::closeDismisses_data()
{
    daemons();
}

void tst_Daemons::closeDismisses()
{
    QFETCH(QString, program);
    QFETCH(Gesture, close);
    QFETCH(QString, closedReason);
    QFETCH(QString, dismissedLine);
    if (!installed(program))
        QSKIP(qPrintable(program + " is not installed (scripts/install-deps.sh installs it)"));
    showReminder();
    if (QTest::currentTestFailed())
        return;
    perform(close);

    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(dismissedLine), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        signalsToLauncher("NotificationClosed"), QList<QStringList> { { "uint32 " + closedReason } }, 10000);
    QCOMPARE(signalsToLauncher("ActionInvoked"), QList<QStringList>());
    QVERIFY2(eventually([this] { return popups().isEmpty(); }, 10000), "the popup stays");
    // Dismissed, not clicked: the launcher goes on, without a card in the reminder's place.
    QVERIFY(!logText().contains(launchLine));
    QCOMPARE(launcher.state(), QProcess::Running);
    QCOMPARE(testsupport::recordedUrls(), QStringList());
    QVERIFY(testsupport::cardWindows(launcher.processId()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_Daemons)
#include "tst_daemons.moc"
