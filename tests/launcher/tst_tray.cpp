#include "tests/support/desktop.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>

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
    QTest::addColumn<QString>("display"); // DISPLAY; null: unset
    QTest::addColumn<bool>("refused");
    QTest::newRow("no DISPLAY") << "xcb" << QString() << true;
    QTest::newRow("empty DISPLAY") << "xcb"
                                   << "" << true;
    QTest::newRow("dead display") << "xcb"
                                  << ":97" << true;
    QTest::newRow("default platform, no DISPLAY") << QString() << QString() << true;
    // A platform that needs no display is not turned away. (Qt's offscreen platform leaks its
    // screen at exit, which the sanitizer build reports; the launcher starts all the same.)
    QTest::newRow("offscreen, no DISPLAY") << "offscreen" << QString() << false;
}

// Without a display to open the launcher says so in one line and ends with a code of its own,
// instead of aborting.
void tst_Tray::withoutDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(bool, refused);
    m_launcher.kill();
    m_launcher.waitForFinished();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    if (!platform.isNull())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isNull())
        environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS"), QStringLiteral("3600"));
    environment.insert(QStringLiteral("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU"), QStringLiteral("1"));
    // Quits on its first tick when it gets that far.
    testsupport::StandinServer server;
    QVERIFY(server.start());
    const testsupport::ProgramResult result
        = testsupport::runProgram(testsupport::launcherPath(), {}, environment, 30000);
    QVERIFY(result.finished);
    if (!refused) {
        // It got as far as its first tick.
        QVERIFY2(result.standardError.contains("Skipping check because Vorneth is running"),
            result.standardError.right(2000).constData());
        return;
    }
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    const QList<QByteArray> lines = result.standardError.trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    const QByteArray expected = display.isEmpty()
        ? QByteArray("VornethLauncher: no X display to open (DISPLAY is not set)")
        : "VornethLauncher: cannot open the X display \"" + display.toUtf8() + '"';
    QCOMPARE(lines.first(), expected);
}

QTEST_GUILESS_MAIN(tst_Tray)
#include "tst_tray.moc"
