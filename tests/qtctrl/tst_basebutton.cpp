/*
 * Drives a BaseButton with mouse, key and tooltip events and checks the states it reports, the
 * signals it emits and its down and checked flags. init() builds a fresh Desk for each test: a
 * shown window with a RecordingButton, whose stateChanged() hook logs the visuals. Most mouse
 * tests first bring the pointer in with Desk::hover(), then press and release, and compare the log
 * or signal spies with the expected sequence. The animation manager is created before the first
 * Desk and destroyed after the last one.
 */
#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/basebutton.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using qtctrl::BaseButton;
using qtctrl::base::WidgetState;

namespace {

// Records every state the button reports to its hook.
class RecordingButton : public BaseButton {
public:
    using BaseButton::BaseButton;
    QList<int> visuals;

protected:
    // The variant is dropped, so a change of variant alone shows up as the same visual twice in a
    // row.
    void stateChanged(const WidgetState& state) override { visuals.append(state.visual); }
};

// A window on the virtual screen with one button in it, and the real pointer parked outside it.
struct Desk {
    Desk()
    {
        window.setGeometry(200, 200, 300, 200);
        button = new RecordingButton(&window);
        button->setGeometry(100, 80, 60, 30);
        // Parked before show(), so the window does not open under the pointer and log a hover the
        // test did not ask for.
        QCursor::setPos(20, 20);
        window.show();
    }

    // Both points are in button coordinates. The button is 60 wide at x 100, so x 120 is window x
    // 220, past its right edge but within the window's 300.
    QPoint inside() const { return QPoint(30, 15); }
    QPoint outside() const { return QPoint(120, 15); } // right of the button, still in the window

    // Moves the real X pointer, so enter and leave come from the server as for a user.
    bool hover(bool in)
    {
        QTest::mouseMove(button, in ? inside() : outside());
        // Enter and leave arrive later through the event loop, so wait for them; false means they
        // did not come within 5 s.
        return QTest::qWaitFor([&] { return button->underMouse() == in; }, 5000);
    }

    QWidget window;
    // Owned by window as its child, so it goes when the Desk does.
    RecordingButton* button;
};

} // namespace

namespace qtctrl::base {
// Readable failure messages for QCOMPARE (found by argument-dependent lookup).
char* toString(const WidgetState& state)
{
    // The caller owns the returned array; QCOMPARE frees it with delete[].
    return QTest::toString(QStringLiteral("State(%1, %2)").arg(state.variant).arg(state.visual));
}
} // namespace qtctrl::base

class tst_BaseButton : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { qtctrl::animation::createAnimationManager(); }
    void cleanupTestCase() { qtctrl::animation::destroyAnimationManager(); }
    void init()
    {
        desk = std::make_unique<Desk>();
        QVERIFY(QTest::qWaitForWindowExposed(&desk->window));
    }
    // Deleting the button also drops lambda connections that refer to a finished test's locals;
    // their context is the test object, which would keep them alive.
    void cleanup() { desk.reset(); }

    void objectNames();
    void pressDragRelease_data();
    void pressDragRelease();
    void checkable_data();
    void checkable();
    void setChecked();
    void keys_data();
    void keys();
    void autoRepeat();
    void autoRepeatStopsOutside();
    void pressCancelled_data();
    void pressCancelled();
    void rightClick();
    void variant();
    void toolTip();

private:
    std::unique_ptr<Desk> desk;
};

void tst_BaseButton::objectNames()
{
    BaseButton a;
    BaseButton b;
    QVERIFY(a.objectName().startsWith(QLatin1String("BaseButton")));
    // "BaseButton" is 10 characters long, so the rest is the number. Desk buttons use up numbers
    // too, so the test checks that b follows a, not that a is 1.
    const int first = a.objectName().mid(10).toInt();
    QVERIFY(first >= 1);
    QCOMPARE(b.objectName(), QStringLiteral("BaseButton%1").arg(first + 1));
    QCOMPARE(a.focusPolicy(), Qt::NoFocus);
}

