#include "tests/support/cardshot.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"
#include "tests/support/statusnotifieritem.h"
#include "tests/support/waylandsession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Settings = QList<QPair<QString, QString>>;

const QString tick = QStringLiteral("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS");
const QString idleThreshold = QStringLiteral("VNLITE_IDLE_CHECK_INTERVAL_SECONDS");
const QString firstDelay = QStringLiteral("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS");
const QString laterDelay = QStringLiteral("VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS");

// The shared session's output and its bar.
const QSize output(1920, 1080);
constexpr int bar = 24;

// A line of the launcher's log: its time of day in milliseconds and its message.
struct LogLine {
    int ms = -1;
    QString message;
};

// Milliseconds from one stamp to a later one, across midnight.
int msBetween(int from, int to)
{
    return to >= from ? to - from : to + 24 * 3600 * 1000 - from;
}

} // namespace

// The launcher itself on a sway session of another user, with XWayland and a bar that hosts
// status-notifier items, as a user's session has them: where its cards land, as the compositor's
// screenshots show, when the compositor's idle protocol holds a reminder back, what it registers
// with the bar, and how it ends. Rows share one session; a launcher of its own for each.
class tst_WaylandReminder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void reminders_data();
    void reminders();
    void trayItem();
    void trayFollowsTheBar();
    void trayMenu_data();
    void trayMenu();
    void ending_data();
    void ending();
    void openHandsDownTheSessionEnvironment();
    void waitsForRoom();
    void trayMenuKeys_data();
    void trayMenuKeys();
    void keyboardStaysWithTheUser_data();
    void keyboardStaysWithTheUser();
    void handedDownConnection_data();
    void handedDownConnection();

private:
    // Starts the launcher as the session's user, with these settings over the session's
    // environment, without the variables named in `without`, through `wrapper` (a command that runs
    // the rest) when given.
    void startLauncher(const testsupport::WaylandSession& on, const Settings& settings,
        const QStringList& without = {}, const QStringList& wrapper = {});
    void stopLauncher();
    QList<LogLine> log() const;
    QString logText() const;
    // A screenshot of the session, taken while the test's event loop runs on.
    QImage screenshot(const testsupport::WaylandSession& of);
    // Screenshots the session until each place holds a card exactly and each empty one none, or the
    // time is up; says what it saw last. The last shot is kept in `shot`.
    QString waitForCards(const testsupport::WaylandSession& of, const QVector<QRect>& places,
        const QVector<QRect>& empty, QImage* shot = nullptr, int timeoutMs = 20000);
    // Waits for the launcher's item among those the bar's watcher holds; false when none came.
    bool waitForItem(QString* service, QString* path);
    void saveShot(const QImage& shot) const;

    std::unique_ptr<testsupport::WaylandSession> session;
    QDBusConnection bus { QString() };
    QProcess launcher;
    QString logPath;
};

void tst_WaylandReminder::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
    session = std::make_unique<testsupport::WaylandSession>();
    testsupport::WaylandSession::Options options;
    options.xwayland = true;
    options.bottomBar = bar;
    options.tray = true;
    const QString why = session->startSway(options);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    bus = QDBusConnection::connectToBus(session->busAddress(), QStringLiteral("sway session"));
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
}

void tst_WaylandReminder::cleanup()
{
    stopLauncher();
}

void tst_WaylandReminder::startLauncher(const testsupport::WaylandSession& on, const Settings& settings,
    const QStringList& without, const QStringList& wrapper)
{
    QProcessEnvironment environment = on.clientEnvironment();
    for (const QString& name : without)
        environment.remove(name);
    logPath = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/launcher.log");
    // The launcher writes over an old log without cutting it short: a row would read the last one's.
    QFile::remove(logPath);
    // Nothing opens the main application, and nothing else happens in the minutes the test takes
    // unless the row says so.
    environment.insert(QStringLiteral("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH"), QStringLiteral("-1"));
    environment.insert(QStringLiteral("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU"), QStringLiteral("1"));
    environment.insert(firstDelay, QStringLiteral("3600"));
    environment.insert(QStringLiteral("VNLITE_LOG_FILE_PATH"), logPath);
    for (const auto& setting : settings)
        environment.insert(setting.first, setting.second);
    // Under the leak checker: the full unwinder, so that the leaks of Qt's Wayland platform are told
    // from ours by their stacks (tests/support/lsan.supp).
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":fast_unwind_on_malloc=0"));
    launcher.setProcessEnvironment(environment);
    QStringList command = wrapper + on.asUser();
    command << on.userProgram(testsupport::launcherPath());
    launcher.start(command.takeFirst(), command);
    QVERIFY(launcher.waitForStarted(5000));
}

void tst_WaylandReminder::stopLauncher()
{
    testsupport::stopProgram(launcher);
}

