#include "dcor/toasts/custom/container.h"
#include "tests/dcor/toasts/custom/cardtestkit.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>

using dcor::toasts::custom::Container;
using dcor::toasts::custom::ContainerSettings;
using namespace cardtest;

namespace {

// Animations step on a timer of about 16 ms.
constexpr double tick = 17;
// Qt's animation clock may count an animation's first step from the previous tick, up to 50 ms
// before the animation started, when another animation ran just before.
constexpr double lead = 50;

// Where the tests place a card: window (606, 498) to (1000, 600).
constexpr int right = 1000;
constexpr int bottom = 600;

// On the test's own window, so that Qt follows the pointer there; Qt drops a motion back to the
// last place it saw, and the next card is entered at the same spot.
const QPoint away(20, 20);

// A card in its container, with the guards a test needs to see it close and go.
struct Placed {
    explicit Placed(const ContainerSettings& settings = ContainerSettings())
        : card(new Card)
        , container(new Container(card, settings))
        , window(card->window())
        , opacity(card)
    { }

    ~Placed()
    {
        // A card still on screen goes at once, so the next test starts on an empty desktop.
        if (container)
            container->close();
        QTRY_VERIFY(container.isNull());
    }

    double place()
    {
        placedAt = now();
        container->placeAt(right, bottom);
        return placedAt;
    }

    // When the card came to rest after its slide.
    bool waitForSlideEnd(int timeout = 5000)
    {
        if (!QTest::qWaitFor([this] { return card && card->pos() == QPoint(6, 6); }, timeout))
            return false;
        slideEnd = card->moves.back().time;
        return true;
    }

    QPointer<Card> card;
    QPointer<Container> container;
    QPointer<QWidget> window;
    OpacityLog opacity;
    double placedAt = -1;
    double slideEnd = -1;
};

QPoint centreOf(const QWidget* window)
{
    return window->geometry().center();
}

// The progress of a move from `from` to `to` that `at` shows, 0 to 1.
double progress(int from, int to, int at)
{
    return double(at - from) / double(to - from);
}

} // namespace

class tst_Container : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void lifecycleWithoutMouse();
    void hoverWhileDisplaying();
    void hoverWhileFading();
    void hoverWhileSliding();
    void prolong_data();
    void prolong();
    void placeAtWithoutRoom_data();
    void placeAtWithoutRoom();
    void placeAtMovesVisibleWindow();
    void placeAtNeverLeftOfArea_data();
    void placeAtNeverLeftOfArea();
    void closeHidesAtOnce_data();
    void closeHidesAtOnce();
    void widgetDestroyedClosesWindow_data();
    void widgetDestroyedClosesWindow();
    void focusStaysWithTypingWindow();
    void toolTipWhileInactive();

private:
    QWidget* typing = nullptr;
};

void tst_Container::initTestCase()
{
    // A window of our own that has the keyboard, as the user's editor would.
    typing = new QLineEdit;
    typing->setGeometry(0, 0, 400, 40);
    typing->show();
    typing->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(typing));
}

void tst_Container::cleanupTestCase()
{
    delete typing;
}

void tst_Container::init()
{
    QVERIFY(movePointer(away));
    QTRY_COMPARE(QCursor::pos(), away);
}

