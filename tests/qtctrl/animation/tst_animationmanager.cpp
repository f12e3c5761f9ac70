#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/animation/baseanimated.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <QtTest>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

using qtctrl::animation::BaseAnimated;

namespace {

// Records its name on every step and runs one action on its first step.
class Probe : public BaseAnimated {
public:
    Probe(QString name, QStringList* log)
        : name(std::move(name))
        , log(log)
    { }
    ~Probe() override { qtctrl::animation::unregisterAnimated(this); }

    void step() override
    {
        log->append(name);
        if (++steps == 1 && onFirstStep)
            onFirstStep();
    }

    QString name;
    QStringList* log;
    int steps = 0;
    std::function<void()> onFirstStep;
};

// Records when it is stepped.
class Clocked : public BaseAnimated {
public:
    ~Clocked() override { qtctrl::animation::unregisterAnimated(this); }
    void step() override { steps.push_back(clock.elapsed()); }

    QElapsedTimer clock;
    std::vector<qint64> steps;
};

} // namespace

class tst_AnimationManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qtctrl::animation::createAnimationManager(); }
    void cleanupTestCase() { qtctrl::animation::destroyAnimationManager(); }

    void tickEvery20ms();
    void changesInsideTick_data();
    void changesInsideTick();
    void unregisterAbsentIsHarmless();
    void registerWithoutDriver();
};

void tst_AnimationManager::tickEvery20ms()
{
    Clocked probe;
    probe.clock.start();
    QVERIFY(qtctrl::animation::registerAnimated(&probe));
    QTRY_VERIFY_WITH_TIMEOUT(probe.steps.size() >= 31, 10000);
    const qint64 elapsed = probe.clock.elapsed();
    qtctrl::animation::unregisterAnimated(&probe);

    // A late tick does not move the timer's schedule, so the next one may come early to catch up:
    // single gaps say little. Ten ticks in a row span at least 8.5 intervals whatever the load
    // (a coarse timer fires up to 5 % early, and one tick may lag by up to an interval), and load
    // only lengthens them, so the shortest such span seen shows the interval.
    constexpr size_t span = 10;
    qint64 shortest = std::numeric_limits<qint64>::max();
    for (size_t i = span; i < probe.steps.size(); ++i)
        shortest = qMin(shortest, probe.steps[i] - probe.steps[i - span]);
    QByteArray seen = "steps at";
    for (qint64 at : probe.steps)
        seen += ' ' + QByteArray::number(at);
    QVERIFY2(shortest <= 300, seen.constData());
    // Never ahead of the schedule: at most one step per 19 ms from registration on.
    QVERIFY2(qint64(probe.steps.size()) <= elapsed / 19 + 1, seen.constData());
}

void tst_AnimationManager::changesInsideTick_data()
{
    // "B:-C" means: on B's first step, unregister C; "+" registers instead.
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("firstTick");
    QTest::addColumn<QStringList>("secondTick");

    const auto list = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::newRow("first finishes itself") << list("A:-A") << list("A B C") << list("B C");
    QTest::newRow("middle finishes itself") << list("B:-B") << list("A B C") << list("A C");
    QTest::newRow("last finishes itself") << list("C:-C") << list("A B C") << list("A B");
    QTest::newRow("two finish in one tick") << list("A:-A B:-B") << list("A B C") << list("C");
    QTest::newRow("removes an earlier one") << list("B:-A") << list("A B C") << list("B C");
    QTest::newRow("removes a later one") << list("A:-C") << list("A B") << list("A B");
    QTest::newRow("removes itself and the next") << list("B:-B B:-C") << list("A B") << list("A");
    QTest::newRow("registers a new one") << list("B:+D") << list("A B C D") << list("A B C D");
    QTest::newRow("re-registers a finished one") << list("A:-A A:+A") << list("A B C A") << list("B C A");
}

void tst_AnimationManager::changesInsideTick()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, firstTick);
    QFETCH(QStringList, secondTick);

    QStringList log;
    QHash<QString, std::shared_ptr<Probe>> probes;
    for (const char* name : { "A", "B", "C", "D" })
        probes.insert(QLatin1String(name), std::make_shared<Probe>(QLatin1String(name), &log));

    for (const QString& action : actions) {
        Probe* actor = probes.value(action.left(1)).get();
        Probe* target = probes.value(action.mid(3, 1)).get();
        const bool add = action.at(2) == QLatin1Char('+');
        auto previous = actor->onFirstStep;
        actor->onFirstStep = [previous, target, add] {
            if (previous)
                previous();
            if (add)
                qtctrl::animation::registerAnimated(target);
            else
                qtctrl::animation::unregisterAnimated(target);
        };
    }
    for (const char* name : { "A", "B", "C" })
        QVERIFY(qtctrl::animation::registerAnimated(probes.value(QLatin1String(name)).get()));

    const QStringList expected = firstTick + secondTick;
    QTRY_VERIFY(log.size() >= expected.size());
    QCOMPARE(log.mid(0, expected.size()), expected);
}

void tst_AnimationManager::unregisterAbsentIsHarmless()
{
    QStringList log;
    Probe a(QStringLiteral("A"), &log);
    Probe b(QStringLiteral("B"), &log);
    qtctrl::animation::unregisterAnimated(&b);
    QVERIFY(qtctrl::animation::registerAnimated(&a));
    qtctrl::animation::unregisterAnimated(&b);
    QTRY_VERIFY(log.size() >= 2);
    QCOMPARE(log.mid(0, 2), (QStringList { QStringLiteral("A"), QStringLiteral("A") }));
}

void tst_AnimationManager::registerWithoutDriver()
{
    qtctrl::animation::destroyAnimationManager();
    QStringList log;
    Probe a(QStringLiteral("A"), &log);
    QTest::ignoreMessage(QtWarningMsg, "Animation driver not created; animation finishes at once");
    QVERIFY(!qtctrl::animation::registerAnimated(&a));
    qtctrl::animation::unregisterAnimated(&a);
    qtctrl::animation::createAnimationManager();
}

QTEST_MAIN(tst_AnimationManager)
#include "tst_animationmanager.moc"