QList<LogLine> tst_WaylandReminder::log() const
{
    QList<LogLine> lines;
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // "14:03:07:095 (Debug): Showing first notification because 905 seconds have elapsed"
    static const QRegularExpression format(
        QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d) \\(\\w+\\): (.*)$"));
    const QStringList texts = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& text : texts) {
        const QRegularExpressionMatch match = format.match(text);
        if (!match.hasMatch())
            continue;
        const QTime time = QTime::fromString(match.captured(1), QStringLiteral("hh:mm:ss:zzz"));
        lines.append({ time.msecsSinceStartOfDay(), match.captured(2) });
    }
    return lines;
}

QString tst_WaylandReminder::logText() const
{
    QFile file(logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(no log)");
}

QImage tst_WaylandReminder::screenshot(const testsupport::WaylandSession& of)
{
    const QProcessEnvironment environment = of.clientEnvironment();
    const QString file = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/shot.png");
    QFile::remove(file);
    QProcess grim;
    grim.setProcessEnvironment(environment);
    QSignalSpy finished(&grim, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    grim.start(QStringLiteral("setpriv"), of.asUser().mid(1) + QStringList { QStringLiteral("grim"), file });
    if (!finished.wait(10000) || grim.exitCode() != 0)
        return {};
    return QImage(file);
}

QString tst_WaylandReminder::waitForCards(const testsupport::WaylandSession& of, const QVector<QRect>& places,
    const QVector<QRect>& empty, QImage* shot, int timeoutMs)
{
    QString seen;
    const QDeadlineTimer deadline(timeoutMs);
    do {
        const QImage image = screenshot(of);
        seen = testsupport::cardProblems(image, places, 1, empty, testsupport::CardPaint::Striped);
        if (shot)
            *shot = image;
        if (seen.isEmpty())
            return {};
        QTest::qWait(100);
    } while (!deadline.hasExpired() && launcher.state() == QProcess::Running);
    return seen;
}

bool tst_WaylandReminder::waitForItem(QString* service, QString* path)
{
    const QDeadlineTimer deadline(15000);
    do {
        if (testsupport::registeredItemOf(bus, launcher.processId(), service, path))
            return true;
        QTest::qWait(100);
    } while (!deadline.hasExpired() && launcher.state() == QProcess::Running);
    return false;
}

void tst_WaylandReminder::saveShot(const QImage& shot) const
{
    QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS));
    shot.save(QStringLiteral(VORNETH_SCREENSHOTS "/sway-%1.png")
                  .arg(QString::fromLatin1(QTest::currentDataTag()).isEmpty()
                          ? QString::fromLatin1(QTest::currentTestFunction())
                          : QString::fromLatin1(QTest::currentDataTag())
                                .replace(QLatin1Char(' '), QLatin1Char('-'))));
}

void tst_WaylandReminder::reminders_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<int>("pointerPeriod"); // ms between two nudges of the pointer, none at 0
    QTest::addColumn<int>("cards");

    // A reminder at the first tick, and the user never counted idle.
    QTest::newRow("first reminder") << Settings { { firstDelay, QStringLiteral("0") },
        { idleThreshold, QStringLiteral("0") } }
                                    << 0 << 1;
    // A tick a second, idle after more than a second without input, the first reminder due at 5 s.
    const Settings idleAfterASecond { { tick, QStringLiteral("1") }, { idleThreshold, QStringLiteral("1") },
        { firstDelay, QStringLiteral("5") } };
    // The headless seat has no input at all: the compositor reports the user idle.
    QTest::newRow("idle") << idleAfterASecond << 0 << 0;
    // The pointer moves, which the compositor reports through its idle protocol; XWayland runs too.
    // Every 300 ms, within the idle protocol's half second: the compositor never reports idle.
    QTest::newRow("pointer moving") << idleAfterASecond << 300 << 1;
    // Every 900 ms: reported idle after half a second, and back at the next nudge, so never idle for
    // more than a second.
    QTest::newRow("pointer pausing") << idleAfterASecond << 900 << 1;
    // A reminder every second: each new card stacks above the one before.
    QTest::newRow("two stacked") << Settings { { tick, QStringLiteral("1") },
        { idleThreshold, QStringLiteral("0") }, { firstDelay, QStringLiteral("0") },
        { laterDelay, QStringLiteral("1") } }
                                 << 0 << 2;
}

