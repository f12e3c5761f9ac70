#include "tests/support/desktop.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"
#include "tests/support/statusnotifieritem.h"
#include "tests/support/statusnotifierwatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testsupport::viewableWindows;
using testsupport::xdotool;

QRect openMenu(qint64 pid, const QRect& panel = testsupport::trayPanel)
{
    for (const testsupport::Window& window : viewableWindows(pid)) {
        if (!panel.contains(window.geometry) && window.geometry.width() > 20 && window.geometry.height() > 20)
            return window.geometry;
    }
    return {};
}

QRect iconIn(qint64 pid, const QRect& panel)
{
    for (const testsupport::Window& window : viewableWindows(pid)) {
        if (panel.contains(window.geometry))
            return window.geometry;
    }
    return {};
}

QImage grab(const QRect& area, const QString& fileName)
{
    testsupport::screenshot(fileName, area);
    return QImage(fileName);
}

const QString registration = QStringLiteral("vorneth://register?actionSource=launcher&browserType=embedded");

// Longer than the double-click interval of any desktop's settings (Qt's default is 400 ms): a click
// this long after the first is a click of its own.
constexpr int afterDoubleClick = 700;

// How a user clicks the icon a second time after the click that opened the menu.
struct SecondClick {
    int delayMs = 0;
    // Where the second click lands from the first: a hand that moves a little while double-clicking,
    // towards the screen's middle, where the menu opens.
    int slip = 0;
};

} // namespace

Q_DECLARE_METATYPE(SecondClick)

namespace {

// Where a second click that slips lands from the first: towards the menu, which opens to the right of
// and below the pointer unless it is too near the right or bottom edge of the screen.
QPoint slipped(const QPoint& first, int slip)
{
    const QPoint middle(960, 540);
    return { first.x() <= middle.x() ? slip : -slip, first.y() <= middle.y() ? slip : -slip };
}

// Rows for each way of clicking a second time, after the columns that say where the tray is.
template<typename... Place> void addSecondClickRows(const QString& place, const Place&... where)
{
    const auto row = [&](const QString& how, SecondClick second) {
        (QTest::newRow(qPrintable(place + QStringLiteral(", ") + how)) << ... << where) << second;
    };
    row(QStringLiteral("double click"), { 150, 0 });
    row(QStringLiteral("double click that slips"), { 150, 2 });
    // The icon clicked again to close the menu.
    row(QStringLiteral("second click to close"), { afterDoubleClick, 0 });
}

} // namespace

class tst_Tray : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void clickOpensMenuAtCursor_data();
    void clickOpensMenuAtCursor();
    void exitEndsWithZeroAndNextStartClaims();
    void openVornethLaunchesWithoutReminder();
    void secondClickChoosesNothing_data();
    void secondClickChoosesNothing();
    void secondClickAfterActivateChoosesNothing_data();
    void secondClickAfterActivateChoosesNothing();
    void withoutDisplay_data();
    void withoutDisplay();

private:
    void start(QProcess& process, const QString& name);
    void startTray(const QString& edge, const QString& align);
    void screenshot(const QString& name);
    QRect waitForIcon(QProcess& process);
    void clickTwice(const QPoint& first, const SecondClick& second);
    void activateThenClick(const QPoint& first, const SecondClick& second);
    void openVornethByClick(const QRect& menu);

    QTemporaryDir m_folder;
    QProcess m_launcher;
    QProcess m_trayer;
    QRect m_panel;
    // The launcher's status-notifier item.
    QString m_itemService;
    QString m_itemPath;
};

void tst_Tray::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS)));
    QVERIFY(testsupport::registerUrlHandler());
}

void tst_Tray::init()
{
    // Also forgets the URLs handed over so far.
    QVERIFY(testsupport::registerUrlHandler());
    startTray(QStringLiteral("top"), QStringLiteral("right"));
    QCOMPARE(m_panel, testsupport::trayPanel);
    start(m_launcher, QString::fromLatin1(QTest::currentTestFunction()));
}

void tst_Tray::cleanup()
{
    xdotool({ QStringLiteral("key"), QStringLiteral("Escape") });
    // A launcher that chose "Open Vorneth" by mistake hands its URL over a moment after it ends: the
    // next row must not find it.
    if (QTest::currentTestFailed() && m_launcher.state() == QProcess::NotRunning)
        static_cast<void>(QTest::qWaitFor([] { return !testsupport::recordedUrls().isEmpty(); }, 5000));
    for (QProcess* process : { &m_launcher, &m_trayer }) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
}