void tst_BaseButton::pressDragRelease_data()
{
    QTest::addColumn<QString>("path"); // after the press: o = move out, i = move back in
    QTest::addColumn<bool>("releaseInside");
    QTest::addColumn<QList<int>>("visuals");
    QTest::addColumn<int>("clicks");

    const int n = WidgetState::Normal, h = WidgetState::Hover, p = WidgetState::Pressed;
    // Hover on entering, pressed on the press, hover again after the release because the pointer
    // is still over the button.
    QTest::newRow("release inside") << QString() << true << QList<int> { h, p, h } << 1;
    // Dragged out while held it shows hover; let go outside, no click and back to normal.
    QTest::newRow("release outside") << QStringLiteral("o") << false << QList<int> { h, p, h, n } << 0;
    // Coming back while held shows pressed again, so the press has to be remembered while the
    // pointer is outside.
    QTest::newRow("out and back in") << QStringLiteral("oi") << true << QList<int> { h, p, h, p, h } << 1;
}

void tst_BaseButton::pressDragRelease()
{
    QFETCH(QString, path);
    QFETCH(bool, releaseInside);
    QFETCH(QList<int>, visuals);
    QFETCH(int, clicks);

    RecordingButton* button = desk->button;
    QSignalSpy clicked(button, qOverload<bool>(&BaseButton::clicked));
    QVERIFY(desk->hover(true));
    QTest::mousePress(button, Qt::LeftButton, {}, desk->inside());
    QVERIFY(button->isDown());
    for (const QChar step : path)
        QVERIFY(desk->hover(step == QLatin1Char('i')));
    // releaseInside must agree with where the path left the pointer: after "o" it is outside,
    // after "oi" or an empty path inside.
    QTest::mouseRelease(button, Qt::LeftButton, {}, releaseInside ? desk->inside() : desk->outside());

    QCOMPARE(button->visuals, visuals);
    QVERIFY(!button->isDown());
    QCOMPARE(clicked.count(), clicks);
    for (const auto& arguments : clicked)
        QCOMPARE(arguments.at(0).toBool(), false);
}

void tst_BaseButton::checkable_data()
{
    QTest::addColumn<bool>("checkable");
    QTest::addColumn<QStringList>("emitted");

    QTest::newRow("plain") << false
                           << QStringList { QStringLiteral("clicked false"),
                                  QStringLiteral("clicked false") };
    // Two clicks, four signals: toggled comes before clicked, and clicked carries the new checked
    // state.
    QTest::newRow("checkable") << true
                               << QStringList { QStringLiteral("toggled true"),
                                      QStringLiteral("clicked true"), QStringLiteral("toggled false"),
                                      QStringLiteral("clicked false") };
}

void tst_BaseButton::checkable()
{
    QFETCH(bool, checkable);
    QFETCH(QStringList, emitted);

    RecordingButton* button = desk->button;
    button->setCheckable(checkable);
    QStringList log;
    // Makes a slot that appends the signal's name and value to log. Both signals share one list,
    // so their order can be checked, which two separate spies would not show.
    const auto record = [&log](const char* name) {
        return [&log, name](bool on) { log << QString::fromLatin1(name) + (on ? " true" : " false"); };
    };
    connect(button, &BaseButton::toggled, this, record("toggled"));
    connect(button, qOverload<bool>(&BaseButton::clicked), this, record("clicked"));

    QVERIFY(desk->hover(true));
    QTest::mouseClick(button, Qt::LeftButton, {}, desk->inside());
    QCOMPARE(button->isChecked(), checkable);
    QTest::mouseClick(button, Qt::LeftButton, {}, desk->inside());
    QCOMPARE(log, emitted);
    QVERIFY(!button->isChecked());
}

void tst_BaseButton::setChecked()
{
    BaseButton button;
    QSignalSpy toggled(&button, &BaseButton::toggled);
    button.setChecked(true); // not checkable: ignored
    QVERIFY(!button.isChecked());
    QCOMPARE(toggled.count(), 0);

    button.setCheckable(true);
    button.setChecked(false); // the first assignment is always reported
    button.setChecked(false);
    button.setChecked(true);
    // The first false counts as one, the repeated false adds nothing, and true makes two.
    QCOMPARE(toggled.count(), 2);
    QVERIFY(button.isChecked());

    // Giving up checkable clears the check, and turning it back on does not restore it.
    button.setCheckable(false);
    QVERIFY(!button.isChecked());
    button.setCheckable(true);
    QVERIFY(!button.isChecked());

    // click() toggles and reports, but not while disabled.
    QSignalSpy clicked(&button, qOverload<bool>(&BaseButton::clicked));
    button.click();
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.at(0).at(0).toBool(), true);
    button.setEnabled(false);
    button.click();
    QCOMPARE(clicked.count(), 1);
}