void tst_WaylandReminder::reminders()
{
    QFETCH(Settings, settings);
    QFETCH(int, pointerPeriod);
    QFETCH(int, cards);

    // The pointer nudged back and forth, as a user's hand on the mouse does.
    QTimer nudge;
    int step = 1;
    connect(&nudge, &QTimer::timeout, this, [this, &step] {
        session->swaymsg({ QStringLiteral("seat"), QStringLiteral("seat0"), QStringLiteral("cursor"),
            QStringLiteral("move"), QString::number(step), QStringLiteral("0") });
        step = -step;
    });
    if (pointerPeriod > 0)
        nudge.start(pointerPeriod);
    startLauncher(*session, settings);

    const QRect area(QPoint(0, 0), output - QSize(0, bar));
    const auto setting = [&settings](const QString& name) {
        for (const auto& pair : settings) {
            if (pair.first == name)
                return pair.second.toInt();
        }
        return -1;
    };
    const auto skips = [this] {
        QList<LogLine> lines;
        for (const LogLine& line : log()) {
            if (line.message == QLatin1String("Skipping check because of the idle"))
                lines.append(line);
        }
        return lines;
    };

    if (cards == 0) {
        // Held back at the tick the first reminder is due, and at the next: no card.
        const int due = setting(firstDelay);
        QTRY_VERIFY2_WITH_TIMEOUT(!skips().isEmpty() && !log().isEmpty()
                && msBetween(log().constFirst().ms, skips().constLast().ms) >= (due + 1) * 1000,
            qPrintable(logText()), 20000);
        const QImage shot = screenshot(*session);
        saveShot(shot);
        const QString seen = testsupport::cardProblems(
            shot, {}, 1, { testsupport::cardSlot(area, 0) }, testsupport::CardPaint::Striped);
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
        const QString text = logText();
        QVERIFY2(!text.contains(QLatin1String("Showing")), qPrintable(text));
        // The idle source is made at the first poll, a second after the start, and knows no input
        // before it: idle for more than a whole second after that comes at the fourth poll at the
        // earliest. A threshold cut short, or an idle time that runs ahead, skips sooner.
        const int firstSkip = msBetween(log().constFirst().ms, skips().constFirst().ms);
        QVERIFY2(firstSkip >= 3500, qPrintable(QString::number(firstSkip) + QStringLiteral(" ms\n") + text));
        return;
    }

    QVector<QRect> places;
    for (int n = 0; n < cards; ++n)
        places << testsupport::cardSlot(area, n);
    QImage shot;
    const QString seen = waitForCards(*session, places, {}, &shot);
    QVERIFY2(seen.isEmpty(),
        qPrintable(
            seen + QLatin1Char('\n') + logText() + QString::fromLocal8Bit(launcher.readAllStandardError())));
    saveShot(shot);
    // Drawn without OpenGL: Qt's EGL integration, and the driver behind it, would cost the launcher
    // some 50 MB for nothing it draws.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(launcher.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char* library : { "wayland-graphics-integration-client", "libEGL" })
        QVERIFY2(!mapped.contains(library), library);
    // The layer shell through the launcher's own module, which an X11 session never loads.
    QVERIFY(mapped.contains("/vorneth-launcher/layershell.so"));

    const QList<LogLine> lines = log();
    QVERIFY2(skips().isEmpty(), qPrintable(logText()));
    // Each reminder when it is due, by the launcher's own clock and by its log's stamps.
    static const QRegularExpression first(
        QStringLiteral("^Showing first notification because (\\d+) seconds have elapsed$"));
    static const QRegularExpression another(
        QStringLiteral("^Showing another notification because (\\d+) seconds have elapsed$"));
    int firstAt = -1;
    int anotherAt = -1;
    for (const LogLine& line : lines) {
        QRegularExpressionMatch match = first.match(line.message);
        if (match.hasMatch() && firstAt < 0) {
            QVERIFY2(match.captured(1).toInt() >= setting(firstDelay), qPrintable(line.message));
            firstAt = line.ms;
        }
        match = another.match(line.message);
        if (match.hasMatch() && anotherAt < 0) {
            QVERIFY2(match.captured(1).toInt() >= setting(laterDelay), qPrintable(line.message));
            anotherAt = line.ms;
        }
    }
    QVERIFY2(firstAt >= 0, qPrintable(logText()));
    QVERIFY2(
        msBetween(lines.constFirst().ms, firstAt) >= setting(firstDelay) * 1000 - 500, qPrintable(logText()));
    if (cards > 1) {
        QVERIFY2(anotherAt >= 0, qPrintable(logText()));
        QVERIFY2(msBetween(firstAt, anotherAt) >= setting(laterDelay) * 1000 - 500, qPrintable(logText()));
    }
}

// The bar is the session's status-notifier host: the launcher's icon is an item there, with its menu.
void tst_WaylandReminder::trayItem()
{
    startLauncher(*session, {});
    QString service;
    QString path;
    QVERIFY2(waitForItem(&service, &path),
        qPrintable(logText() + QString::fromLocal8Bit(launcher.readAllStandardError())));
    QCOMPARE(testsupport::itemProperty(bus, service, path, QStringLiteral("Title")).toString(),
        QStringLiteral("VornethNotifier"));
    QStringList labels;
    for (const testsupport::MenuEntry& entry : testsupport::itemMenu(bus, service, path))
        labels << entry.properties.value(QStringLiteral("label")).toString();
    QCOMPARE(labels, (QStringList { QStringLiteral("Open Vorneth"), QStringLiteral("Exit") }));
    // Kept for a look by eye: the icon in the bar.
    const QImage shot = screenshot(*session);
    saveShot(shot);
    QCOMPARE(launcher.state(), QProcess::Running);
}