// A tray host's panel of 200 x 32 pixels on this edge of the screen, in place of the one before;
// an empty edge: none.
void tst_Tray::startTray(const QString& edge, const QString& align)
{
    if (m_trayer.state() != QProcess::NotRunning) {
        m_trayer.kill();
        m_trayer.waitForFinished();
    }
    m_panel = QRect();
    if (edge.isEmpty())
        return;
    m_trayer.setStandardOutputFile(QProcess::nullDevice());
    m_trayer.setStandardErrorFile(QProcess::nullDevice());
    m_trayer.start(QStringLiteral("trayer"),
        { QStringLiteral("--edge"), edge, QStringLiteral("--align"), align, QStringLiteral("--widthtype"),
            QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
            QStringLiteral("--height"), QStringLiteral("32") });
    QVERIFY(m_trayer.waitForStarted());
    const auto panel = [this] {
        for (const testsupport::Window& window : viewableWindows(m_trayer.processId())) {
            if (window.geometry.width() * window.geometry.height() == 200 * 32)
                return window.geometry;
        }
        return QRect();
    };
    QTRY_VERIFY_WITH_TIMEOUT((m_panel = panel()).isValid(), 10000);
}

// Long delays and no main application: the launcher waits in the tray until the test acts.
void tst_Tray::start(QProcess& process, const QString& name)
{
    testsupport::startLauncher(process, m_folder.filePath(name),
        { { QStringLiteral("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS"), QStringLiteral("3600") },
            { QStringLiteral("VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS"), QStringLiteral("3600") },
            { QStringLiteral("VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH"), QStringLiteral("3600") },
            { QStringLiteral("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU"), QStringLiteral("1") } });
}

void tst_Tray::screenshot(const QString& name)
{
    testsupport::screenshot(QStringLiteral(VORNETH_SCREENSHOTS "/") + name + QStringLiteral(".png"));
}

// An empty rectangle, and a failed test, when the icon never docks.
QRect tst_Tray::waitForIcon(QProcess& process)
{
    QRect icon;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT((icon = testsupport::dockedIcon(process.processId())).isValid(), 10000);
    }();
    return icon;
}

void tst_Tray::clickOpensMenuAtCursor_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("left") << QStringLiteral("1");
    QTest::newRow("right") << QStringLiteral("3");
}

void tst_Tray::clickOpensMenuAtCursor()
{
    QFETCH(QString, button);
    const QRect icon = waitForIcon(m_launcher);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(openMenu(m_launcher.processId()).isNull());

    const QPoint cursor = icon.center();
    xdotool({ QStringLiteral("mousemove"), QString::number(cursor.x()), QString::number(cursor.y()),
        QStringLiteral("click"), button });
    QRect menu;
    QTRY_VERIFY_WITH_TIMEOUT((menu = openMenu(m_launcher.processId())).isValid(), 10000);
    screenshot(QStringLiteral("tray-menu-") + QString::fromLatin1(QTest::currentDataTag()));
    // The menu opens at the mouse; near the screen's edge it is moved to fit, keeping a corner there.
    QVERIFY2(menu.adjusted(-2, -2, 2, 2).contains(cursor),
        qPrintable(QStringLiteral("menu %1,%2 %3x%4, cursor %5,%6")
                       .arg(menu.x())
                       .arg(menu.y())
                       .arg(menu.width())
                       .arg(menu.height())
                       .arg(cursor.x())
                       .arg(cursor.y())));
    QVERIFY(menu.height() > menu.width() / 4); // two entries stacked
}