void tst_BaseButton::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clicks");
    // The cast matches the int column; QTest rejects a row whose value has another type.
    QTest::newRow("space") << int(Qt::Key_Space) << 1;
    QTest::newRow("return") << int(Qt::Key_Return) << 1;
    QTest::newRow("enter") << int(Qt::Key_Enter) << 1;
    QTest::newRow("letter") << int(Qt::Key_A) << 0;
    QTest::newRow("escape") << int(Qt::Key_Escape) << 0;
}

void tst_BaseButton::keys()
{
    QFETCH(int, key);
    QFETCH(int, clicks);
    QSignalSpy clicked(desk->button, qOverload<bool>(&BaseButton::clicked));
    // The event goes straight to the button, so it works without the keyboard focus that
    // Qt::NoFocus keeps away.
    QTest::keyClick(desk->button, Qt::Key(key));
    QCOMPARE(clicked.count(), clicks);
}

void tst_BaseButton::autoRepeat()
{
    RecordingButton* button = desk->button;
    button->setAutoRepeat(true);
    QList<qint64> times;
    QElapsedTimer clock;
    connect(button, qOverload<bool>(&BaseButton::clicked), this, [&] { times.append(clock.elapsed()); });

    QVERIFY(desk->hover(true));
    // Started just before the press, so times[0] includes the delay before the first repeat.
    clock.start();
    QTest::mousePress(button, Qt::LeftButton, {}, desk->inside());
    QTRY_VERIFY_WITH_TIMEOUT(times.size() >= 8, 5000);
    // Counted right before the release, so the extra click can be put down to the release itself.
    const int held = times.size();
    QTest::mouseRelease(button, Qt::LeftButton, {}, desk->inside());
    QCOMPARE(times.size(), held + 1); // the release clicks once more

    // Expected near 500, 600, 700 ... ms. Each repeat restarts the timer, so a late click never makes
    // the next one early: every gap is at least the interval (less a coarse timer's 5 %), and load only
    // lengthens gaps, so the shortest one seen shows the interval.
    QByteArray seen;
    for (int i = 0; i < 8; ++i)
        seen += QByteArray::number(times[i]) + ' ';
    QVERIFY2(times[0] >= 450 && times[0] <= 1000, seen.constData());
    // Eight times give seven gaps. With 500, 600, 730 and 830, for example, the gaps are 100, 130
    // and 100, and the shortest is 100. The upper bound of 175 still rejects an interval of 200.
    qint64 shortest = times[1] - times[0];
    for (int i = 2; i < 8; ++i)
        shortest = qMin(shortest, times[i] - times[i - 1]);
    QVERIFY2(shortest >= 90 && shortest <= 175, seen.constData());

    // This spy starts empty after the release; 400 ms would be room for about four more repeats if
    // the timer were still running.
    QSignalSpy more(button, qOverload<bool>(&BaseButton::clicked));
    QVERIFY(!more.wait(400));
}

void tst_BaseButton::autoRepeatStopsOutside()
{
    RecordingButton* button = desk->button;
    button->setAutoRepeat(true);
    QSignalSpy clicked(button, qOverload<bool>(&BaseButton::clicked));
    QVERIFY(desk->hover(true));
    QTest::mousePress(button, Qt::LeftButton, {}, desk->inside());
    QVERIFY(clicked.wait(2000));
    QVERIFY(desk->hover(false));
    // Repeats may still arrive while the pointer is on its way out, so count once the button has
    // seen it leave.
    const int count = clicked.count();
    QVERIFY(!clicked.wait(400));
    QCOMPARE(clicked.count(), count);
    QTest::mouseRelease(button, Qt::LeftButton, {}, desk->outside());
    QCOMPARE(clicked.count(), count);
}

void tst_BaseButton::pressCancelled_data()
{
    QTest::addColumn<bool>("byHiding"); // otherwise by disabling
    QTest::newRow("disabled") << false;
    QTest::newRow("hidden") << true;
}

