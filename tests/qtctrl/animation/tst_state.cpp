/*
 * Drives State through jumps, full fades and changes of target, and reads the outcome from
 * transition() (from, to, progress) and from counted signals. The animation driver is created
 * before the first test and destroyed after the last, since running fades are stepped by it.
 * Waiting is left to QTRY_VERIFY and QSignalSpy::wait, which keep the event loop turning
 * meanwhile. A duration of 10000 ms stands for a fade that must still be under way when it is
 * examined; short durations are for fades whose end is awaited.
 */
#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/animation/state.h"

#include <QSignalSpy>
#include <QtTest>

#include <vector>

using qtctrl::animation::State;
using qtctrl::base::WidgetState;

namespace {

const WidgetState normal { 0, WidgetState::Normal };
const WidgetState hover { 0, WidgetState::Hover };
const WidgetState pressed { 0, WidgetState::Pressed };
const WidgetState checkedNormal { 1, WidgetState::Normal };

} // namespace

namespace qtctrl::base {
// Readable failure messages for QCOMPARE (found by argument-dependent lookup).
char* toString(const WidgetState& state)
{
    // QCOMPARE frees the returned text with delete[], so it has to be the heap copy
    // QTest::toString makes, not a pointer into the temporary string.
    return QTest::toString(QStringLiteral("State(%1, %2)").arg(state.variant).arg(state.visual));
}
} // namespace qtctrl::base

class tst_State : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qtctrl::animation::createAnimationManager(); }
    void cleanupTestCase() { qtctrl::animation::destroyAnimationManager(); }

    void setState_data();
    void setState();
    void animateToSameTarget();
    void fullFade();
    void retarget_data();
    void retarget();
};

void tst_State::setState_data()
{
    QTest::addColumn<bool>("fading"); // a fade normal -> hover is under way
    QTest::addColumn<WidgetState>("state");
    QTest::addColumn<int>("changes");

    QTest::newRow("same, idle") << false << normal << 0;
    QTest::newRow("other, idle") << false << pressed << 1;
    QTest::newRow("other variant, idle") << false << checkedNormal << 1;
    // The progress jumps back to 1 (one change) and the state is set (another).
    QTest::newRow("other, while fading") << true << pressed << 2;
    // Two changes although state() is hover from the moment the fade starts: the from side still
    // has to turn from normal into hover.
    QTest::newRow("fade target, while fading") << true << hover << 2;
    QTest::newRow("fade source, while fading") << true << normal << 2;
}

void tst_State::setState()
{
    QFETCH(bool, fading);
    QFETCH(WidgetState, state);
    QFETCH(int, changes);

    State animation(normal);
    if (fading) {
        animation.animateToState(hover, 10000);
        QTRY_VERIFY(animation.transition().progress > 0.0);
    }
    // The spy is created after the fade has begun, so the signals of its start and first steps are
    // not counted. No event loop runs between here and setState, so no further step can slip in.
    QSignalSpy changed(&animation, &State::changed);
    animation.setState(state);
    QCOMPARE(changed.count(), changes);
    QCOMPARE(animation.state(), state);
    // A settled animation has the same state at both ends and progress 1.
    const State::Transition transition = animation.transition();
    QCOMPARE(transition.from, state);
    QCOMPARE(transition.to, state);
    QCOMPARE(transition.progress, 1.0);
}

void tst_State::animateToSameTarget()
{
    State animation(hover);
    QSignalSpy changed(&animation, &State::changed);
    QSignalSpy started(&animation, &State::started);
    animation.animateToState(hover, 200);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(started.count(), 0);
    QVERIFY(!animation.isRunning());

    animation.animateToState(pressed, 10000);
    QTRY_VERIFY(animation.transition().progress > 0.0);
    // The fade has already sent signals, so the later check is against this count rather than
    // zero.
    const int changesSoFar = changed.count();
    animation.animateToState(pressed, 200); // the target already: the slow fade goes on
    QCOMPARE(started.count(), 1);
    // A restart would have set progress back to 0 and sent another change; from and progress
    // together show that the running fade was left alone.
    QCOMPARE(animation.transition().from, hover);
    QVERIFY(animation.transition().progress > 0.0);
    QCOMPARE(changed.count(), changesSoFar);
}

void tst_State::fullFade()
{
    State animation(normal);
    QSignalSpy started(&animation, &State::started);
    QSignalSpy finished(&animation, &State::finished);
    std::vector<double> progress;
    connect(&animation, &State::changed, this, [&] { progress.push_back(animation.transition().progress); });

    animation.animateToState(hover, 200);
    QCOMPARE(started.count(), 1);
    QVERIFY(animation.isRunning());
    // state() names the target at once, while transition() still shows the old picture.
    QCOMPARE(animation.state(), hover);
    const State::Transition begin = animation.transition();
    QCOMPARE(begin.from, normal);
    QCOMPARE(begin.to, hover);
    QCOMPARE(begin.progress, 0.0);

    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!animation.isRunning());
    QCOMPARE(animation.transition().progress, 1.0);
    // At least the start at 0.0, one step in between and the end at 1.0. The start is reported
    // too, before time has moved anything.
    QVERIFY(progress.size() >= 3);
    QCOMPARE(progress.front(), 0.0);
    QCOMPARE(progress.back(), 1.0);
    for (size_t i = 1; i < progress.size(); ++i)
        QVERIFY(progress[i] >= progress[i - 1]);
}

void tst_State::retarget_data()
{
    QTest::addColumn<bool>("afterFirstStep");
    QTest::addColumn<WidgetState>("second");
    QTest::addColumn<WidgetState>("expectedFrom");

    // Once the first target shows a little, it becomes the picture faded out.
    QTest::newRow("moving, new target") << true << pressed << hover;
    // Going back is a new fade from hover to normal beginning at 0, not the old one played in
    // reverse.
    QTest::newRow("moving, back to start") << true << normal << hover;
    // Before any step the first target has not appeared: keep fading from the start.
    QTest::newRow("not yet moved, new target") << false << pressed << normal;
}

void tst_State::retarget()
{
    QFETCH(bool, afterFirstStep);
    QFETCH(WidgetState, second);
    QFETCH(WidgetState, expectedFrom);

    State animation(normal);
    QSignalSpy started(&animation, &State::started);
    QSignalSpy finished(&animation, &State::finished);
    animation.animateToState(hover, 10000);
    if (afterFirstStep)
        QTRY_VERIFY(animation.transition().progress > 0.0);

    animation.animateToState(second, 100);
    const State::Transition transition = animation.transition();
    QCOMPARE(transition.from, expectedFrom);
    QCOMPARE(transition.to, second);
    QCOMPARE(transition.progress, 0.0);

    // The second fade takes its own short duration, not what was left of the long one.
    QVERIFY(finished.wait(3000));
    // Retargeting carries on the same run, so there is one started and one finished for both
    // fades. The 3000 ms wait above would run out if the 10000 ms duration were still in force.
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(animation.state(), second);
}

QTEST_MAIN(tst_State)
#include "tst_state.moc"
