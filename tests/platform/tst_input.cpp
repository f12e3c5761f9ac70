#include "platform/input.h"
#include "tests/support/waylandsession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <algorithm>
#include <optional>

namespace {

// One clock for the input the test sends and for the answers it reads.
QElapsedTimer testClock;

// The idle-time probe in a process of its own, asked one line at a time.
class Probe {
public:
    struct Sample {
        qint64 idle = -1;
        qint64 callUs = -1; // how long the platform call took in the probe
        qint64 askedAt = 0; // the test clock before the question
        qint64 answeredAt = 0; // and after the answer
    };

    Probe(const QProcessEnvironment& environment, const QStringList& arguments = {},
        const QStringList& asUser = {})
    {
        process.setProcessEnvironment(environment);
        QStringList command = asUser;
        command << QStringLiteral(IDLE_TIME_PROBE) << arguments;
        process.start(command.takeFirst(), command);
    }
    ~Probe()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Runs the event loop while it waits, so that services on this thread keep answering.
    bool ask(Sample& sample)
    {
        sample.askedAt = testClock.elapsed();
        if (process.write("\n") != 1)
            return false;
        const QDeadlineTimer deadline(10000);
        QSignalSpy readable(&process, &QProcess::readyReadStandardOutput);
        while (!process.canReadLine()) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            readable.wait(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        sample.answeredAt = testClock.elapsed();
        const QList<QByteArray> fields = process.readLine().trimmed().split(' ');
        bool idleOk = false;
        bool callOk = false;
        sample.idle = fields.value(0).toLongLong(&idleOk);
        sample.callUs = fields.value(1).toLongLong(&callOk);
        return idleOk && callOk;
    }

    // "Active" is 0 ms, but the probe reads it between two readings of the tick count, which a busy
    // machine may hold apart: any answer this short is "active" (the compositors' "idle" comes after
    // half a second without input).
    static constexpr qint64 activeAnswer = 100;

    // Asks until the answer is more than "active", for ten seconds at most.
    bool askUntilIdle(Sample& sample)
    {
        const QDeadlineTimer deadline(10000);
        while (ask(sample) && sample.idle <= activeAnswer && !deadline.hasExpired())
            QTest::qWait(50);
        return sample.idle > activeAnswer;
    }

    // Ends the probe at the end of its input; true when it exited cleanly (the sanitizers
    // abort a process with a leak or an error).
    bool finish()
    {
        process.closeWriteChannel();
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QString describe()
    {
        return QStringLiteral("probe state %1, stderr: %2")
            .arg(process.state())
            .arg(QString::fromLocal8Bit(process.readAllStandardError()));
    }

    QProcess process;
};

// Presses a key through KWin's fake input, as the session's user; `sent` is the test's clock just
// before the key went, once the client is connected. Returns once KWin has taken it.
bool nudgeKWin(const testsupport::WaylandSession& session, qint64* sent, QString* why)
{
    QProcess input;
    input.setProcessEnvironment(session.clientEnvironment());
    input.start("setpriv", session.asUser().mid(1) << session.userProgram(KWIN_FAKE_INPUT));
    while (!input.canReadLine() && input.waitForReadyRead(10000)) { }
    if (input.readLine() != "ready\n") {
        *why = QString::fromLocal8Bit(input.readAllStandardError());
        return false;
    }
    *sent = testClock.elapsed();
    input.write("\n");
    if (!input.waitForFinished(10000) || input.exitCode() != 0) {
        *why = QString::fromLocal8Bit(input.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

// GNOME's and the freedesktop idle services cannot run here: these stand in for them on the test's
// private bus, answering as those services do.
class FakeMutterIdleMonitor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    qulonglong idle = 0;
    std::optional<qint64> lastInput; // when set, the idle time since then on the test clock instead
    bool answer = true;
    QDBusMessage held; // a call left unanswered
    int calls = 0;
    qint64 answeredAt = -1; // the last call's, on the test clock

public Q_SLOTS:
    qulonglong GetIdletime(const QDBusMessage& message)
    {
        ++calls;
        answeredAt = testClock.elapsed();
        if (!answer) {
            message.setDelayedReply(true);
            held = message;
        }
        return lastInput ? qulonglong(answeredAt - *lastInput) : idle;
    }
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    uint idle = 0;
    std::optional<qint64> lastInput; // when set, the idle time since then on the test clock instead
    int calls = 0;
    qint64 answeredAt = -1; // the last call's, on the test clock

public Q_SLOTS:
    uint GetSessionIdleTime()
    {
        ++calls;
        answeredAt = testClock.elapsed();
        return lastInput ? uint(answeredAt - *lastInput) : idle;
    }
};

class tst_Input : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<QProcess::ExitStatus>();
        testClock.start();
    }
    void cleanup();
    void tickCount();
    void recordChecks();
    void idleFromXServer();
    void wrapAround();
    void fallbacks_data();
    void fallbacks();
    void serviceAnswersFollow();
    void serviceAnswersAge_data();
    void serviceAnswersAge();
    void waylandIdle_data();
    void waylandIdle();
    void waylandIgnoresXServer();

private:
    static platform::DWORD idleNow();
    // The environment of an X11 session on the virtual desktop, or of a Wayland session whose
    // compositor cannot be reached, with or without the X server.
    static QProcessEnvironment sessionEnvironment(bool display, bool wayland);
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

QProcessEnvironment tst_Input::sessionEnvironment(bool display, bool wayland)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_SESSION_TYPE");
    environment.remove("WAYLAND_DISPLAY");
    if (!display)
        environment.remove("DISPLAY");
    if (wayland) {
        // A Wayland session whose compositor offers nothing here: nobody listens on that socket.
        environment.insert("XDG_SESSION_TYPE", "wayland");
        environment.insert("WAYLAND_DISPLAY", "vorneth-no-compositor");
    }
    return environment;
}

void tst_Input::fallbacks_data()
{
    QTest::addColumn<bool>("display");
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<int>("mutter"); // -1: absent, -2: never answers
    QTest::addColumn<int>("screenSaver"); // -1: absent
    QTest::addColumn<qint64>("atLeast");
    QTest::addColumn<qint64>("below");
    // A service's answer ages by the time since it came, a few seconds at most.
    QTest::newRow("X server first") << true << false << 900000 << 800000 << qint64(1500) << qint64(60000);
    QTest::newRow("no X server, GNOME")
        << false << false << 900000 << 800000 << qint64(900000) << qint64(904000);
    QTest::newRow("no X server, freedesktop")
        << false << false << -1 << 800000 << qint64(800000) << qint64(804000);
    QTest::newRow("GNOME hangs") << false << false << -2 << 800000 << qint64(800000) << qint64(804000);
    QTest::newRow("nothing at all") << false << false << -1 << -1 << qint64(0) << qint64(100);
    QTest::newRow("GNOME hangs, nothing else") << false << false << -2 << -1 << qint64(0) << qint64(100);
    // The X server sees only X clients' input under Wayland: never asked, even when it is there.
    QTest::newRow("Wayland, no idle protocol: GNOME")
        << true << true << 900000 << 800000 << qint64(900000) << qint64(904000);
    QTest::newRow("Wayland, no idle protocol: freedesktop")
        << true << true << -1 << 800000 << qint64(800000) << qint64(804000);
    QTest::newRow("Wayland, nothing at all") << true << true << -1 << -1 << qint64(0) << qint64(100);
}

void tst_Input::fallbacks()
{
    QFETCH(bool, display);
    QFETCH(bool, wayland);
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

    // The services' answers come after the question that asked for them: ask until the row's
    // source has answered, then a few times more, every answer from it.
    Probe probe(sessionEnvironment(display, wayland));
    Probe::Sample sample;
    int slowCalls = 0;
    int inRange = 0;
    const QDeadlineTimer deadline(10000);
    for (;;) {
        QVERIFY2(probe.ask(sample), qPrintable(probe.describe()));
        // A call that waited for a service that never answers lasts the whole call timeout.
        slowCalls += sample.callUs >= 200000 ? 1 : 0;
        const bool fits = sample.idle >= atLeast && sample.idle < below;
        QVERIFY2(fits || inRange == 0, qPrintable(QString::number(sample.idle)));
        inRange += fits ? 1 : 0;
        // A service that hangs is asked again once the other one has failed too.
        if (inRange >= 4 && (mutter != -2 || screenSaver != -1 || fakeMutter.calls >= 3))
            break;
        QVERIFY2(!deadline.hasExpired(), qPrintable(QString::number(sample.idle)));
        QTest::qWait(20); // pace the questions while the services answer
    }
    // Never waits for a service, not even for one that does not answer (one slow call allowed
    // for a busy machine).
    QVERIFY2(slowCalls <= 1, qPrintable(QString::number(slowCalls)));
    QVERIFY2(probe.finish(), qPrintable(probe.describe()));

    QDBusConnection::disconnectFromBus("gnome");
    QDBusConnection::disconnectFromBus("freedesktop");
}

void tst_Input::serviceAnswersFollow()
{
    QDBusConnection gnome = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "gnome");
    FakeMutterIdleMonitor fakeMutter;
    fakeMutter.idle = 900000;
    QVERIFY(gnome.registerObject(
        "/org/gnome/Mutter/IdleMonitor/Core", &fakeMutter, QDBusConnection::ExportAllSlots));
    QVERIFY(gnome.registerService("org.gnome.Mutter.IdleMonitor"));
    Probe probe(sessionEnvironment(false, true));
    Probe::Sample sample;
    const auto askUntil = [&](const std::function<bool(qint64)>& condition) {
        const QDeadlineTimer deadline(10000);
        while (probe.ask(sample) && !condition(sample.idle) && !deadline.hasExpired())
            QTest::qWait(20);
        return condition(sample.idle);
    };
    QVERIFY2(askUntil([](qint64 idle) { return idle >= 900000; }), qPrintable(QString::number(sample.idle)));

    // The user comes back: once the service has answered anew, the next questions say so.
    fakeMutter.idle = 2000;
    const int served = fakeMutter.calls;
    QVERIFY(askUntil([&](qint64) { return fakeMutter.calls > served; }));
    QVERIFY2(askUntil([](qint64 idle) { return idle < 900000; }), qPrintable(QString::number(sample.idle)));
    QVERIFY2(sample.idle >= 2000 && sample.idle < 6000, qPrintable(QString::number(sample.idle)));

    // An answer that nobody asked about for a while no longer tells anything.
    QVERIFY2(askUntil([](qint64 idle) { return idle >= 2000; }), qPrintable(QString::number(sample.idle)));
    QTest::qWait(3500); // longer than an answer lives
    QVERIFY(probe.ask(sample));
    QVERIFY2(sample.idle < 100, qPrintable(QString::number(sample.idle)));

    // The service stops answering: its last answer is not believed for long.
    QVERIFY2(askUntil([](qint64 idle) { return idle >= 2000; }), qPrintable(QString::number(sample.idle)));
    fakeMutter.answer = false;
    QVERIFY2(askUntil([](qint64 idle) { return idle < 100; }), qPrintable(QString::number(sample.idle)));
    QDBusConnection::disconnectFromBus("gnome");
}

void tst_Input::serviceAnswersAge_data()
{
    QTest::addColumn<bool>("gnome"); // else the freedesktop service
    QTest::addColumn<qint64>("gap"); // from one answer to the next question
    // The idle monitor asks once a second; an answer lives 3 s.
    QTest::newRow("GNOME, every second") << true << qint64(1000);
    QTest::newRow("freedesktop, every second") << false << qint64(1000);
    QTest::newRow("GNOME, 2.5 s apart") << true << qint64(2500);
}

// Each question reads the answer to the one before: between two questions the idle time grows
// with the clock, the last answer aged by the time since it came, for as long as that answer lives.
void tst_Input::serviceAnswersAge()
{
    QFETCH(bool, gnome);
    QFETCH(qint64, gap);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "idle-service");
    // The service's name goes with its connection, however the test ends.
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus("idle-service"); });
    FakeMutterIdleMonitor fakeMutter;
    FakeScreenSaver fakeScreenSaver;
    // Real services count from the last input: ten minutes ago, on the test's clock.
    const qint64 lastInput = testClock.elapsed() - 600000;
    fakeMutter.lastInput = lastInput;
    fakeScreenSaver.lastInput = lastInput;
    if (gnome) {
        QVERIFY(connection.registerObject(
            "/org/gnome/Mutter/IdleMonitor/Core", &fakeMutter, QDBusConnection::ExportAllSlots));
        QVERIFY(connection.registerService("org.gnome.Mutter.IdleMonitor"));
    } else {
        QVERIFY(connection.registerObject(
            "/org/freedesktop/ScreenSaver", &fakeScreenSaver, QDBusConnection::ExportAllSlots));
        QVERIFY(connection.registerService("org.freedesktop.ScreenSaver"));
    }
    const auto calls = [&] { return gnome ? fakeMutter.calls : fakeScreenSaver.calls; };
    const auto answeredAt = [&] { return gnome ? fakeMutter.answeredAt : fakeScreenSaver.answeredAt; };

    Probe probe(sessionEnvironment(false, false));
    Probe::Sample sample;
    // The freedesktop service is asked once GNOME's has failed.
    const QDeadlineTimer first(10000);
    while (calls() == 0) {
        QVERIFY2(probe.ask(sample), qPrintable(probe.describe()));
        QVERIFY(!first.hasExpired());
        QTest::qWait(20);
    }
    int checked = 0;
    int tooLate = 0;
    while (checked < 3) {
        // The question that the next one reads the answer of has been answered.
        const qint64 answered = answeredAt();
        QTest::qWait(int(qMax<qint64>(0, answered + gap - testClock.elapsed())));
        const int callsBefore = calls();
        QVERIFY2(probe.ask(sample), qPrintable(probe.describe()));
        QTRY_VERIFY(calls() > callsBefore);
        // The answer is younger than this when read; a busy machine may have made it too old.
        const qint64 ageBound = sample.answeredAt - answered;
        const QString message
            = QStringLiteral("idle %1 ms; since the input %2 to %3 ms; answer at most %4 ms old")
                  .arg(sample.idle)
                  .arg(sample.askedAt - lastInput)
                  .arg(sample.answeredAt - lastInput)
                  .arg(ageBound);
        if (ageBound >= 3000) {
            QVERIFY2(++tooLate < 5, qPrintable(message));
            continue;
        }
        // Never ahead of the service's clock; behind it by the answer's way back at most, far less
        // than the time between the questions.
        QVERIFY2(sample.idle <= sample.answeredAt - lastInput + 2, qPrintable(message));
        QVERIFY2(sample.idle >= sample.askedAt - lastInput - gap / 2, qPrintable(message));
        ++checked;
    }
    QVERIFY2(probe.finish(), qPrintable(probe.describe()));
}