namespace {

// Ends the session's bar, whose tray is the status-notifier watcher, and waits until the watcher has
// left the bus; false when it stays.
bool stopBar(const testsupport::WaylandSession& session, const QDBusConnection& bus)
{
    // sway starts its bars detached: this session's is the swaybar in this session's runtime folder.
    const QByteArray runtime = "XDG_RUNTIME_DIR="
        + session.clientEnvironment().value(QStringLiteral("XDG_RUNTIME_DIR")).toLocal8Bit();
    int stopped = 0;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : processes) {
        QFile name(QStringLiteral("/proc/%1/comm").arg(pid));
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!name.open(QIODevice::ReadOnly) || name.readAll().trimmed() != "swaybar"
            || !environment.open(QIODevice::ReadOnly) || !environment.readAll().split('\0').contains(runtime))
            continue;
        if (::kill(pid.toInt(), SIGTERM) == 0)
            ++stopped;
    }
    if (stopped == 0)
        return false;
    const QDeadlineTimer deadline(10000);
    while (bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

// At sign-in the session starts the launcher beside the bar, which may come up after it; the bar
// may restart later. The icon comes with the bar each time.
void tst_WaylandReminder::trayFollowsTheBar()
{
    QVERIFY(stopBar(*session, bus));
    startLauncher(*session, {});
    // Up, with its settings logged, and no tray anywhere.
    QTRY_VERIFY_WITH_TIMEOUT(!log().isEmpty(), 10000);
    QVERIFY(session->swaymsg({ QStringLiteral("reload") }));
    QString service;
    QString path;
    QVERIFY2(waitForItem(&service, &path), qPrintable(logText()));

    QVERIFY(stopBar(*session, bus));
    QVERIFY(session->swaymsg({ QStringLiteral("reload") }));
    QVERIFY2(waitForItem(&service, &path), qPrintable(logText()));
    QStringList labels;
    for (const testsupport::MenuEntry& entry : testsupport::itemMenu(bus, service, path))
        labels << entry.properties.value(QStringLiteral("label")).toString();
    QCOMPARE(labels, (QStringList { QStringLiteral("Open Vorneth"), QStringLiteral("Exit") }));
    saveShot(screenshot(*session));
    QCOMPARE(launcher.state(), QProcess::Running);
}

void tst_WaylandReminder::trayMenu_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("clicks");
    // swaybar draws no menus: its right click asks the item for its own.
    QTest::newRow("right click in the bar") << QStringLiteral("ContextMenu") << 1;
    QTest::newRow("left click") << QStringLiteral("Activate") << 1;
    // The bar sends each click of a double click: the second neither chooses nor moves the menu.
    QTest::newRow("double click") << QStringLiteral("Activate") << 2;
}