void tst_Container::lifecycleWithoutMouse()
{
    Heartbeat beat;
    Placed p;
    QCOMPARE(p.container->geometry().size(), QSize(394, 102));
    QVERIFY(!p.window->isVisible());

    const double placed = p.place();
    QCOMPARE(p.container->geometry(), QRect(606, 498, 394, 102));
    QVERIFY(p.window->isVisible());
    QVERIFY(p.waitForSlideEnd());

    // The card enters from beyond the right edge and comes to rest inside the shadow band, moving
    // linearly over 500 ms: the progress each step shows never runs ahead of the clock, and it
    // lags the clock by the same amount (within a tick) all the way.
    const auto& moves = p.card->moves;
    auto first = std::find_if(moves.begin(), moves.end(), [&](const auto& m) { return m.time >= placed; });
    QVERIFY(first != moves.end());
    QCOMPARE(first->value, QPoint(394, 6));
    double minLag = 1e9, maxLag = -1e9;
    int between = 0;
    for (auto m = first; m != moves.end(); ++m) {
        QCOMPARE(m->value.y(), 6);
        const double elapsed = m->time - placed;
        const double shown = progress(394, 6, m->value.x()) * 500;
        QVERIFY2(shown <= elapsed + lead,
            qPrintable(QStringLiteral("x %1 at %2 ms").arg(m->value.x()).arg(elapsed)));
        if (m->value.x() != 394 && m->value.x() != 6) {
            ++between;
            minLag = std::min(minLag, elapsed - shown);
            maxLag = std::max(maxLag, elapsed - shown);
        }
    }
    QVERIFY2(between >= 3, qPrintable(QString::number(between)));
    QVERIFY2(maxLag - minLag <= 2 * tick, qPrintable(QStringLiteral("%1..%2").arg(minLag).arg(maxLag)));
    QVERIFY(p.slideEnd - placed >= 500 - lead);

    // The display time starts when the slide ends; then a 1000 ms fade, and the window closes.
    QTRY_VERIFY_WITH_TIMEOUT(p.opacity.fadeStartAfter(placed) > 0, 6000);
    const double fadeStart = p.opacity.fadeStartAfter(placed);
    QVERIFY2(fadeStart - p.slideEnd >= 3000, qPrintable(QString::number(fadeStart - p.slideEnd)));
    // Nor longer: the first faded frame comes one animation step after the display time, later
    // only by as long as the event loop was held up around then.
    const double stall = beat.longestGap(p.slideEnd + 3000 - tick, fadeStart);
    QVERIFY2(fadeStart - p.slideEnd <= 3000 + tick + stall + 5,
        qPrintable(QStringLiteral("%1 ms, stalled %2 ms").arg(fadeStart - p.slideEnd).arg(stall)));
    QTRY_VERIFY_WITH_TIMEOUT(p.container.isNull(), 4000);
    QVERIFY(p.card.isNull());
    QVERIFY(p.window.isNull());
    const double closed = p.opacity.samples.back().time;
    QCOMPARE(p.opacity.samples.back().value, 0.0);
    QVERIFY2(closed - placed >= 500 + 3000 + 1000, qPrintable(QString::number(closed - placed)));

    // The fade takes 1000 ms, neither more nor less: between its first and its last partly faded
    // frame the opacity falls at 1 per 1000 ms of the clock. Each frame's opacity comes from the
    // animation's own clock, read just before it is reported, so a busy machine does not tilt this.
    const auto& samples = p.opacity.samples;
    const auto fadeFirst
        = std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.time >= fadeStart; });
    const auto fadeLast
        = std::find_if(samples.rbegin(), samples.rend(), [](const auto& s) { return s.value > 0; });
    QVERIFY(fadeFirst != samples.end() && fadeLast != samples.rend());
    const double fallen = fadeFirst->value - fadeLast->value;
    QVERIFY2(fallen >= 0.5, qPrintable(QString::number(fallen)));
    const double length = (fadeLast->time - fadeFirst->time) / fallen;
    QVERIFY2(std::abs(length - 1000) <= 50, qPrintable(QString::number(length)));
}