void tst_Input::waylandIdle_data()
{
    QTest::addColumn<QString>("compositor");
    QTest::addColumn<QStringList>("probeArguments");
    // sway offers KDE's idle protocol, KWin both (the standard one first).
    QTest::newRow("sway, in an application") << "sway" << QStringList();
    QTest::newRow("sway, no application object") << "sway" << QStringList { "--no-application" };
    QTest::newRow("KWin, no application object") << "kwin" << QStringList { "--no-application" };
    // mutter offers neither: its idle monitor on the session bus answers.
    QTest::newRow("mutter, in an application") << "mutter" << QStringList();
}

void tst_Input::waylandIdle()
{
    QFETCH(QString, compositor);
    QFETCH(QStringList, probeArguments);
    testsupport::WaylandSession session;
    const qint64 sessionFrom = testClock.elapsed();
    // sway with XWayland there: its idle time must not be the answer.
    const QString why = compositor == "sway" ? session.startSway({ true })
        : compositor == "kwin"               ? session.startKWin()
                                             : session.startMutter();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const qint64 sessionUp = testClock.elapsed();
    if (compositor == "kwin") {
        // KWin's first input sets its seat up, which holds it for a while, in which its idle
        // notifications would come late and together: done before the probe's notification exists.
        qint64 sent = 0;
        QString problem;
        QVERIFY2(nudgeKWin(session, &sent, &problem), qPrintable(problem));
    }
    Probe probe(session.clientEnvironment(), probeArguments, session.asUser());
    Probe::Sample sample;
    // Up once the first idle time has come (the compositor's "idle", or the bus's first answer):
    // the probe's notification is in place before any input.
    QVERIFY2(probe.askUntilIdle(sample), qPrintable(probe.describe() + session.log()));
    const Probe::Sample up0 = sample;

    // The idle time against the clock, within a second either way, from the input until it has grown.
    // The compositor's news of the input reaches the probe a moment after swaymsg returns: until
    // then an answer may still be the one from before the input, for a few milliseconds (300 ms
    // allowed for a busy machine). Later than that is the compositor's next "idle", half a second
    // after the input, not the news of the input itself.
    // Two bounds hold whatever the load. The compositor says "idle" only after half a second without
    // input, and the probe cannot have heard it later than its first answer of idle: from that answer
    // on, the idle time is at least half a second plus the time since. And an answer that does not
    // continue the idle time from before the input (`before`, which it would have outgrown by the
    // clock since) is of after the input: never longer than the time since the input.
    const bool fromProtocol = compositor != "mutter"; // mutter's monitor counts from the input itself
    // The probe's clock and the test's are the same, each read in whole milliseconds.
    constexpr qint64 rounding = 5;
    // The compositor's half-second timer may fire up to 5 % early (KWin's are Qt's coarse timers).
    constexpr qint64 earlyTimer = 25;
    const auto growsWithClock = [&](qint64 inputFrom, qint64 inputTo, qint64 reach,
                                    const Probe::Sample& before, qint64 idleKnownBy) {
        const QDeadlineTimer deadline(20000);
        bool inputSeen = false;
        do {
            QVERIFY2(probe.ask(sample), qPrintable(probe.describe()));
            const QString message = QStringLiteral("idle %1 ms, %2 to %3 ms after the input")
                                        .arg(sample.idle)
                                        .arg(sample.askedAt - inputTo)
                                        .arg(sample.answeredAt - inputFrom);
            QVERIFY2(!deadline.hasExpired(), qPrintable(message));
            const bool continuesBefore = before.idle > 0
                && sample.idle + rounding >= before.idle + (sample.askedAt - before.answeredAt);
            if (before.idle > 0 && !continuesBefore) {
                QVERIFY2(sample.idle <= sample.answeredAt - inputFrom + rounding + earlyTimer,
                    qPrintable(message
                        + QStringLiteral(": longer than since the input (before it %1 ms, %2 ms earlier)")
                              .arg(before.idle)
                              .arg(sample.askedAt - before.answeredAt)));
                if (sample.idle <= Probe::activeAnswer)
                    idleKnownBy = -1;
                else if (idleKnownBy < 0)
                    idleKnownBy = sample.answeredAt;
            }
            if (fromProtocol && idleKnownBy >= 0) {
                const qint64 least = 500 + qMax<qint64>(0, sample.askedAt - idleKnownBy);
                QVERIFY2(sample.idle + rounding >= least,
                    qPrintable(message
                        + QStringLiteral(", idle known by %1 ms: under %2 ms")
                              .arg(idleKnownBy - inputFrom)
                              .arg(least)));
            }
            const bool fromBefore = sample.idle > sample.answeredAt - inputFrom + 1000;
            if (fromBefore && !inputSeen && sample.askedAt - inputTo < 300) {
                QTest::qWait(20);
                continue;
            }
            inputSeen = true;
            QVERIFY2(sample.idle >= sample.askedAt - inputTo - 1000, qPrintable(message));
            QVERIFY2(!fromBefore, qPrintable(message));
            QTest::qWait(50);
        } while (sample.idle < reach || !inputSeen);
    };
    if (compositor == "mutter") {
        // No input can be sent to it here: its idle time counts from its start.
        growsWithClock(sessionFrom, sessionUp, 2600, {}, -1);
    } else if (compositor == "kwin") {
        // The last input was the key before the probe started, and the idle time counts from the
        // probe's notification, which the compositor takes once it is fully up. From the first idle
        // answer on, it grows with the clock.
        growsWithClock(sessionFrom, up0.askedAt - up0.idle, 2600, {}, up0.answeredAt);
        if (QTest::currentTestFailed())
            return;
        // Then a key, through KWin's fake input: the standard protocol's "resumed", and its "idle"
        // again half a second later.
        const Probe::Sample before = sample;
        qint64 inputFrom = 0;
        QString problem;
        QVERIFY2(nudgeKWin(session, &inputFrom, &problem), qPrintable(problem));
        growsWithClock(inputFrom, testClock.elapsed(), 1600, before, -1);
    } else {
        for (const qint64 reach : { 2600, 1600 }) {
            // The cursor moved: user activity, known to the compositor before swaymsg returns.
            const Probe::Sample before = sample;
            const qint64 inputFrom = testClock.elapsed();
            QVERIFY(session.swaymsg({ "seat", "seat0", "cursor", "move", "1", "0" }));
            growsWithClock(inputFrom, testClock.elapsed(), reach, before, -1);
            if (QTest::currentTestFailed())
                return;
        }
    }
    QVERIFY2(probe.finish(), qPrintable(probe.describe()));
}

