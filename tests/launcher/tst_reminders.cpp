#include "tests/support/desktop.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

// The real launcher on the virtual desktop (tray host, compositor, no notification service), with
// the first reminder due at once: its cards as a user meets them, through the X server.
class tst_Reminders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cardAtTheCorner_data();
    void cardAtTheCorner();
    void clickLaunches();
    void crossShowsTooltipAndDismisses();
    void focusStaysWithTheUsersWindow();
    void languages_data();
    void languages();
    void exitWhileCardsShow();
    void needlessLibrariesUnmappedOnX11();

private:
    void start(
        const QString& language = QStringLiteral("31"), const QString& between = QStringLiteral("3600"));
    // The card's window once it stands still, or an empty rectangle and a failed test.
    QRect waitForCard();
    QList<testsupport::Window> cardWindows() const;
    QString shot(const QString& name) const;

    QTemporaryDir folder;
    QProcess launcher;
};

namespace {

const QString registrationUrl
    = QStringLiteral("vorneth://register?actionSource=launcher&browserType=embedded");

} // namespace

void tst_Reminders::initTestCase()
{
    QVERIFY(folder.isValid());
    QVERIFY(QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS)));
    QVERIFY(testsupport::registerUrlHandler());
}

void tst_Reminders::init()
{
    QFile::remove(qEnvironmentVariable("XDG_STATE_HOME") + "/vorneth-standin/urls");
    testsupport::xdotool({ "mousemove", "10", "500" });
}

void tst_Reminders::cleanup()
{
    testsupport::setWorkArea(QRect());
    if (launcher.state() != QProcess::NotRunning) {
        launcher.kill();
        launcher.waitForFinished();
    }
}

void tst_Reminders::start(const QString& language, const QString& between)
{
    const QString name = QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    testsupport::startLauncher(launcher, folder.filePath(name),
        { { "VNLITE_MAIN_TIMER_INTERVAL_IN_SECONDS", between == "3600" ? "3600" : "1" },
            { "VNLITE_DELAY_BETWEEN_FIRST_NOTIFICATION_SECONDS", "0" },
            { "VNLITE_DELAY_BETWEEN_NOTIFICATIONS_SECONDS", between },
            { "VNLITE_DELAY_BEFORE_FIRST_APPLICATION_LAUNCH", "3600" },
            { "VNLITE_IDLE_CHECK_INTERVAL_SECONDS", "0" },
            { "VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU", "1" },
            { "VNLITE_SYSTEM_LANGUAGE_CODE", language } });
    QVERIFY(launcher.waitForStarted());
}

QList<testsupport::Window> tst_Reminders::cardWindows() const
{
    return testsupport::cardWindows(launcher.processId());
}

QRect tst_Reminders::waitForCard()
{
    QRect card;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(!cardWindows().isEmpty(), 15000);
        card = cardWindows().first().geometry;
    }();
    // The slide-in moves the card inside its window; 500 ms after it appears it has come to rest.
    QTest::qWait(700);
    return card;
}

QString tst_Reminders::shot(const QString& name) const
{
    return QStringLiteral(VORNETH_SCREENSHOTS "/") + name + QStringLiteral(".png");
}

void tst_Reminders::cardAtTheCorner_data()
{
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QRect>("expected");
    // 7 pixels from the available area's right edge, 10 above its bottom.
    QTest::newRow("whole screen") << QRect()
                                  << QRect(QPoint(1913 - 394, 1070 - 102), testsupport::cardWindowSize);
    QTest::newRow("panel at the bottom")
        << QRect(0, 0, 1920, 1040) << QRect(QPoint(1913 - 394, 1030 - 102), testsupport::cardWindowSize);
    QTest::newRow("panel at the top")
        << QRect(0, 40, 1920, 1040) << QRect(QPoint(1913 - 394, 1070 - 102), testsupport::cardWindowSize);
    QTest::newRow("panel on the right")
        << QRect(0, 0, 1800, 1080) << QRect(QPoint(1793 - 394, 1070 - 102), testsupport::cardWindowSize);
}