// The launcher's own menu on a layer shell: in the corner above the bar, where the tray is.
void tst_WaylandReminder::trayMenu()
{
    QFETCH(QString, method);
    QFETCH(int, clicks);
    startLauncher(*session, {});
    QString service;
    QString path;
    QVERIFY2(waitForItem(&service, &path), qPrintable(logText()));
    const QImage before = screenshot(*session);
    QVERIFY(!before.isNull());
    const QRgb desktop = before.pixel(output.width() - 1, output.height() - bar - 1);
    // The bar's own clicks, at the icon in the bar's right end, 150 ms apart as a hand double-clicks.
    for (int click = 0; click < clicks; ++click) {
        if (click > 0)
            QTest::qWait(150);
        const QDBusMessage answer
            = testsupport::callAndWait(bus, service, path, QStringLiteral("org.kde.StatusNotifierItem"),
                method, { output.width() - 10, output.height() - 10 });
        QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
    }

    // Its bottom-right pixel on the usable area's corner, its left and top edges near by: a menu of
    // two entries, not a window mid-screen.
    const QPoint corner(output.width() - 1, output.height() - bar - 1);
    QImage shot;
    int left = -1;
    int top = -1;
    const QDeadlineTimer deadline(10000);
    while (left < 0 && !deadline.hasExpired()) {
        QTest::qWait(100);
        shot = screenshot(*session);
        if (shot.isNull() || shot.pixel(corner) == desktop)
            continue;
        for (left = corner.x(); left > 0 && shot.pixel(left - 1, corner.y()) != desktop; --left) { }
        for (top = corner.y(); top > 0 && shot.pixel(corner.x(), top - 1) != desktop; --top) { }
    }
    saveShot(shot);
    QVERIFY2(left >= 0, "no menu in the corner above the bar");
    const QSize size(corner.x() + 1 - left, corner.y() + 1 - top);
    QVERIFY2(size.width() >= 60 && size.width() <= 400 && size.height() >= 30 && size.height() <= 150,
        qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
    QCOMPARE(launcher.state(), QProcess::Running);
}

void tst_WaylandReminder::ending_data()
{
    QTest::addColumn<bool>("fromMenu");
    // The menu's "Exit", sent through the item's exported menu as the bar does when it is clicked:
    // the headless seat has no pointer to click with.
    QTest::newRow("Exit") << true;
    // The session's end.
    QTest::newRow("SIGTERM") << false;
}

void tst_WaylandReminder::ending()
{
    QFETCH(bool, fromMenu);
    startLauncher(*session, {});
    QString service;
    QString path;
    QVERIFY2(waitForItem(&service, &path), qPrintable(logText()));
    if (fromMenu)
        QVERIFY(testsupport::clickMenuEntry(bus, service, path, QStringLiteral("Exit")));
    else
        QCOMPARE(::kill(pid_t(launcher.processId()), SIGTERM), 0);
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
    QVERIFY2(launcher.exitStatus() == QProcess::NormalExit,
        qPrintable(QString::fromLocal8Bit(launcher.readAllStandardError().right(3000))));
    QCOMPARE(launcher.exitCode(), 0);
}

// "Open Vorneth" on a layer shell: the URL handler (the stand-in main application, the session
// user's handler of vorneth:// through the real xdg-open) starts in the session's environment, not
// as a layer surface without frames.
void tst_WaylandReminder::openHandsDownTheSessionEnvironment()
{
    const QProcessEnvironment client = session->clientEnvironment();
    const QString home = client.value(QStringLiteral("HOME"));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.local/share/applications")));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.config")));
    QFile entry(home + QStringLiteral("/.local/share/applications/vorneth-standin.desktop"));
    QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A copy the session's user may run wherever the build lies (a checkout only root may enter).
    const QString standin = home + QStringLiteral("/vorneth-standin");
    QFile::remove(standin);
    QVERIFY(QFile::copy(testsupport::standinPath(), standin));
    QVERIFY(QFile::setPermissions(standin,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther));
    entry.write(testsupport::urlHandlerEntry(standin));
    entry.close();
    QFile defaults(home + QStringLiteral("/.config/mimeapps.list"));
    QVERIFY(defaults.open(QIODevice::WriteOnly | QIODevice::Truncate));
    defaults.write("[Default Applications]\nx-scheme-handler/vorneth=vorneth-standin.desktop\n");
    defaults.close();
    const QString urls = client.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/urls");

    startLauncher(*session, { { QStringLiteral("VORNETH_STANDIN_URL_LOG"), urls } });
    QString service;
    QString path;
    QVERIFY2(waitForItem(&service, &path), qPrintable(logText()));
    QVERIFY(testsupport::clickMenuEntry(bus, service, path, QStringLiteral("Open Vorneth")));
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(launcher.exitCode(), 0);
    QFile opened(urls);
    QTRY_VERIFY_WITH_TIMEOUT(opened.exists(), 10000);
    QFile environment(urls + QStringLiteral(".environment"));
    QTRY_VERIFY_WITH_TIMEOUT(environment.size() > 0, 10000);
    QVERIFY(opened.open(QIODevice::ReadOnly) && environment.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), QByteArray("vorneth://register?actionSource=launcher&browserType=embedded\n"));
    const QList<QByteArray> lines = environment.readAll().split('\n');
    for (const QByteArray& line : lines) {
        for (const char* name : { "QT_WAYLAND_SHELL_INTEGRATION", "QT_WAYLAND_DISABLE_WINDOWDECORATION",
                 "QT_XCB_GL_INTEGRATION", "QT_QPA_PLATFORM" })
            QVERIFY2(!line.startsWith(QByteArray(name) + '='), line.constData());
    }
    // The session's own variables are there, as they were given.
    QVERIFY(lines.contains("WAYLAND_DISPLAY=" + client.value(QStringLiteral("WAYLAND_DISPLAY")).toUtf8()));
}