void tst_Container::hoverWhileDisplaying()
{
    Placed p;
    QSignalSpy hovered(p.container.data(), &Container::hovered);
    QSignalSpy unhovered(p.container.data(), &Container::unhovered);
    p.place();
    QVERIFY(p.waitForSlideEnd());

    QVERIFY(movePointer(centreOf(p.window)));
    QTRY_VERIFY(p.container->isHovered());
    QCOMPARE(hovered.count(), 1);

    // The display time runs out under the mouse: nothing happens.
    const double due = p.slideEnd + 3000 + 300;
    QTest::qWait(int(std::max(0.0, due - now())));
    QVERIFY(p.window->isVisible());
    QCOMPARE(p.opacity.samples.size(), size_t(0));

    // Leaving starts a full display time.
    const double left = now();
    QVERIFY(movePointer(away));
    QVERIFY(unhovered.wait(2000));
    QVERIFY(!p.container->isHovered());
    QTRY_VERIFY_WITH_TIMEOUT(p.opacity.fadeStartAfter(left) > 0, 6000);
    QVERIFY2(p.opacity.fadeStartAfter(left) - left >= 3000,
        qPrintable(QString::number(p.opacity.fadeStartAfter(left) - left)));
    QTRY_VERIFY_WITH_TIMEOUT(p.container.isNull(), 3000);
    QCOMPARE(hovered.count(), 1);
}

void tst_Container::hoverWhileFading()
{
    Placed p;
    p.place();
    QTRY_VERIFY_WITH_TIMEOUT(p.opacity.fadeStartAfter(0) > 0, 6000);
    QTRY_VERIFY(p.opacity.samples.back().value < 0.8);

    QVERIFY(movePointer(centreOf(p.window)));
    QTRY_VERIFY(p.container->isHovered());
    QTRY_COMPARE_WITH_TIMEOUT(fadeOf(p.card)->opacity(), 1.0, 3000);

    // From the lowest opacity reached, up again without a jump, over 500 ms.
    const auto& samples = p.opacity.samples;
    const auto lowest = std::min_element(
        samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
    QVERIFY(lowest->value > 0.0);
    for (auto s = lowest; s + 1 != samples.end(); ++s)
        QVERIFY((s + 1)->value >= s->value);
    QVERIFY(samples.end() - lowest >= 3);
    const double rise = samples.back().time - lowest->time;
    QVERIFY2(rise >= 500 - 2, qPrintable(QString::number(rise)));

    // Well past the end of the interrupted fade, it is still there.
    QTest::qWait(1200);
    QVERIFY(p.window->isVisible());
    QCOMPARE(fadeOf(p.card)->opacity(), 1.0);
}

void tst_Container::hoverWhileSliding()
{
    // A slow slide, so the pointer surely arrives and leaves while it runs.
    ContainerSettings settings;
    settings.slideDuration = 2000;
    Placed p(settings);
    QSignalSpy hovered(p.container.data(), &Container::hovered);
    QSignalSpy unhovered(p.container.data(), &Container::unhovered);
    p.place();

    QVERIFY(movePointer(centreOf(p.window)));
    QTRY_VERIFY(p.container->isHovered());
    QVERIFY(movePointer(away));
    QTRY_VERIFY(!p.container->isHovered());
    QVERIFY2(p.card->pos().x() > 6, "the slide ended before the pointer came and went");
    QCOMPARE(hovered.count(), 1);
    QCOMPARE(unhovered.count(), 1);

    // The slide goes on and the display time still counts from its end.
    QVERIFY(p.waitForSlideEnd());
    QVERIFY(p.slideEnd - p.placedAt >= 2000 - lead);
    QTRY_VERIFY_WITH_TIMEOUT(p.opacity.fadeStartAfter(0) > 0, 6000);
    QVERIFY2(p.opacity.fadeStartAfter(0) - p.slideEnd >= 3000,
        qPrintable(QString::number(p.opacity.fadeStartAfter(0) - p.slideEnd)));
}

void tst_Container::prolong_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("waiting") << QStringLiteral("waiting");
    QTest::newRow("sliding") << QStringLiteral("sliding");
    QTest::newRow("displaying") << QStringLiteral("displaying");
    QTest::newRow("fading") << QStringLiteral("fading");
}

