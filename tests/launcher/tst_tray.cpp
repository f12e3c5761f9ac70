#include "tests/support/desktop.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QDir>
#include <QFileInfo>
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

QRect openMenu(qint64 pid)
{
    for (const testsupport::Window& window : viewableWindows(pid)) {
        if (!testsupport::trayPanel.contains(window.geometry) && window.geometry.width() > 20
            && window.geometry.height() > 20)
            return window.geometry;
    }
    return {};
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
    void withoutDisplay_data();
    void withoutDisplay();

private:
    void start(QProcess& process, const QString& name);
    void screenshot(const QString& name);
    QRect waitForIcon(QProcess& process);

    QTemporaryDir m_folder;
    QProcess m_launcher;
};

void tst_Tray::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS)));
    QVERIFY(testsupport::registerUrlHandler());
}

void tst_Tray::init()
{
    start(m_launcher, QString::fromLatin1(QTest::currentTestFunction()));
}

void tst_Tray::cleanup()
{
    xdotool({ QStringLiteral("key"), QStringLiteral("Escape") });
    if (m_launcher.state() != QProcess::NotRunning) {
        m_launcher.kill();
        m_launcher.waitForFinished();
    }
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
