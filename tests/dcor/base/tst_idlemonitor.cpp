#include "dcor/base/idlemonitor.h"
#include "platform/input.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <vector>

using dcor::base::IdleMonitor;

class tst_IdleMonitor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void followsRealInput_data();
    void followsRealInput();
    void thresholdIsExclusive_data();
    void thresholdIsExclusive();
    void wrapAround();
    void thresholdZeroNeverIdle();
    void setThresholdReportsNotIdle_data();
    void setThresholdReportsNotIdle();
    void noIdleSource();
    void pollsOnceASecond();

private:
    // The idle time as the seam's test source reports it. The clock is pinned too: a millisecond
    // passing between the two readings of the tick count would otherwise add to the idle time.
    static void fakeIdle(platform::DWORD ms)
    {
        platform::setTickCountSourceForTesting([] { return platform::DWORD(50'000'000); });
        platform::setIdleTimeSourceForTesting([ms] { return std::optional<platform::DWORD>(ms); });
    }
};

void tst_IdleMonitor::cleanup()
{
    platform::setTickCountSourceForTesting({});
    platform::setIdleTimeSourceForTesting({});
}

void tst_IdleMonitor::followsRealInput_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::newRow("mouse") << QStringList { "mousemove_relative", "1", "0" };
    QTest::newRow("keyboard") << QStringList { "key", "shift" };
}

void tst_IdleMonitor::followsRealInput()
{
    QFETCH(QStringList, input);
    QCOMPARE(QProcess::execute("xdotool", input), 0);
    IdleMonitor monitor(1);
    QSignalSpy spy(&monitor, &IdleMonitor::idleStateChanged);
    QCOMPARE(monitor.threshold(), 1u);
    QVERIFY(!monitor.isIdle());

    // More than a second without input: idle at the first poll from 2 s on.
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(monitor.isIdle());

    QCOMPARE(QProcess::execute("xdotool", input), 0);
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QVERIFY(!monitor.isIdle());
}

void tst_IdleMonitor::thresholdIsExclusive_data()
{
    QTest::addColumn<uint>("idleMs");
    QTest::addColumn<uint>("threshold");
    QTest::addColumn<bool>("idle");
    QTest::newRow("600.5 s is 600 whole seconds") << 600500u << 600u << false;
    QTest::newRow("601 s") << 601000u << 600u << true;
    QTest::newRow("1.999 s over 1") << 1999u << 1u << false;
    QTest::newRow("2 s over 1") << 2000u << 1u << true;
}

void tst_IdleMonitor::thresholdIsExclusive()
{
    QFETCH(uint, idleMs);
    QFETCH(uint, threshold);
    QFETCH(bool, idle);
    fakeIdle(idleMs);
    QCOMPARE(dcor::base::idleSeconds(), idleMs / 1000);
    IdleMonitor monitor(threshold);
    QSignalSpy spy(&monitor, &IdleMonitor::idleStateChanged);
    // Waits for the first poll when the state flips, and a little beyond it when it should not.
    QCOMPARE(spy.wait(idle ? 3000 : 1500), idle);
    QCOMPARE(monitor.isIdle(), idle);
}

void tst_IdleMonitor::wrapAround()
{
    // The last input 1000 ms before the tick counter wraps; now it is 1000 ms after the wrap.
    fakeIdle(2000);
    platform::setTickCountSourceForTesting([] { return platform::DWORD(1000); });
    platform::LASTINPUTINFO info { sizeof(platform::LASTINPUTINFO), 0 };
    platform::GetLastInputInfo(&info);
    QCOMPARE(info.dwTime, platform::DWORD(0xFFFFFFFFu - 999u));
    QCOMPARE(dcor::base::idleSeconds(), 2u);

    IdleMonitor monitor(1);
    QSignalSpy spy(&monitor, &IdleMonitor::idleStateChanged);
    QVERIFY(spy.wait(3000));
    QCOMPARE(spy.at(0).at(0).toBool(), true);
}

void tst_IdleMonitor::thresholdZeroNeverIdle()
{
    fakeIdle(3600000);
    IdleMonitor monitor(0);
    QSignalSpy spy(&monitor, &IdleMonitor::idleStateChanged);
    QVERIFY(!spy.wait(2500));
    QVERIFY(!monitor.isIdle());
}

void tst_IdleMonitor::setThresholdReportsNotIdle_data()
{
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("second");
    QTest::addColumn<bool>("idleAgain");
    QTest::newRow("idle, then a higher threshold still passed") << 1u << 5u << true;
    QTest::newRow("idle, then a threshold not reached") << 1u << 100u << false;
    QTest::newRow("idle, then off") << 1u << 0u << false;
    QTest::newRow("off, then on") << 0u << 1u << true;
}

void tst_IdleMonitor::setThresholdReportsNotIdle()
{
    QFETCH(uint, first);
    QFETCH(uint, second);
    QFETCH(bool, idleAgain);
    fakeIdle(10000);
    IdleMonitor monitor(first);
    QSignalSpy spy(&monitor, &IdleMonitor::idleStateChanged);
    if (first != 0)
        QVERIFY(spy.wait(3000)); // idle by now
    QCOMPARE(monitor.isIdle(), first != 0);
    spy.clear();

    monitor.setThreshold(second);
    QCOMPARE(monitor.threshold(), second);
    QCOMPARE(spy.count(), 1); // at once, whatever the state was
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QVERIFY(!monitor.isIdle());

    // Still idle for real: the next poll says so again.
    QCOMPARE(spy.wait(idleAgain ? 3000 : 1500), idleAgain);
    QCOMPARE(monitor.isIdle(), idleAgain);

    // Even from "not idle", the call reports "not idle".
    if (!idleAgain) {
        spy.clear();
        monitor.setThreshold(second);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
    }
}

void tst_IdleMonitor::noIdleSource()
{
    // As without an X server or any idle service: no idle time is known.
    platform::setIdleTimeSourceForTesting([] { return std::optional<platform::DWORD>(); });
    QCOMPARE(dcor::base::idleSeconds(), 0u);
    IdleMonitor monitor(1);
    QSignalSpy spy(&monitor, &IdleMonitor::idleStateChanged);
    QVERIFY(!spy.wait(2500));
    QVERIFY(!monitor.isIdle());
}

void tst_IdleMonitor::pollsOnceASecond()
{
    // Idle all along: construction, and then each setThreshold, (re)starts the poll, whose first
    // run reports idle. The gap from start to report is one poll interval.
    fakeIdle(10000);
    QElapsedTimer clock;
    clock.start();
    IdleMonitor monitor(1);
    QSignalSpy spy(&monitor, &IdleMonitor::idleStateChanged);
    std::vector<qint64> gaps;
    for (int round = 0; round < 3; ++round) {
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.last().at(0).toBool(), true);
        gaps.push_back(clock.elapsed());
        clock.start();
        monitor.setThreshold(1);
    }
    QByteArray seen;
    for (qint64 gap : gaps)
        seen += QByteArray::number(gap) + ' ';
    // A coarse timer may fire 5 % early; load only lengthens the gap, so the shortest shows the interval.
    for (qint64 gap : gaps)
        QVERIFY2(gap >= 940, seen.constData());
    QVERIFY2(*std::min_element(gaps.begin(), gaps.end()) <= 1500, seen.constData());
}

QTEST_GUILESS_MAIN(tst_IdleMonitor)
#include "tst_idlemonitor.moc"