void tst_Tray::exitEndsWithZeroAndNextStartClaims()
{
    const QRect icon = waitForIcon(m_launcher);
    QVERIFY(!QTest::currentTestFailed());
    screenshot(QStringLiteral("tray-docked"));
    xdotool({ QStringLiteral("mousemove"), QString::number(icon.center().x()),
        QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("1") });
    QTRY_VERIFY_WITH_TIMEOUT(openMenu(m_launcher.processId()).isValid(), 10000);
    // First entry "Open Vorneth", second "Exit".
    xdotool(
        { QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return") });

    QTRY_COMPARE_WITH_TIMEOUT(m_launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(m_launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_launcher.exitCode(), 0);
    QVERIFY(testsupport::recordedUrls().isEmpty());

    // Its single instance is free again: the next launcher docks and stays.
    start(m_launcher, QStringLiteral("after-exit"));
    waitForIcon(m_launcher);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(m_launcher.state(), QProcess::Running);
}

void tst_Tray::openVornethLaunchesWithoutReminder()
{
    const QRect icon = waitForIcon(m_launcher);
    QVERIFY(!QTest::currentTestFailed());
    xdotool({ QStringLiteral("mousemove"), QString::number(icon.center().x()),
        QString::number(icon.center().y()), QStringLiteral("click"), QStringLiteral("1") });
    QTRY_VERIFY_WITH_TIMEOUT(openMenu(m_launcher.processId()).isValid(), 10000);
    xdotool({ QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return") });

    QTRY_COMPARE_WITH_TIMEOUT(m_launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(m_launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(),
        QStringList { QStringLiteral("vorneth://register?actionSource=launcher&browserType=embedded") },
        10000);
}

// The second click of a double click, at the same point or slipped by a few pixels, or a second
// click later on.
void tst_Tray::clickTwice(const QPoint& first, const SecondClick& second)
{
    const QString x = QString::number(first.x());
    const QString y = QString::number(first.y());
    if (second.slip == 0) {
        xdotool({ QStringLiteral("mousemove"), x, y, QStringLiteral("click"), QStringLiteral("--repeat"),
            QStringLiteral("2"), QStringLiteral("--delay"), QString::number(second.delayMs),
            QStringLiteral("1") });
        return;
    }
    const QPoint slip = slipped(first, second.slip);
    xdotool({ QStringLiteral("mousemove"), x, y, QStringLiteral("click"), QStringLiteral("1"),
        QStringLiteral("sleep"), QString::number(second.delayMs / 1000.0),
        QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(slip.x()),
        QString::number(slip.y()), QStringLiteral("click"), QStringLiteral("1") });
}

// The panel of a status-notifier desktop took the first click and calls Activate; the second goes
// where the pointer is.
void tst_Tray::activateThenClick(const QPoint& first, const SecondClick& second)
{
    xdotool({ QStringLiteral("mousemove"), QString::number(first.x()), QString::number(first.y()) });
    QDBusMessage activate = QDBusMessage::createMethodCall(
        m_itemService, m_itemPath, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate.setArguments({ first.x(), first.y() });
    QVERIFY(QDBusConnection::sessionBus().send(activate));
    QStringList click { QStringLiteral("sleep"), QString::number(second.delayMs / 1000.0) };
    if (second.slip != 0) {
        const QPoint slip = slipped(first, second.slip);
        click << QStringLiteral("mousemove_relative") << QStringLiteral("--") << QString::number(slip.x())
              << QString::number(slip.y());
    }
    xdotool(click << QStringLiteral("click") << QStringLiteral("1"));
}

// A user who opened the menu, read it and clicks "Open Vorneth", the first of its two entries.
void tst_Tray::openVornethByClick(const QRect& menu)
{
    const QPoint entry(menu.center().x(), menu.top() + menu.height() / 4);
    const QString shots = m_folder.filePath(QStringLiteral("menu-%1.png"));
    const QImage before = grab(menu, shots.arg(1));
    QVERIFY(!before.isNull());
    // The entry lights up under the pointer once the launcher has caught up with every click so far.
    // The menu takes its first motion for the one that opened it: the pointer moves on until it does.
    // (A screenshot takes a good part of a second: not a QTRY, which counts its rounds, not the time.)
    bool lit = false;
    const QDeadlineTimer deadline(20000);
    for (int step = 0; !lit && !deadline.hasExpired(); ++step) {
        xdotool({ QStringLiteral("mousemove"), QString::number(entry.x()),
            QString::number(entry.y() + step % 2) });
        lit = grab(menu, shots.arg(2)) != before;
    }
    QVERIFY(lit);
    QTest::qWait(afterDoubleClick);
    QCOMPARE(openMenu(m_launcher.processId(), m_panel), menu);
    xdotool({ QStringLiteral("click"), QStringLiteral("1") });
    QTRY_COMPARE_WITH_TIMEOUT(m_launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(m_launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registration }, 10000);
}

void tst_Tray::secondClickChoosesNothing_data()
{
    QTest::addColumn<QString>("edge");
    QTest::addColumn<QString>("align");
    QTest::addColumn<SecondClick>("second");
    const QList<QPair<QString, QString>> places = {
        { QStringLiteral("top"), QStringLiteral("left") },
        { QStringLiteral("top"), QStringLiteral("center") },
        { QStringLiteral("top"), QStringLiteral("right") },
        { QStringLiteral("right"), QStringLiteral("center") },
        { QStringLiteral("bottom"), QStringLiteral("right") },
        { QStringLiteral("bottom"), QStringLiteral("center") },
        { QStringLiteral("bottom"), QStringLiteral("left") },
        { QStringLiteral("left"), QStringLiteral("center") },
    };
    for (const auto& place : places)
        addSecondClickRows(place.first + QLatin1Char(' ') + place.second, place.first, place.second);
}

// People double-click tray icons out of habit, or click the icon again to close its menu: wherever
// the tray is, that never chooses an entry of the menu the first click opened. A click aimed at
// "Open Vorneth" afterwards still opens it.
void tst_Tray::secondClickChoosesNothing()
{
    QFETCH(QString, edge);
    QFETCH(QString, align);
    QFETCH(SecondClick, second);
    startTray(edge, align);
    QRect icon;
    QTRY_VERIFY_WITH_TIMEOUT((icon = iconIn(m_launcher.processId(), m_panel)).isValid(), 10000);
    clickTwice(icon.center(), second);

    // Had the clicks chosen an entry, the launcher would be gone before it reads the next ones.
    xdotool({ QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("mousemove"),
        QString::number(icon.center().x()), QString::number(icon.center().y()), QStringLiteral("click"),
        QStringLiteral("1") });
    QRect menu;
    QTRY_VERIFY_WITH_TIMEOUT((menu = openMenu(m_launcher.processId(), m_panel)).isValid(), 10000);
    screenshot(QStringLiteral("tray-second-click-") + edge + QLatin1Char('-') + align);
    QVERIFY(testsupport::recordedUrls().isEmpty());
    openVornethByClick(menu);
}

void tst_Tray::secondClickAfterActivateChoosesNothing_data()
{
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<SecondClick>("second");
    // The item's place in a panel along each edge of the screen.
    addSecondClickRows(QStringLiteral("top left"), QPoint(15, 15));
    addSecondClickRows(QStringLiteral("top"), QPoint(960, 15));
    addSecondClickRows(QStringLiteral("top right"), QPoint(1905, 15));
    addSecondClickRows(QStringLiteral("right"), QPoint(1905, 540));
    addSecondClickRows(QStringLiteral("bottom right"), QPoint(1905, 1065));
    addSecondClickRows(QStringLiteral("bottom"), QPoint(960, 1065));
    addSecondClickRows(QStringLiteral("bottom left"), QPoint(15, 1065));
    addSecondClickRows(QStringLiteral("left"), QPoint(15, 540));
}

// On a status-notifier desktop the panel takes the click on the icon and calls Activate, and the
// launcher opens its own menu at the mouse; the second click of a double click, or one to close the
// menu, comes to that menu all the same.
void tst_Tray::secondClickAfterActivateChoosesNothing()
{
    QFETCH(QPoint, cursor);
    QFETCH(SecondClick, second);
    m_launcher.kill();
    m_launcher.waitForFinished();
    startTray(QString(), QString());
    testsupport::StatusNotifierWatcher watcher;
    QVERIFY(watcher.start());
    QSignalSpy registered(&watcher, &testsupport::StatusNotifierWatcher::StatusNotifierItemRegistered);
    start(m_launcher, QStringLiteral("status-notifier"));
    QVERIFY(registered.wait(10000));
    const QString item = registered.first().first().toString();
    m_itemService = item.left(item.indexOf(QLatin1Char('/')));
    m_itemPath = item.mid(item.indexOf(QLatin1Char('/')));

    activateThenClick(cursor, second);
    if (QTest::currentTestFailed())
        return;
    // Had the click chosen an entry, the launcher would be gone before it answers.
    xdotool({ QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("mousemove"),
        QString::number(cursor.x()), QString::number(cursor.y()) });
    const QDBusMessage reply = testsupport::callAndWait(QDBusConnection::sessionBus(), m_itemService,
        m_itemPath, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"),
        { cursor.x(), cursor.y() });
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, "the launcher is gone: the click chose an entry");
    QRect menu;
    QTRY_VERIFY_WITH_TIMEOUT((menu = openMenu(m_launcher.processId(), m_panel)).isValid(), 10000);
    QVERIFY(testsupport::recordedUrls().isEmpty());
    openVornethByClick(menu);
}

void tst_Tray::withoutDisplay_data()
{
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; null: unset
    QTest::addColumn<QString>("display"); // DISPLAY; null: unset; "live": the test's own
    QTest::addColumn<QString>("session"); // XDG_SESSION_TYPE; null: unset
    QTest::addColumn<QString>("wayland"); // WAYLAND_DISPLAY; null: unset
    QTest::addColumn<QByteArray>("refusal"); // the one line; empty: not refused
    const QByteArray noDisplay = "VornethLauncher: no X display to open (DISPLAY is not set)";
    QTest::newRow("no DISPLAY") << "xcb" << QString() << QString() << QString() << noDisplay;
    QTest::newRow("empty DISPLAY") << "xcb"
                                   << "" << QString() << QString() << noDisplay;
    QTest::newRow("dead display") << "xcb"
                                  << ":97" << QString() << QString()
                                  << QByteArray("VornethLauncher: cannot open the X display \":97\"");
    QTest::newRow("default platform, no DISPLAY")
        << QString() << QString() << QString() << QString() << noDisplay;
    // A platform that needs no display is not turned away. (Qt's offscreen platform leaks its
    // screen at exit, which the sanitizer build reports; the launcher starts all the same.)
    QTest::newRow("offscreen, no DISPLAY")
        << "offscreen" << QString() << QString() << QString() << QByteArray();

    // In a Wayland session Qt tries its Wayland platform first, then X11.
    const QByteArray gone = "VornethLauncher: cannot connect to the Wayland display \"wayland-5\"";
    QTest::newRow("Wayland session, compositor gone, no X") << QString() << QString() << "wayland"
                                                            << "wayland-5" << gone;
    QTest::newRow("Wayland session, compositor's socket left behind, no X")
        << QString() << QString() << "wayland"
        << "wayland-stale"
        << QByteArray("VornethLauncher: cannot connect to the Wayland display \"wayland-stale\"");
    QTest::newRow("Wayland session, no WAYLAND_DISPLAY, no X")
        << QString() << QString() << "wayland" << QString()
        << QByteArray("VornethLauncher: cannot connect to the Wayland display \"wayland-0\"");
    QTest::newRow("Wayland session, absolute WAYLAND_DISPLAY gone, no X")
        << QString() << QString() << "wayland"
        << "/nonexistent/wayland-1"
        << QByteArray("VornethLauncher: cannot connect to the Wayland display \"/nonexistent/wayland-1\"");
    QTest::newRow("Wayland platform chosen, compositor gone, X display there")
        << "wayland"
        << "live" << QString() << "wayland-5" << gone;
    // Qt falls back to X11 by itself there.
    QTest::newRow("Wayland session, compositor gone, X display there") << QString() << "live"
                                                                       << "wayland"
                                                                       << "wayland-5" << QByteArray();
}

// Without a display to open the launcher says so in one line and ends with a code of its own,
// instead of aborting.
void tst_Tray::withoutDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, session);
    QFETCH(QString, wayland);
    QFETCH(QByteArray, refusal);
    m_launcher.kill();
    m_launcher.waitForFinished();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString liveDisplay = environment.value(QStringLiteral("DISPLAY"));
    for (const char* name : { "QT_QPA_PLATFORM", "DISPLAY", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY" })
        environment.remove(QString::fromLatin1(name));
    if (!platform.isNull())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isNull())
        environment.insert(
            QStringLiteral("DISPLAY"), display == QLatin1String("live") ? liveDisplay : display);
    if (!session.isNull())
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), session);
    if (!wayland.isNull())
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
    // A compositor that crashed leaves its socket behind: a file that no one listens on.
    const QString stale = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/wayland-stale");
    if (wayland == QLatin1String("wayland-stale") && !QFileInfo::exists(stale)) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(stale);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    environment.insert(QStringLiteral("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS"), QStringLiteral("3600"));
    environment.insert(QStringLiteral("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU"), QStringLiteral("1"));
    // Quits on its first tick when it gets that far.
    testsupport::StandinServer server;
    QVERIFY(server.start());
    const testsupport::ProgramResult result
        = testsupport::runProgram(testsupport::launcherPath(), {}, environment, 30000);
    QVERIFY(result.finished);
    if (refusal.isEmpty()) {
        // It got as far as its first tick.
        QVERIFY2(result.standardError.contains("Skipping check because Vorneth is running"),
            result.standardError.right(2000).constData());
        return;
    }
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    const QList<QByteArray> lines = result.standardError.trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first(), refusal);
}

QTEST_GUILESS_MAIN(tst_Tray)
#include "tst_tray.moc"