void tst_Input::waylandIgnoresXServer()
{
    // The session's own X server (XWayland here) has no idle extension; a client of a Wayland
    // session may still reach one that has: this desktop's, which keeps seeing input while the
    // Wayland session sees none.
    testsupport::WaylandSession session;
    const QString why = session.startSway({ false });
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QProcessEnvironment environment = session.clientEnvironment();
    environment.insert("DISPLAY", qEnvironmentVariable("DISPLAY"));
    Probe probe(environment, {}, session.asUser());
    Probe::Sample sample;
    QVERIFY2(probe.askUntilIdle(sample), qPrintable(probe.describe() + session.log()));

    const qint64 inputTo = testClock.elapsed();
    QVERIFY(session.swaymsg({ "seat", "seat0", "cursor", "move", "1", "0" }));
    const QDeadlineTimer deadline(20000);
    do {
        QCOMPARE(QProcess::execute("xdotool", { "mousemove_relative", "1", "0" }), 0);
        // The fixture works: the X server has just seen input.
        const platform::DWORD xIdle = idleNow();
        QVERIFY2(xIdle < 1000, qPrintable(QString::number(xIdle)));
        QVERIFY2(probe.ask(sample), qPrintable(probe.describe()));
        const QString message = QStringLiteral("idle %1 ms, %2 ms after the input, the X server's %3 ms")
                                    .arg(sample.idle)
                                    .arg(sample.askedAt - inputTo)
                                    .arg(xIdle);
        QVERIFY2(sample.idle >= sample.askedAt - inputTo - 1000, qPrintable(message));
        QVERIFY2(!deadline.hasExpired(), qPrintable(message));
        QTest::qWait(50);
    } while (sample.idle < 3000);
    QVERIFY2(probe.finish(), qPrintable(probe.describe()));
}

QTEST_GUILESS_MAIN(tst_Input)
#include "tst_input.moc"
