#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/animation/baseanimated.h"
#include "qtctrl/animation/number.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <limits>
#include <memory>
#include <vector>

using qtctrl::animation::Number;

namespace {

// Counts the driver's ticks; registered first, so it is stepped before any Number of the same tick.
class TickCounter : public qtctrl::animation::BaseAnimated {
public:
    TickCounter() { qtctrl::animation::registerAnimated(this); }
    ~TickCounter() override { qtctrl::animation::unregisterAnimated(this); }
    void step() override { ++ticks; }
    int ticks = 0;
};

} // namespace

class tst_Number : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qtctrl::animation::createAnimationManager(); }
    void cleanupTestCase() { qtctrl::animation::destroyAnimationManager(); }

    void linearRun();
    void linearInTime();
    void instantDuration_data();
    void instantDuration();
    void sameTargetIsIgnored();
    void retarget();
    void setValue();
    void setValueToCurrentWhileRunning();
    void stop();
    void destroyedWhileRunning();
    void destroyedBySignalHandlers();
    void withoutDriver();
};

void tst_Number::linearRun()
{
    Number number(0.0);
    QSignalSpy started(&number, &Number::started);
    QSignalSpy finished(&number, &Number::finished);
    std::vector<double> values;
    connect(&number, &Number::valueChanged, this, [&] { values.push_back(number.value()); });

    QElapsedTimer clock;
    clock.start();
    number.animateTo(1.0, 200);
    QCOMPARE(started.count(), 1);
    QVERIFY(number.isRunning());
    QVERIFY(finished.wait(5000));
    const qint64 took = clock.elapsed();

    QCOMPARE(finished.count(), 1);
    QCOMPARE(number.value(), 1.0); // exact: the last step snaps
    QVERIFY(!number.isRunning());
    // The motion adds up elapsed time, so it cannot end before the duration has passed.
    QVERIFY2(took >= 200, QByteArray::number(took).constData());
    // About one step per 20 ms tick; a loaded machine gives fewer, longer ones.
    QVERIFY2(values.size() >= 2 && values.size() <= 12, QByteArray::number(int(values.size())).constData());
    for (size_t i = 1; i < values.size(); ++i)
        QVERIFY(values[i] >= values[i - 1]);
    QVERIFY(values.front() > 0.0 && values.front() < 1.0);

    // Nothing moves once finished.
    const size_t steps = values.size();
    TickCounter counter;
    QTRY_VERIFY(counter.ticks >= 3);
    QCOMPARE(values.size(), steps);
    QCOMPARE(finished.count(), 1);
}

void tst_Number::linearInTime()
{
    // Each value against the time since the start: value × duration is the milliseconds elapsed.
    constexpr int duration = 500;
    Number number(0.0);
    QSignalSpy finished(&number, &Number::finished);
    struct Sample {
        qint64 at;
        double value;
    };
    std::vector<Sample> samples;
    QElapsedTimer clock;
    connect(&number, &Number::valueChanged, this, [&] {
        samples.push_back({ clock.elapsed(), number.value() });
    });

    clock.start();
    number.animateTo(1.0, duration);
    QVERIFY(finished.wait(5000));
    QVERIFY(samples.size() >= 2);
    samples.pop_back(); // the snap to the target

    QByteArray seen = "ms:value";
    for (const Sample& s : samples)
        seen += ' ' + QByteArray::number(s.at) + ':' + QByteArray::number(s.value, 'f', 3);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double movedMs = samples[i].value * duration;
        // Our clock started first, so it never reads less than the animation's own. Each step drops the
        // fraction of a millisecond it did not count, and a tick of room is left for the moment between
        // the step and this reading.
        QVERIFY2(movedMs <= samples[i].at + 0.5, seen.constData());
        QVERIFY2(movedMs >= samples[i].at - 20 - double(i + 1), seen.constData());
    }
}

void tst_Number::instantDuration_data()
{
    QTest::addColumn<int>("duration");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -250;
    QTest::newRow("most negative") << std::numeric_limits<int>::min();
}