void tst_Container::prolong()
{
    QFETCH(QString, state);

    Placed p;
    double prolonged = -1;
    if (state == QLatin1String("waiting")) {
        // A card still waiting for room has not been read: prolonging it starts no display time,
        // so it neither closes unseen nor fades in.
        p.container->prolong();
        QTest::qWait(500 + 3000 + 1000 + 300);
        QVERIFY(p.container);
        QVERIFY(!p.window->isVisible());
        QCOMPARE(p.opacity.samples.size(), size_t(0));
        p.place();
        QVERIFY(p.waitForSlideEnd());
    } else if (state == QLatin1String("sliding")) {
        p.place();
        prolonged = now();
        p.container->prolong();
        QVERIFY(p.waitForSlideEnd());
    } else if (state == QLatin1String("displaying")) {
        p.place();
        QVERIFY(p.waitForSlideEnd());
        QTest::qWait(1500);
        prolonged = now();
        p.container->prolong();
    } else {
        p.place();
        QVERIFY(p.waitForSlideEnd());
        QTRY_VERIFY_WITH_TIMEOUT(p.opacity.fadeStartAfter(0) > 0, 5000);
        QTRY_VERIFY(p.opacity.samples.back().value < 0.8);
        prolonged = now();
        p.container->prolong();
        // Back to full opacity over the fade-in, from where the fade had got to.
        QTRY_COMPARE_WITH_TIMEOUT(fadeOf(p.card)->opacity(), 1.0, 3000);
        const double rise = p.opacity.samples.back().time - prolonged;
        QVERIFY2(rise >= 500 - lead, qPrintable(QString::number(rise)));
    }

    // A full display time from the later of the prolong and the end of the slide.
    const double from = std::max(prolonged, p.slideEnd);
    const double restarted = p.opacity.samples.empty() ? from : p.opacity.samples.back().time;
    QTRY_VERIFY_WITH_TIMEOUT(p.opacity.fadeStartAfter(restarted) > 0, 6000);
    const double fadeStart = p.opacity.fadeStartAfter(restarted);
    QVERIFY2(fadeStart - from >= 3000, qPrintable(QString::number(fadeStart - from)));
    QTRY_VERIFY_WITH_TIMEOUT(p.container.isNull(), 3000);
}

void tst_Container::placeAtWithoutRoom_data()
{
    QTest::addColumn<bool>("placedFirst");
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<bool>("fits");

    const QRect whole;
    const QRect panelAtTop(0, 40, 1920, 1040);
    // The window is 102 high: a bottom of 102 puts its top at 0.
    QTest::newRow("hidden, top at 0") << false << whole << 102 << false;
    QTest::newRow("hidden, top above 0") << false << whole << 50 << false;
    QTest::newRow("hidden, top at 1") << false << whole << 103 << true;
    QTest::newRow("placed, top at 0") << true << whole << 102 << false;
    QTest::newRow("placed, top at 1") << true << whole << 103 << true;
    QTest::newRow("hidden, top on the panel's edge") << false << panelAtTop << 142 << false;
    QTest::newRow("hidden, top below the panel") << false << panelAtTop << 143 << true;
    QTest::newRow("placed, top on the panel's edge") << true << panelAtTop << 142 << false;
}