void tst_BaseButton::pressCancelled()
{
    QFETCH(bool, byHiding);
    RecordingButton* button = desk->button;
    QSignalSpy clicked(button, qOverload<bool>(&BaseButton::clicked));
    QVERIFY(desk->hover(true));
    QTest::mousePress(button, Qt::LeftButton, {}, desk->inside());
    QVERIFY(button->isDown());

    if (byHiding) {
        button->hide();
        QVERIFY(!button->isDown());
        // Shown again so that the release below goes to a visible button, as in the other branch
        // where it is enabled again.
        button->show();
    } else {
        button->setEnabled(false);
        QCOMPARE(button->state().visual, int(WidgetState::Disabled));
        QVERIFY(!button->isDown());
        button->setEnabled(true);
    }
    // Hover and normal are both accepted here; what matters is that the pressed look does not come
    // back.
    QVERIFY(button->state().visual != WidgetState::Pressed);

    // The press was cancelled: letting go afterwards must not click.
    QTest::mouseRelease(button, Qt::LeftButton, {}, desk->inside());
    QCOMPARE(clicked.count(), 0);
    QVERIFY(!button->isDown());
}

void tst_BaseButton::rightClick()
{
    RecordingButton* button = desk->button;
    // Checkable, so that a right click wrongly treated as a click would also show in toggled and
    // isChecked().
    button->setCheckable(true);
    QSignalSpy clicked(button, qOverload<bool>(&BaseButton::clicked));
    QSignalSpy toggled(button, &BaseButton::toggled);
    QVERIFY(desk->hover(true));
    // Already holds the hover from entering; the right click must add nothing to it.
    const QList<int> before = button->visuals;

    QTest::mousePress(button, Qt::RightButton, {}, desk->inside());
    QVERIFY(!button->isDown());
    QTest::mouseRelease(button, Qt::RightButton, {}, desk->inside());
    QCOMPARE(button->visuals, before);
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(toggled.count(), 0);
    QVERIFY(!button->isChecked());
}

void tst_BaseButton::variant()
{
    RecordingButton* button = desk->button;
    QVERIFY(desk->hover(true));
    button->setVariant(1);
    QCOMPARE(button->state(), (WidgetState { 1, WidgetState::Hover }));
    QTest::mousePress(button, Qt::LeftButton, {}, desk->inside());
    QCOMPARE(button->state(), (WidgetState { 1, WidgetState::Pressed }));
    QTest::mouseRelease(button, Qt::LeftButton, {}, desk->inside());
    // Entering, the variant change, the press and the release: the second hover comes from
    // setVariant(1), which reports although the visual stays the same.
    QCOMPARE(button->visuals,
        (QList<int> { WidgetState::Hover, WidgetState::Hover, WidgetState::Pressed, WidgetState::Hover }));
}

void tst_BaseButton::toolTip()
{
    // Counts visible tooltip windows. For "QTipLabel" it takes those of that class; for another
    // name, such as "kit", both comparisons are false for other classes, so it takes every tooltip
    // window that is not a QTipLabel.
    const auto shownTips = [](const char* className) {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += widget->isVisible() && widget->windowType() == Qt::ToolTip
                && (qstrcmp(widget->metaObject()->className(), "QTipLabel") == 0)
                    == (qstrcmp(className, "QTipLabel") == 0);
        return count;
    };
    RecordingButton* button = desk->button;
    button->setToolTip(QStringLiteral("Close"));
    QVERIFY(desk->hover(true));
    // Sent by hand, so the test need not wait for Qt's own tooltip delay.
    QHelpEvent event(QEvent::ToolTip, desk->inside(), button->mapToGlobal(desk->inside()));
    QApplication::sendEvent(button, &event);

    // The kit's own bubble, not Qt's tooltip label.
    QTRY_COMPARE(shownTips("kit"), 1);
    QCOMPARE(shownTips("QTipLabel"), 0);
    QTest::mousePress(button, Qt::LeftButton, {}, desk->inside());
    // The press must take the bubble away; the retry allows it time to go.
    QTRY_COMPARE(shownTips("kit"), 0);
    QTest::mouseRelease(button, Qt::LeftButton, {}, desk->inside());
}

QTEST_MAIN(tst_BaseButton)
#include "tst_basebutton.moc"