void tst_Number::instantDuration()
{
    QFETCH(int, duration);
    TickCounter counter;
    Number number(3.0);
    QSignalSpy changed(&number, &Number::valueChanged);
    QSignalSpy finished(&number, &Number::finished);
    int finishedAtTick = -1;
    connect(&number, &Number::finished, this, [&] { finishedAtTick = counter.ticks; });

    number.animateTo(-2.0, duration);
    QVERIFY(finished.wait(2000));
    QCOMPARE(finishedAtTick, 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(number.value(), -2.0);
}

void tst_Number::sameTargetIsIgnored()
{
    Number number(0.0);
    QSignalSpy started(&number, &Number::started);
    QSignalSpy finished(&number, &Number::finished);

    number.animateTo(0.0, 100); // already the target: no run at all
    QCOMPARE(started.count(), 0);
    QVERIFY(!number.isRunning());

    QElapsedTimer clock;
    clock.start();
    number.animateTo(1.0, 300);
    QTRY_VERIFY(number.value() > 0.0);
    // Same target while running: the speed set for 300 ms stays.
    number.animateTo(1.0, 60000);
    QCOMPARE(started.count(), 1);
    QVERIFY(finished.wait(5000));
    QVERIFY2(clock.elapsed() < 5000, QByteArray::number(clock.elapsed()).constData());
    QCOMPARE(number.value(), 1.0);
}

void tst_Number::retarget()
{
    Number number(0.0);
    QSignalSpy started(&number, &Number::started);
    QSignalSpy finished(&number, &Number::finished);

    number.animateTo(10.0, 400);
    QTRY_VERIFY(number.value() >= 2.0);
    QElapsedTimer clock;
    clock.start();
    // Back to 0 in 300 ms from wherever it is now.
    number.animateTo(0.0, 300);
    std::vector<double> values { number.value() };
    connect(&number, &Number::valueChanged, this, [&] { values.push_back(number.value()); });
    QVERIFY(finished.wait(5000));
    for (size_t i = 1; i < values.size(); ++i)
        QVERIFY(values[i] <= values[i - 1]);
    // The first step after the turn also counts the time since the previous tick (up to one 20 ms tick).
    QVERIFY2(clock.elapsed() >= 300 - 25, QByteArray::number(clock.elapsed()).constData());
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(number.value(), 0.0);
    QVERIFY(!number.isRunning());
}

void tst_Number::setValue()
{
    Number number(1.0);
    QSignalSpy changed(&number, &Number::valueChanged);
    number.setValue(1.0);
    QCOMPARE(changed.count(), 0);
    number.setValue(4.5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(number.value(), 4.5);

    // A jump while running does not stop the run: the next step finishes it where it jumped to.
    QSignalSpy finished(&number, &Number::finished);
    number.animateTo(100.0, 10000);
    QTRY_VERIFY(number.value() > 4.5);
    number.setValue(-7.0);
    QVERIFY(number.isRunning());
    QVERIFY(finished.wait(2000));
    QCOMPARE(number.value(), -7.0);
    QVERIFY(!number.isRunning());
}

void tst_Number::setValueToCurrentWhileRunning()
{
    // Jumping to the value it already has must still end the run there, not carry on to the old target.
    TickCounter counter;
    Number number(0.0);
    QSignalSpy changed(&number, &Number::valueChanged);
    QSignalSpy finished(&number, &Number::finished);
    number.animateTo(1.0, 10000);
    number.setValue(0.0);
    QCOMPARE(changed.count(), 0);
    QVERIFY(finished.wait(2000));
    QCOMPARE(number.value(), 0.0);
    QVERIFY(counter.ticks <= 2);
}

void tst_Number::stop()
{
    Number number(0.0);
    QStringList order;
    connect(&number, &Number::valueChanged, this, [&] { order << QStringLiteral("value"); });
    connect(&number, &Number::finished, this, [&] { order << QStringLiteral("finished"); });

    number.stop(); // idle: nothing
    QVERIFY(order.isEmpty());

    number.animateTo(5.0, 10000);
    number.stop();
    QCOMPARE(order, (QStringList { QStringLiteral("value"), QStringLiteral("finished") }));
    QCOMPARE(number.value(), 5.0);
    QVERIFY(!number.isRunning());

    TickCounter counter;
    QTRY_VERIFY(counter.ticks >= 3);
    QCOMPARE(order.size(), 2);
}

void tst_Number::destroyedWhileRunning()
{
    auto number = std::make_unique<Number>(0.0);
    int steps = 0;
    connect(number.get(), &Number::valueChanged, this, [&] { ++steps; });
    number->animateTo(1.0, 10000);
    QTRY_VERIFY(steps >= 1);
    number.reset();

    // The driver keeps ticking for others; a dangling entry would be stepped here (the sanitizer build sees
    // it).
    TickCounter counter;
    QTRY_VERIFY(counter.ticks >= 5);
}

void tst_Number::destroyedBySignalHandlers()
{
    // In one tick: first's step deletes second (registered after it) and then itself;
    // third's finish deletes third from its own finished handler.
    TickCounter counter;
    auto* first = new Number(0.0);
    auto* second = new Number(0.0);
    auto* third = new Number(0.0);
    QPointer<Number> firstGuard(first), secondGuard(second), thirdGuard(third);

    connect(first, &Number::valueChanged, this, [&] {
        delete second;
        delete first;
    });
    connect(third, &Number::finished, this, [&] { delete third; });
    first->animateTo(1.0, 10000);
    second->animateTo(1.0, 10000);
    third->animateTo(1.0, 0);

    QTRY_VERIFY(firstGuard.isNull() && secondGuard.isNull() && thirdGuard.isNull());
    const int at = counter.ticks;
    QTRY_VERIFY(counter.ticks >= at + 3);
}

void tst_Number::withoutDriver()
{
    qtctrl::animation::destroyAnimationManager();
    Number number(0.0);
    QSignalSpy started(&number, &Number::started);
    QSignalSpy finished(&number, &Number::finished);
    QTest::ignoreMessage(QtWarningMsg, "Animation driver not created; animation finishes at once");
    number.animateTo(2.0, 200);
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(number.value(), 2.0);
    QVERIFY(!number.isRunning());
    qtctrl::animation::createAnimationManager();
}

QTEST_MAIN(tst_Number)
#include "tst_number.moc"