void tst_Container::placeAtWithoutRoom()
{
    QFETCH(bool, placedFirst);
    QFETCH(QRect, workArea);
    QFETCH(int, bottom);
    QFETCH(bool, fits);

    QVERIFY(setWorkArea(workArea));
    Placed p;
    if (placedFirst) {
        p.place();
        QVERIFY(p.waitForSlideEnd());
    }
    const QRect before = p.container->geometry();
    const bool visibleBefore = p.window->isVisible();

    p.container->placeAt(right, bottom);
    if (fits) {
        QVERIFY(p.window->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(p.container->geometry(), QRect(606, bottom - 102, 394, 102), 2000);
    } else {
        QTest::qWait(700); // longer than a move would take
        QCOMPARE(p.container->geometry(), before);
        QCOMPARE(p.window->isVisible(), visibleBefore);
    }
    QVERIFY(setWorkArea(QRect()));
}

void tst_Container::placeAtMovesVisibleWindow()
{
    Placed p;
    p.place();
    QVERIFY(p.waitForSlideEnd());

    std::vector<Sample<QPoint>> moves;
    struct Recorder : QObject {
        std::vector<Sample<QPoint>>* moves;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Move)
                moves->push_back({ now(), static_cast<QMoveEvent*>(event)->pos() });
            return false;
        }
    } recorder;
    recorder.moves = &moves;
    p.window->installEventFilter(&recorder);

    // Down by 300 px over 500 ms, slow at first (InQuad): at time t the progress is (t / 500)².
    const double started = now();
    p.container->placeAt(right, 900);
    QCOMPARE(p.container->geometry().topLeft(), QPoint(606, 498)); // it moves, it does not jump
    QTRY_COMPARE_WITH_TIMEOUT(p.container->geometry(), QRect(606, 798, 394, 102), 3000);
    double minLag = 1e9, maxLag = -1e9;
    int between = 0;
    for (const auto& m : moves) {
        QCOMPARE(m.value.x(), 606);
        const double elapsed = m.time - started;
        const double shown = std::sqrt(progress(498, 798, m.value.y())) * 500;
        QVERIFY2(shown <= elapsed + lead,
            qPrintable(QStringLiteral("y %1 at %2 ms").arg(m.value.y()).arg(elapsed)));
        if (m.value.y() != 798 && m.value.y() > 500) {
            ++between;
            minLag = std::min(minLag, elapsed - shown);
            maxLag = std::max(maxLag, elapsed - shown);
        }
    }
    QVERIFY2(between >= 3, qPrintable(QString::number(between)));
    QVERIFY2(maxLag - minLag <= 2 * tick, qPrintable(QStringLiteral("%1..%2").arg(minLag).arg(maxLag)));
    QVERIFY(moves.back().time - started >= 500 - lead);

    // A new place mid-move starts from where the window is, not from where the last move began.
    moves.clear();
    p.container->placeAt(right, bottom);
    QTRY_VERIFY(p.container->geometry().y() < 700);
    const int middle = p.container->geometry().y();
    moves.clear();
    p.container->placeAt(right, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(p.container->geometry().y(), 898, 3000);
    QVERIFY(!moves.empty());
    // Slow at first, so the first step lies just below where the window was.
    QVERIFY2(moves.front().value.y() >= middle && moves.front().value.y() <= middle + 50,
        qPrintable(QStringLiteral("%1 after %2").arg(moves.front().value.y()).arg(middle)));
    for (size_t i = 1; i < moves.size(); ++i)
        QVERIFY(moves[i].value.y() >= moves[i - 1].value.y());
    p.window->removeEventFilter(&recorder);
}

void tst_Container::placeAtNeverLeftOfArea_data()
{
    QTest::addColumn<bool>("placedFirst");
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("left");

    const QRect whole;
    const QRect panelAtLeft(200, 0, 1720, 1080);
    // The window is 394 wide: a right edge at 300 would put its left at -94.
    QTest::newRow("hidden, left of the screen") << false << whole << 300 << 0;
    QTest::newRow("placed, left of the screen") << true << whole << 300 << 0;
    QTest::newRow("hidden, on the panel") << false << panelAtLeft << 500 << 200;
    QTest::newRow("placed, on the panel") << true << panelAtLeft << 500 << 200;
    QTest::newRow("hidden, just beside the panel") << false << panelAtLeft << 594 << 200;
    QTest::newRow("hidden, clear of the panel") << false << panelAtLeft << 700 << 306;
}