// An output with room for one card only: a reminder due while a card is up waits, and slides in
// once that card has closed, never above it.
void tst_WaylandReminder::waitsForRoom()
{
    testsupport::WaylandSession small;
    testsupport::WaylandSession::Options options;
    options.resolution = QSize(1920, 200);
    const QString why = small.startSway(options);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const QRect area(0, 0, 1920, 200);
    const QRect lowest = testsupport::cardSlot(area, 0);
    QVERIFY(lowest.top() >= 6 && testsupport::cardSlot(area, 1).top() < 0);

    QElapsedTimer clock;
    clock.start();
    startLauncher(small,
        { { tick, QStringLiteral("1") }, { idleThreshold, QStringLiteral("0") },
            { firstDelay, QStringLiteral("0") }, { laterDelay, QStringLiteral("1") } });

    // The first card comes at once, and is shown for 3 s and faded for 1 s before the next can take
    // its place; meanwhile no card anywhere above it, not even cut off by the output's top. The
    // first card came to rest after the last shot without it began, and the next before the first
    // shot with it ended: from the one to the other is the least time between them, whatever the
    // load.
    const QRect above(0, 0, area.width(), lowest.top() - 6);
    const QDeadlineTimer deadline(30000);
    QImage shot;
    QImage firstCard;
    qint64 lastWithoutFirst = 0;
    qint64 firstWithNext = -1;
    while (firstWithNext < 0 && !deadline.hasExpired()) {
        const qint64 started = clock.elapsed();
        shot = screenshot(small).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!shot.isNull());
        for (int y = above.top(); y <= above.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = above.left(); x <= above.right(); ++x) {
                if (line[x] == testsupport::cardStripe) {
                    saveShot(shot);
                    QFAIL(qPrintable(QStringLiteral("a card above the lowest, at (%1,%2)").arg(x).arg(y)));
                }
            }
        }
        const bool atRest
            = testsupport::cardProblems(shot, { lowest }, 1, {}, testsupport::CardPaint::Striped).isEmpty();
        if (firstCard.isNull() && atRest)
            firstCard = shot.copy(lowest);
        else if (firstCard.isNull())
            lastWithoutFirst = started;
        else if (atRest && shot.copy(lowest) != firstCard)
            firstWithNext = clock.elapsed();
        QTest::qWait(100);
    }
    QVERIFY2(!firstCard.isNull() && firstWithNext >= 0, qPrintable(logText()));
    QVERIFY2(firstWithNext - lastWithoutFirst >= 4000,
        qPrintable(QStringLiteral("the next card after %1 ms").arg(firstWithNext - lastWithoutFirst)));
    QVERIFY2(logText().contains(QLatin1String("Showing another notification")), qPrintable(logText()));
    saveShot(shot);
    stopLauncher();
}

void tst_WaylandReminder::trayMenuKeys_data()
{
    QTest::addColumn<QStringList>("keys"); // as wtype takes them
    QTest::addColumn<bool>("exits"); // "Exit" chosen; else the menu closes and the launcher runs on
    QTest::newRow("Escape") << QStringList { QStringLiteral("-k"), QStringLiteral("Escape") } << false;
    QTest::newRow("Up and Return") << QStringList { QStringLiteral("-k"), QStringLiteral("Up"),
        QStringLiteral("-k"), QStringLiteral("Return") }
                                   << true;
}

