#include "platform/input.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

// GNOME's and the freedesktop idle services cannot run here: these stand in for them on the test's
// private bus, answering as those services do.
class FakeMutterIdleMonitor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    qulonglong idle = 0;
    bool answer = true;
    QDBusMessage held; // a call left unanswered

public Q_SLOTS:
    qulonglong GetIdletime(const QDBusMessage& message)
    {
        if (!answer) {
            message.setDelayedReply(true);
            held = message;
        }
        return idle;
    }
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    uint idle = 0;

public Q_SLOTS:
    uint GetSessionIdleTime() { return idle; }
};

class tst_Input : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<QProcess::ExitStatus>(); }
    void cleanup();
    void tickCount();
    void recordChecks();
    void idleFromXServer();
    void wrapAround();
    void fallbacks_data();
    void fallbacks();

private:
    static platform::DWORD idleNow();
    // Milliseconds since the last input, as a separate process with this environment sees them.
    static qint64 idleInProcess(const QProcessEnvironment& environment);
};

void tst_Input::cleanup()
{
    platform::setTickCountSourceForTesting({});
    platform::setIdleTimeSourceForTesting({});
}

void tst_Input::tickCount()
{
    const platform::DWORD first = platform::GetTickCount();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY(platform::GetTickCount() - first >= 50);
    // The same clock as a monotonic one, give or take scheduling.
    QVERIFY(clock.elapsed() >= 40);
}

void tst_Input::recordChecks()
{
    platform::LASTINPUTINFO info { 4, 0 };
    QCOMPARE(platform::GetLastInputInfo(&info), platform::FALSE);
    QCOMPARE(platform::GetLastInputInfo(nullptr), platform::FALSE);
    info.cbSize = sizeof(platform::LASTINPUTINFO);
    QCOMPARE(platform::GetLastInputInfo(&info), platform::TRUE);
}

void tst_Input::idleFromXServer()
{
    QCOMPARE(QProcess::execute("xdotool", { "key", "shift" }), 0);
    QVERIFY(idleNow() < 1000);
    QTRY_VERIFY_WITH_TIMEOUT(idleNow() >= 1500, 5000);
    QCOMPARE(QProcess::execute("xdotool", { "mousemove_relative", "1", "0" }), 0);
    QVERIFY(idleNow() < 1000);
}

void tst_Input::wrapAround()
{
    // The last input 1000 ms before the counter wraps, now 1000 ms after.
    platform::setTickCountSourceForTesting([] { return platform::DWORD(1000); });
    platform::setIdleTimeSourceForTesting([] { return platform::DWORD(2000); });
    platform::LASTINPUTINFO info { sizeof(platform::LASTINPUTINFO), 0 };
    QCOMPARE(platform::GetLastInputInfo(&info), platform::TRUE);
    QCOMPARE(info.dwTime, platform::DWORD(0xFFFFFC18u));

    // No idle source at all: the user counts as present.
    platform::setIdleTimeSourceForTesting([] { return std::optional<platform::DWORD>(); });
    QCOMPARE(platform::GetLastInputInfo(&info), platform::TRUE);
    QCOMPARE(info.dwTime, platform::DWORD(1000));
}

platform::DWORD tst_Input::idleNow()
{
    platform::LASTINPUTINFO info { sizeof(platform::LASTINPUTINFO), 0 };
    platform::GetLastInputInfo(&info);
    return platform::GetTickCount() - info.dwTime;
}

qint64 tst_Input::idleInProcess(const QProcessEnvironment& environment)
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    QSignalSpy finished(&probe, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    probe.start(IDLE_TIME_PROBE, QStringList());
    // The fakes live on this thread: keep serving the bus while the probe asks.
    if (finished.isEmpty() && !finished.wait(10000))
        return -2;
    bool ok = false;
    const qint64 ms = probe.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok && probe.exitCode() == 0 ? ms : -3;
}

void tst_Input::fallbacks_data()
{
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("mutter"); // -1: absent, -2: never answers
    QTest::addColumn<int>("screenSaver"); // -1: absent
    QTest::addColumn<qint64>("atLeast");
    QTest::addColumn<qint64>("below");
    QTest::newRow("X server first") << true << 900000 << 800000 << qint64(1500) << qint64(60000);
    QTest::newRow("no X server, GNOME") << false << 900000 << 800000 << qint64(900000) << qint64(901000);
    QTest::newRow("no X server, freedesktop") << false << -1 << 800000 << qint64(800000) << qint64(801000);
    QTest::newRow("GNOME hangs") << false << -2 << 800000 << qint64(800000) << qint64(801000);
    QTest::newRow("nothing at all") << false << -1 << -1 << qint64(0) << qint64(100);
}

void tst_Input::fallbacks()
{
    QFETCH(bool, display);
    QFETCH(int, mutter);
    QFETCH(int, screenSaver);
    QFETCH(qint64, atLeast);
    QFETCH(qint64, below);

    // Let the X server's idle time grow past what the row expects of it.
    QCOMPARE(QProcess::execute("xdotool", { "key", "shift" }), 0);
    if (display) {
        QTRY_VERIFY_WITH_TIMEOUT(idleNow() >= 1600, 5000);
    }

    // Each service on a connection of its own, so that names come and go with the row.
    QDBusConnection gnome = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "gnome");
    QDBusConnection freedesktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "freedesktop");
    FakeMutterIdleMonitor fakeMutter;
    FakeScreenSaver fakeScreenSaver;
    if (mutter != -1) {
        fakeMutter.idle = qulonglong(qMax(mutter, 0));
        fakeMutter.answer = mutter != -2;
        QVERIFY(gnome.registerObject(
            "/org/gnome/Mutter/IdleMonitor/Core", &fakeMutter, QDBusConnection::ExportAllSlots));
        QVERIFY(gnome.registerService("org.gnome.Mutter.IdleMonitor"));
    }
    if (screenSaver != -1) {
        fakeScreenSaver.idle = uint(screenSaver);
        QVERIFY(freedesktop.registerObject(
            "/org/freedesktop/ScreenSaver", &fakeScreenSaver, QDBusConnection::ExportAllSlots));
        QVERIFY(freedesktop.registerService("org.freedesktop.ScreenSaver"));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!display)
        environment.remove("DISPLAY");
    QElapsedTimer clock;
    clock.start();
    const qint64 ms = idleInProcess(environment);
    QVERIFY2(ms >= atLeast && ms < below, qPrintable(QString::number(ms)));
    // A service that never answers costs a short wait, not the bus's default of 25 s.
    QVERIFY(clock.elapsed() < 5000);

    QDBusConnection::disconnectFromBus("gnome");
    QDBusConnection::disconnectFromBus("freedesktop");
}

QTEST_GUILESS_MAIN(tst_Input)
#include "tst_input.moc"