void tst_Container::placeAtNeverLeftOfArea()
{
    QFETCH(bool, placedFirst);
    QFETCH(QRect, workArea);
    QFETCH(int, right);
    QFETCH(int, left);

    QVERIFY(setWorkArea(workArea));
    const auto wholeArea = qScopeGuard([] { setWorkArea(QRect()); });
    // A card that stays while the test looks.
    ContainerSettings lasting;
    lasting.displayDuration = 600000;
    Placed p(lasting);
    if (placedFirst) {
        p.place();
        QVERIFY(p.waitForSlideEnd());
    }
    p.container->placeAt(right, bottom);
    QVERIFY(p.window->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(p.container->geometry(), QRect(left, bottom - 102, 394, 102), 2000);
    QTRY_COMPARE(p.card->pos(), QPoint(6, 6));
}

void tst_Container::closeHidesAtOnce_data()
{
    QTest::addColumn<bool>("placed");
    QTest::newRow("on screen") << true;
    // Never shown, its card gets no hide event; it still learns that it is closed.
    QTest::newRow("waiting") << false;
}

void tst_Container::closeHidesAtOnce()
{
    QFETCH(bool, placed);

    Placed p;
    QSignalSpy dismissed(p.card.data(), &Card::dismissed);
    if (placed) {
        p.place();
        QVERIFY(p.waitForSlideEnd());
    }

    QVERIFY(p.container->close());
    QVERIFY(!p.window->isVisible());
    QVERIFY(dismissed.count() >= 1);
    QCOMPARE(p.opacity.samples.size(), size_t(0));
    // Placed again before it is gone, as a re-stack of the centre may: it stays closed.
    p.container->placeAt(right, bottom);
    QVERIFY(!p.window->isVisible());
    QTRY_VERIFY(p.container.isNull());
    QVERIFY(p.card.isNull());
}

void tst_Container::widgetDestroyedClosesWindow_data()
{
    QTest::addColumn<bool>("placed");
    QTest::newRow("on screen") << true;
    QTest::newRow("waiting") << false;
}

void tst_Container::widgetDestroyedClosesWindow()
{
    QFETCH(bool, placed);

    Placed p;
    if (placed) {
        p.place();
        QVERIFY(p.waitForSlideEnd());
    }
    delete p.card.data();
    QVERIFY(!p.window->isVisible());
    QTRY_VERIFY(p.container.isNull());
    QVERIFY(p.window.isNull());
}

void tst_Container::focusStaysWithTypingWindow()
{
    typing->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(typing));
    QTRY_COMPARE(xFocus(), typing->winId());

    Placed p;
    p.place();
    QVERIFY(QTest::qWaitForWindowExposed(p.window));
    QVERIFY(p.waitForSlideEnd());
    // A press on the card, as the user clicks it.
    QSignalSpy clicked(p.card.data(), &Card::clicked);
    QVERIFY(movePointer(centreOf(p.window)));
    QVERIFY(
        QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("click"), QStringLiteral("1") }) == 0);
    QVERIFY(clicked.wait(3000));

    QCOMPARE(QGuiApplication::focusWindow(), typing->windowHandle());
    QCOMPARE(QApplication::activeWindow(), typing);
    QCOMPARE(xFocus(), typing->winId());
    QVERIFY(!p.window->isActiveWindow());

    // Keys typed now still reach the user's window.
    auto* edit = static_cast<QLineEdit*>(typing);
    edit->clear();
    QVERIFY(
        QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("type"), QStringLiteral("abc") }) == 0);
    QTRY_COMPARE(edit->text(), QStringLiteral("abc"));
}

void tst_Container::toolTipWhileInactive()
{
    Placed p;
    p.card->setToolTip(QStringLiteral("Register now"));
    p.place();
    QVERIFY(p.waitForSlideEnd());
    QVERIFY(!p.window->isActiveWindow());

    QVERIFY(movePointer(centreOf(p.window)));
    const auto tipShown = [] {
        const auto windows = QApplication::topLevelWidgets();
        return std::any_of(windows.begin(), windows.end(),
            [](QWidget* w) { return w->inherits("QTipLabel") && w->isVisible(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(tipShown(), 5000);
    QVERIFY(movePointer(away));
}

QTEST_MAIN(tst_Container)
#include "tst_container.moc"
