#include "platform/fullscreensource.h"
#include "tests/support/waylandsession.h"
#include "tests/support/windowmanagerproperties.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <memory>

using platform::FullScreenSource;

class tst_FullScreenSource : public QObject {
    Q_OBJECT
public:
    // What the window manager says: the active window, and whether the ordinary window is full-screen
    // (the other one always is).
    enum Active { NoWindow, FullScreenWindow, OrdinaryWindow };
    Q_ENUM(Active)

private Q_SLOTS:
    void init();
    void cleanup();
    void followsActiveWindow_data();
    void followsActiveWindow();
    void waylandPlatformIgnoresXServer_data();
    void waylandPlatformIgnoresXServer();

private:
    void setState(Active active, bool ordinaryFullScreen);

    std::unique_ptr<QWidget> fullScreenWindow;
    std::unique_ptr<QWidget> ordinaryWindow;
    std::unique_ptr<testsupport::WindowManagerProperties> windowManager;
    Active activeNow = NoWindow;
};

void tst_FullScreenSource::init()
{
    // No window manager runs on the test desktop: the test keeps its properties as one would.
    fullScreenWindow = std::make_unique<QWidget>();
    ordinaryWindow = std::make_unique<QWidget>();
    fullScreenWindow->setGeometry(QGuiApplication::primaryScreen()->geometry());
    ordinaryWindow->setGeometry(100, 100, 300, 200);
    fullScreenWindow->show();
    ordinaryWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(fullScreenWindow.get()));
    QVERIFY(QTest::qWaitForWindowExposed(ordinaryWindow.get()));
    windowManager = std::make_unique<testsupport::WindowManagerProperties>();
    windowManager->setFullScreen(fullScreenWindow->winId());
    windowManager->setActive(XCB_WINDOW_NONE);
    activeNow = NoWindow;
}

void tst_FullScreenSource::cleanup()
{
    windowManager.reset();
    fullScreenWindow.reset();
    ordinaryWindow.reset();
}

// The active window first, and only when it changes: a state that changes while its window stays
// active must be followed by itself, not found when the active window is read again.
void tst_FullScreenSource::setState(Active active, bool ordinaryFullScreen)
{
    const WId window = active == FullScreenWindow ? fullScreenWindow->winId()
        : active == OrdinaryWindow                ? ordinaryWindow->winId()
                                                  : WId(XCB_WINDOW_NONE);
    if (active != activeNow)
        windowManager->setActive(xcb_window_t(window));
    activeNow = active;
    if (ordinaryFullScreen)
        windowManager->setFullScreen(ordinaryWindow->winId());
    else
        windowManager->setNotFullScreen(ordinaryWindow->winId());
}

void tst_FullScreenSource::followsActiveWindow_data()
{
    QTest::addColumn<Active>("activeBefore");
    QTest::addColumn<bool>("ordinaryFullBefore");
    QTest::addColumn<Active>("activeAfter");
    QTest::addColumn<bool>("ordinaryFullAfter");
    QTest::addColumn<bool>("expectedBefore");
    QTest::addColumn<bool>("expectedAfter");

    QTest::newRow("full-screen window becomes active")
        << NoWindow << false << FullScreenWindow << false << false << true;
    QTest::newRow("user switches away from the full-screen window")
        << FullScreenWindow << false << OrdinaryWindow << false << true << false;
    QTest::newRow("active window goes full-screen")
        << OrdinaryWindow << false << OrdinaryWindow << true << false << true;
    QTest::newRow("active window leaves full-screen")
        << OrdinaryWindow << true << OrdinaryWindow << false << true << false;
    QTest::newRow("full-screen window no longer active, none is")
        << FullScreenWindow << false << NoWindow << false << true << false;
    // Its state written again, as a window manager does when another of its states changes.
    QTest::newRow("active window's state rewritten, full-screen")
        << OrdinaryWindow << true << OrdinaryWindow << true << true << true;
    QTest::newRow("active window's state rewritten, not full-screen")
        << OrdinaryWindow << false << OrdinaryWindow << false << false << false;
    // Only the active window counts, whatever the others do.
    QTest::newRow("window not active goes full-screen")
        << NoWindow << false << NoWindow << true << false << false;
    QTest::newRow("window not active leaves full-screen")
        << FullScreenWindow << true << FullScreenWindow << false << true << true;
}