void tst_Reminders::cardAtTheCorner()
{
    QFETCH(QRect, workArea);
    QFETCH(QRect, expected);
    testsupport::setWorkArea(workArea);
    start();
    const QRect card = waitForCard();
    QCOMPARE(card, expected);
    testsupport::screenshot(
        shot(QStringLiteral("reminder-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
}

void tst_Reminders::clickLaunches()
{
    start();
    const QRect card = waitForCard();
    // On the message, away from the cross.
    const QPoint point = card.topLeft() + QPoint(150, 60);
    testsupport::xdotool(
        { "mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1" });
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::recordedUrls(), QStringList { registrationUrl }, 10000);
    // The main application starts in the session's environment: what the launcher set for its own
    // windows (no OpenGL, no window frames) is not handed down.
    const QStringList environment = testsupport::recordedEnvironment();
    QVERIFY(!environment.isEmpty());
    for (const char* name : { "QT_XCB_GL_INTEGRATION", "QT_WAYLAND_DISABLE_WINDOWDECORATION",
             "QT_QPA_PLATFORM", "QT_WAYLAND_SHELL_INTEGRATION" }) {
        const QString prefix = QString::fromLatin1(name) + QLatin1Char('=');
        const QStringList given = environment.filter(QRegularExpression(QLatin1Char('^') + prefix));
        const QStringList session = qEnvironmentVariableIsSet(name)
            ? QStringList { prefix + qEnvironmentVariable(name) }
            : QStringList();
        QCOMPARE(given, session);
    }
}

void tst_Reminders::crossShowsTooltipAndDismisses()
{
    start();
    const QRect card = waitForCard();
    // The 20-pixel cross, 5 pixels from the card's top right corner, inside the 6-pixel band.
    const QPoint cross = card.topLeft() + QPoint(6 + 382 - 5 - 10, 6 + 5 + 10);
    testsupport::xdotool({ "mousemove", QString::number(cross.x()), QString::number(cross.y()) });
    testsupport::xdotool({ "mousemove_relative", "1", "0" });
    // Held by the mouse, the card stays; the kit's bubble appears although the card is never active.
    QTRY_VERIFY_WITH_TIMEOUT(
        testsupport::viewableWindows(launcher.processId()).size() > cardWindows().size() + 1, 5000);
    testsupport::screenshot(
        shot("reminder-cross-tooltip"), QRect(card.topLeft() - QPoint(200, 40), QSize(700, 200)));
    testsupport::xdotool({ "click", "1" });
    QTRY_VERIFY_WITH_TIMEOUT(cardWindows().isEmpty(), 5000);
    QTest::qWait(1000);
    QCOMPARE(launcher.state(), QProcess::Running);
    QCOMPARE(testsupport::recordedUrls(), QStringList());
}

void tst_Reminders::focusStaysWithTheUsersWindow()
{
    QWidget typing;
    typing.setWindowTitle("typing here");
    typing.setGeometry(100, 100, 400, 300);
    typing.show();
    typing.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&typing));
    const QString focused = testsupport::runTool("xdotool", { "getwindowfocus" }).trimmed();
    QVERIFY(!focused.isEmpty());

    start();
    waitForCard();
    QCOMPARE(testsupport::runTool("xdotool", { "getwindowfocus" }).trimmed(), focused);
    QVERIFY(typing.isActiveWindow());
}

void tst_Reminders::languages_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("German") << "42";
    QTest::newRow("French") << "37";
    QTest::newRow("Arabic") << "8";
    QTest::newRow("Vietnamese") << "132";
}

void tst_Reminders::languages()
{
    QFETCH(QString, language);
    start(language);
    const QRect card = waitForCard();
    testsupport::screenshot(
        shot(QStringLiteral("reminder-") + QString::fromLatin1(QTest::currentDataTag())), card);
    QImage image(shot(QStringLiteral("reminder-") + QString::fromLatin1(QTest::currentDataTag())));
    QCOMPARE(image.size(), testsupport::cardWindowSize);
    // Some dark text pixels in the message's area (82..367 x 36..84 on the card).
    int dark = 0;
    for (int y = 6 + 36; y < 6 + 84; ++y)
        for (int x = 6 + 82; x < 6 + 367; ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    QVERIFY2(dark > 200, qPrintable(QString::number(dark)));
}

void tst_Reminders::exitWhileCardsShow()
{
    start(QStringLiteral("31"), QStringLiteral("1"));
    waitForCard();
    QTRY_VERIFY_WITH_TIMEOUT(cardWindows().size() >= 2, 10000);
    // The tray's menu: its icon sits in the panel at the top right.
    const QRect icon = testsupport::dockedIcon(launcher.processId());
    QVERIFY(icon.isValid());
    testsupport::xdotool({ "mousemove", QString::number(icon.center().x()),
        QString::number(icon.center().y()), "click", "1" });
    QTest::qWait(500);
    testsupport::xdotool({ "key", "Down", "Down", "Return" });
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QCOMPARE(testsupport::recordedUrls(), QStringList());
}

// On X11 nothing of Wayland is mapped: the toolkit's Wayland client and the layer-shell library (with
// our module of it) would cost about a megabyte for nothing; nor is the toolkit's network library,
// as much again for one local connection. Looked at with a card and the tray's menu up, when every
// window the launcher opens has been placed.
void tst_Reminders::needlessLibrariesUnmappedOnX11()
{
    start();
    waitForCard();
    const QRect icon = testsupport::dockedIcon(launcher.processId());
    QVERIFY(icon.isValid());
    testsupport::xdotool({ "mousemove", QString::number(icon.center().x()),
        QString::number(icon.center().y()), "click", "1" });
    QTRY_VERIFY_WITH_TIMEOUT(
        testsupport::viewableWindows(launcher.processId()).size() > cardWindows().size() + 1, 5000);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(launcher.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    // The launcher's own map, with the toolkit's X11 platform in it.
    QVERIFY(mapped.contains("libQt5XcbQpa.so"));
    for (const char* library : { "libQt5WaylandClient", "libLayerShellQtInterface", "/layershell.so",
             "libqwayland", "libwayland-cursor", "libwayland-egl", "libQt5Network" })
        QVERIFY2(!mapped.contains(library), library);
    testsupport::xdotool({ "key", "Escape" });
    QCOMPARE(launcher.state(), QProcess::Running);
}

QTEST_MAIN(tst_Reminders)
#include "tst_reminders.moc"