// The launcher's own menu on a layer shell takes the keyboard while it is open: Escape closes it,
// Up and Return choose its last entry, "Exit". The headless seat has no keyboard of its own: virtual
// ones stand in (wtype, through the compositor's virtual-keyboard protocol), one that lives through
// the test, so that the launcher holds its keyboard before the menu opens, and one that types.
void tst_WaylandReminder::trayMenuKeys()
{
    QFETCH(QStringList, keys);
    QFETCH(bool, exits);
    if (QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty())
        QSKIP("wtype is not installed");
    const auto hasKeyboard = [this] {
        const QJsonArray seats = QJsonDocument::fromJson(
            session->swayQuery({ QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_seats") }))
                                     .array();
        // WL_SEAT_CAPABILITY_KEYBOARD
        return !seats.isEmpty()
            && (seats.first().toObject().value(QStringLiteral("capabilities")).toInt() & 2);
    };
    QProcess keyboard;
    keyboard.setProcessEnvironment(session->clientEnvironment());
    keyboard.start(QStringLiteral("setpriv"),
        session->asUser().mid(1)
            + QStringList { QStringLiteral("wtype"), QStringLiteral("-s"), QStringLiteral("3600000") });
    const auto keyboardGone = qScopeGuard([&keyboard] {
        keyboard.kill();
        keyboard.waitForFinished(5000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(hasKeyboard(), 10000);

    startLauncher(*session, {});
    QString service;
    QString path;
    QVERIFY2(waitForItem(&service, &path), qPrintable(logText()));
    const QPoint corner(output.width() - 1, output.height() - bar - 1);
    const QRgb desktop = screenshot(*session).pixel(corner);
    const QDBusMessage answer
        = testsupport::callAndWait(bus, service, path, QStringLiteral("org.kde.StatusNotifierItem"),
            QStringLiteral("ContextMenu"), { output.width() - 10, output.height() - 10 });
    QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
    // Each look takes its time: bounded by the clock, not by a count of looks.
    const auto cornerBecomes = [&](bool menu) {
        const QDeadlineTimer deadline(10000);
        do {
            const QImage shot = screenshot(*session);
            if (!shot.isNull() && (shot.pixel(corner) != desktop) == menu)
                return true;
            QTest::qWait(100);
        } while (!deadline.hasExpired());
        return false;
    };
    QVERIFY2(cornerBecomes(true), "no menu in the corner");

    QProcess typing;
    typing.setProcessEnvironment(session->clientEnvironment());
    // A new virtual keyboard loses a key typed before the compositor has set it up: a pause first,
    // long enough for a loaded machine (300 ms once lost both keys there).
    typing.start(QStringLiteral("setpriv"),
        session->asUser().mid(1)
            + QStringList { QStringLiteral("wtype"), QStringLiteral("-s"), QStringLiteral("1000") } + keys);
    QVERIFY(typing.waitForFinished(10000));
    QCOMPARE(typing.exitCode(), 0);
    if (exits) {
        QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
        QCOMPARE(launcher.exitCode(), 0);
    } else {
        QVERIFY2(cornerBecomes(false), "the menu stayed");
        QCOMPARE(launcher.state(), QProcess::Running);
    }
}

void tst_WaylandReminder::keyboardStaysWithTheUser_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QStringList>("without"); // variables of the session the launcher does not get
    QTest::addColumn<bool>("hideLayerShellPlugin");
    QTest::addColumn<QRect>("area"); // where the card's corner is
    QTest::addColumn<QString>("because"); // in the log

    const QRect aboveBar(QPoint(0, 0), output - QSize(0, bar));
    const QRect onX(QPoint(0, 0), output);
    QTest::newRow("layer shell") << Settings() << QStringList() << false << aboveBar
                                 << QStringLiteral("The compositor offers a layer shell");
    // Qt tries X11 first, finds no X server, and comes to Wayland: the layer shell places the cards.
    QTest::newRow("X11 first, no X server")
        << Settings { { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb;wayland") } }
        << QStringList { QStringLiteral("DISPLAY") } << false << aboveBar
        << QStringLiteral("The compositor offers a layer shell");
    // The user's shell integration makes every window of ours an ordinary one: the cards run on the
    // session's X server instead.
    QTest::newRow("another shell integration")
        << Settings { { QStringLiteral("QT_WAYLAND_SHELL_INTEGRATION"), QStringLiteral("xdg-shell") } }
        << QStringList() << false << onX << QStringLiteral("names another shell integration (xdg-shell)");
    QTest::newRow("no layer-shell plugin")
        << Settings() << QStringList() << true << onX
        << QStringLiteral("layer-shell plugin (layer-shell-qt) is not installed");
}

// Whatever carries the cards, the keys the user types while one is up go to the window in front of
// the user (a line being typed into), none to the card. Keys come through the compositor's virtual
// keyboard (wtype), as any keyboard's do.
void tst_WaylandReminder::keyboardStaysWithTheUser()
{
    QFETCH(Settings, settings);
    QFETCH(QStringList, without);
    QFETCH(bool, hideLayerShellPlugin);
    QFETCH(QRect, area);
    QFETCH(QString, because);
    if (QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty())
        QSKIP("wtype is not installed");

    QStringList wrapper;
    QTemporaryDir plugins(QStringLiteral("/tmp/vorneth-plugins-XXXXXX"));
    if (hideLayerShellPlugin) {
        // A machine without the layer-shell package: for the launcher's process alone, in a mount
        // namespace of its own, the toolkit's folder of shell integrations holds every one but that.
        const QString installed = QLibraryInfo::location(QLibraryInfo::PluginsPath)
            + QStringLiteral("/wayland-shell-integration");
        QVERIFY(QFile::exists(installed + QStringLiteral("/liblayer-shell.so")));
        QVERIFY(plugins.isValid());
        QVERIFY(QFile::setPermissions(plugins.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        const QStringList files = QDir(installed).entryList({ QStringLiteral("*.so") }, QDir::Files);
        for (const QString& file : files) {
            if (file != QLatin1String("liblayer-shell.so"))
                QVERIFY(QFile::link(installed + QLatin1Char('/') + file, plugins.filePath(file)));
        }
        wrapper = QStringList { QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--"),
            QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("mount --bind \"$0\" \"$1\" && shift && exec \"$@\""), plugins.path(), installed };
    }

    // The window in front of the user: alone on the workspace, it has the keyboard.
    QProcess recorder;
    QProcessEnvironment recorderEnvironment = session->clientEnvironment();
    recorderEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    recorderEnvironment.remove(QStringLiteral("DISPLAY"));
    recorder.setProcessEnvironment(recorderEnvironment);
    recorder.start(QStringLiteral("setpriv"),
        session->asUser().mid(1) + QStringList { session->userProgram(QStringLiteral(KEY_RECORDER)) });
    QVERIFY(recorder.waitForStarted(5000));
    QByteArray said;
    const auto lastText = [&recorder, &said] {
        said += recorder.readAllStandardOutput();
        const int at = said.lastIndexOf("TEXT ");
        return at < 0 ? QByteArray() : said.mid(at + 5).split('\n').constFirst();
    };
    const auto hasFocus = [&recorder, &said] {
        said += recorder.readAllStandardOutput();
        return said.lastIndexOf("FOCUS") > said.lastIndexOf("LOST");
    };
    QTRY_VERIFY2_WITH_TIMEOUT(hasFocus(), said.constData(), 15000);
    const auto type = [this](const QString& keys) {
        QProcess wtype;
        wtype.setProcessEnvironment(session->clientEnvironment());
        wtype.start(QStringLiteral("setpriv"),
            session->asUser().mid(1)
                + QStringList { QStringLiteral("wtype"), QStringLiteral("-s"), QStringLiteral("300"),
                    QStringLiteral("-d"), QStringLiteral("120"), keys });
        return wtype.waitForFinished(10000) && wtype.exitStatus() == QProcess::NormalExit
            && wtype.exitCode() == 0;
    };
    // Each run of wtype is a keyboard of its own, whose keymap the window learns with its first key:
    // a pause before the keys lets it settle. A key before the card, to see the keys arrive.
    QVERIFY(type(QStringLiteral("r")));
    QTRY_VERIFY2_WITH_TIMEOUT(!lastText().isEmpty(), said.constData(), 10000);

    startLauncher(*session,
        settings
            + Settings { { tick, QStringLiteral("1") }, { idleThreshold, QStringLiteral("0") },
                { firstDelay, QStringLiteral("0") }, { laterDelay, QStringLiteral("1") } },
        without, wrapper);
    QImage shot;
    const QString seen = waitForCards(*session, { testsupport::cardSlot(area, 0) }, {}, &shot);
    saveShot(shot);
    QVERIFY2(seen.isEmpty(),
        qPrintable(
            seen + QLatin1Char('\n') + logText() + QString::fromLocal8Bit(launcher.readAllStandardError())));

    // Typed while cards come, one a second: each new one would take the keyboard, if any did. Every
    // key reaches the window, in order.
    const QString typed = QStringLiteral("vornethkeys12345");
    const int typingFrom = QTime::currentTime().msecsSinceStartOfDay();
    QVERIFY(type(typed));
    const int typingTo = QTime::currentTime().msecsSinceStartOfDay();
    QTRY_VERIFY2_WITH_TIMEOUT(lastText().endsWith(typed.toUtf8()), said.constData(), 10000);
    bool cameMeanwhile = false;
    for (const LogLine& line : log()) {
        cameMeanwhile = cameMeanwhile
            || (line.message.startsWith(QLatin1String("Showing another notification"))
                && msBetween(typingFrom, line.ms) <= msBetween(typingFrom, typingTo));
    }
    QVERIFY2(cameMeanwhile, qPrintable(logText()));
    const QString text = logText();
    QVERIFY2(text.contains(because), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("no layer shell")), qPrintable(text));
    recorder.closeWriteChannel();
    if (!recorder.waitForFinished(5000))
        recorder.kill();
}

void tst_WaylandReminder::handedDownConnection_data()
{
    QTest::addColumn<bool>("xServer");
    // The launcher runs on X: the connection is nobody's, and no program it starts inherits it.
    QTest::newRow("X server") << true;
    // Qt's Wayland platform takes the connection.
    QTest::newRow("no X server") << false;
}

// Started as a compositor starts a client: a connection already made to it, handed down in
// WAYLAND_SOCKET, and no WAYLAND_DISPLAY. The test makes that connection to sway's socket itself,
// as sway would for a client of its own; the launcher comes up, with its icon and its card.
void tst_WaylandReminder::handedDownConnection()
{
    QFETCH(bool, xServer);
    const QProcessEnvironment client = session->clientEnvironment();
    const QByteArray path = QFile::encodeName(client.value(QStringLiteral("XDG_RUNTIME_DIR"))
        + QLatin1Char('/') + client.value(QStringLiteral("WAYLAND_DISPLAY")));
    // Inherited by the launcher: not closed on exec.
    const int connection = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(connection >= 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QVERIFY(::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    QStringList without { QStringLiteral("WAYLAND_DISPLAY") };
    if (!xServer)
        without << QStringLiteral("DISPLAY");
    startLauncher(*session,
        { { QStringLiteral("WAYLAND_SOCKET"), QString::number(connection) }, { tick, QStringLiteral("1") },
            { idleThreshold, QStringLiteral("0") }, { firstDelay, QStringLiteral("0") } },
        without);
    ::close(connection);
    QString service;
    QString itemPath;
    QVERIFY2(waitForItem(&service, &itemPath),
        qPrintable(logText() + QString::fromLocal8Bit(launcher.readAllStandardError())));
    QTRY_VERIFY2_WITH_TIMEOUT(
        logText().contains(QLatin1String("Showing first notification")), qPrintable(logText()), 15000);
    if (xServer) {
        const QString seen
            = waitForCards(*session, { testsupport::cardSlot(QRect(QPoint(0, 0), output), 0) }, {});
        QVERIFY2(seen.isEmpty(), qPrintable(seen));
    }
    QVERIFY2(logText().contains(QLatin1String("handed its connection down")), qPrintable(logText()));
    QCOMPARE(launcher.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_WaylandReminder)
#include "tst_waylandreminder.moc"