// Read when made, and followed from then on; the signal tells each change once, and nothing else.
void tst_FullScreenSource::followsActiveWindow()
{
    QFETCH(Active, activeBefore);
    QFETCH(bool, ordinaryFullBefore);
    QFETCH(Active, activeAfter);
    QFETCH(bool, ordinaryFullAfter);
    QFETCH(bool, expectedBefore);
    QFETCH(bool, expectedAfter);

    setState(activeBefore, ordinaryFullBefore);
    FullScreenSource source;
    QSignalSpy changed(&source, &FullScreenSource::fullScreenChanged);
    QCOMPARE(source.isFullScreen(), expectedBefore);

    setState(activeAfter, ordinaryFullAfter);
    if (expectedAfter != expectedBefore)
        QTRY_COMPARE(source.isFullScreen(), expectedAfter);
    // Then a change the source must report: once it has told that one, it has read every event
    // before it, so a change it should not have told would show by then.
    setState(expectedAfter ? OrdinaryWindow : FullScreenWindow, false);
    QTRY_COMPARE(source.isFullScreen(), !expectedAfter);
    QList<bool> told;
    for (const QList<QVariant>& signal : qAsConst(changed))
        told << signal.at(0).toBool();
    QList<bool> expected;
    if (expectedAfter != expectedBefore)
        expected << expectedAfter;
    expected << !expectedAfter;
    QCOMPARE(told, expected);
}

void tst_FullScreenSource::waylandPlatformIgnoresXServer_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("followed");
    // The session's X server sees only X windows: a client on the Wayland platform never asks it.
    QTest::newRow("Wayland platform") << "wayland" << false;
    // Where the launcher runs as an X client of the same session (on GNOME), the X server tells.
    QTest::newRow("X11 platform") << "xcb" << true;
}

// A client of a headless sway session, in a process of its own as the session's user. The X server
// it can reach is this test's (the one the session offers would do as well): its active window is
// full-screen, as one on XWayland would be.
void tst_FullScreenSource::waylandPlatformIgnoresXServer()
{
    QFETCH(QString, platform);
    QFETCH(bool, followed);
    testsupport::WaylandSession session;
    const QString why = session.startSway({});
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    setState(FullScreenWindow, false);

    QProcessEnvironment environment = session.clientEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // Qt's Wayland platform leaves the objects of the compositor's globals to the process's end; the
    // leak checker knows them by their frames, which only full stacks show.
    if (platform == QLatin1String("wayland") && environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":fast_unwind_on_malloc=0"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList command = session.asUser();
    command << session.userProgram(QStringLiteral(FULL_SCREEN_PROBE));
    probe.start(command.takeFirst(), command);
    const auto line = [&probe] {
        QSignalSpy readable(&probe, &QProcess::readyReadStandardOutput);
        const QDeadlineTimer deadline(10000);
        while (!probe.canReadLine() && probe.state() != QProcess::NotRunning && !deadline.hasExpired())
            readable.wait(int(qMax<qint64>(1, deadline.remainingTime())));
        return probe.readLine().trimmed();
    };

    // Made while the X server's active window is full-screen.
    QCOMPARE(line(), (platform + QStringLiteral(" %1").arg(int(followed))).toUtf8());
    setState(OrdinaryWindow, false);
    if (followed)
        QCOMPARE(line(), QByteArray("0"));
    probe.closeWriteChannel();
    QVERIFY(probe.waitForFinished(10000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    // Nothing more to tell.
    QCOMPARE(probe.readAll(), QByteArray());
}

QTEST_MAIN(tst_FullScreenSource)
#include "tst_fullscreensource.moc"
