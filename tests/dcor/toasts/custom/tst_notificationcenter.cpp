#include "dcor/toasts/custom/container.h"
#include "dcor/toasts/custom/notificationcenter.h"
#include "tests/dcor/toasts/custom/cardtestkit.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using dcor::toasts::custom::Container;
using dcor::toasts::custom::ContainerSettings;
using dcor::toasts::custom::NotificationCenter;
using namespace cardtest;

namespace {

// Qt's animation clock may count an animation's first step from up to 50 ms before its start.
constexpr double lead = 50;

// On the backdrop, away from every card.
const QPoint away(20, 20);

// A card's window is 394 x 102; the stack's right edge is 7 px inside the available area, its
// bottom 10 px above it, 10 px between cards.
constexpr int cardWidth = 394;
constexpr int cardHeight = 102;

QRect slot(const QRect& area, int index)
{
    const int bottom = area.y() + area.height() - 10 - index * (cardHeight + 10);
    return QRect(area.x() + area.width() - 7 - cardWidth, bottom - cardHeight, cardWidth, cardHeight);
}

// The centre as the manager drives it: a card's dismissal makes it hide the card's id.
struct Stack {
    explicit Stack(const ContainerSettings& settings = ContainerSettings())
        : centre(new NotificationCenter(settings))
    { }

    ~Stack()
    {
        if (centre)
            centre->clear();
        for (const auto& card : cards)
            QTRY_VERIFY(card.isNull());
    }

    Card* show(int id, bool managed = true, QColor colour = QColor(0x2b, 0x6c, 0xb0),
        std::function<void()> onShow = {})
    {
        auto* card = new Card(colour, std::move(onShow));
        if (managed)
            QObject::connect(card, &Card::dismissed, card, [this, id] { centre->hide(id); });
        centre->show(id, card);
        cards.push_back(card);
        return card;
    }

    std::unique_ptr<NotificationCenter> centre;
    std::vector<QPointer<Card>> cards;
};

bool restsAt(const Card* card, const QRect& place)
{
    return card && card->window()->geometry() == place && card->pos() == QPoint(6, 6);
}

} // namespace

class tst_NotificationCenter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstAtCorner_data();
    void firstAtCorner();
    void areaReadAtEachPlacement_data();
    void areaReadAtEachPlacement();
    void hoveredCardHoldsItsPlace();
    void waitingCardAppearsWhenRoomFrees();
    void waitingCardComesWhenAreaGrows_data();
    void waitingCardComesWhenAreaGrows();
    void narrowAreaKeepsCardsInside_data();
    void narrowAreaKeepsCardsInside();
    void quietKeepsCardsOnScreenStacked();
    void hideById();
    void clearClosesAllAtOnce();
    void containerGoneBeforeItsRemoval();
    void destroyedCentreLeavesCards();
    void burst_data();
    void burst();
    void stackOnScreen();

private:
    QWidget backdrop;
};

void tst_NotificationCenter::initTestCase()
{
    // A white desktop, so the shadows show; the cards stay on top of it.
    backdrop.setStyleSheet(QStringLiteral("background: white"));
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
}

void tst_NotificationCenter::init()
{
    QVERIFY(movePointer(away));
    QTRY_COMPARE(QCursor::pos(), away);
}

void tst_NotificationCenter::cleanup()
{
    QVERIFY(setWorkArea(QRect()));
    QVERIFY(setScreenSize({ 1920, 1080 }));
}

void tst_NotificationCenter::firstAtCorner_data()
{
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QRect>("first");

    QTest::newRow("whole screen") << QRect() << QRect(1913 - 394, 1070 - 102, 394, 102);
    QTest::newRow("panel at the bottom")
        << QRect(0, 0, 1920, 1040) << QRect(1913 - 394, 1030 - 102, 394, 102);
    QTest::newRow("panel at the top") << QRect(0, 40, 1920, 1040) << QRect(1913 - 394, 1070 - 102, 394, 102);
    QTest::newRow("panel at the left")
        << QRect(200, 0, 1720, 1080) << QRect(1913 - 394, 1070 - 102, 394, 102);
    QTest::newRow("panel at the right") << QRect(0, 0, 1800, 1080) << QRect(1793 - 394, 1070 - 102, 394, 102);
}

void tst_NotificationCenter::firstAtCorner()
{
    QFETCH(QRect, workArea);
    QFETCH(QRect, first);

    QVERIFY(setWorkArea(workArea));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Stack stack;
    Card* one = stack.show(1);
    QCOMPARE(one->window()->geometry(), first);
    QVERIFY(one->window()->isVisible());

    // The second lands 10 px above the first.
    Card* two = stack.show(2);
    QCOMPARE(two->window()->geometry(), first.translated(0, -(102 + 10)));
    QVERIFY(area.contains(two->window()->geometry()));
    QTRY_VERIFY(restsAt(two, two->window()->geometry()));
}

void tst_NotificationCenter::areaReadAtEachPlacement_data()
{
    QTest::addColumn<bool>("throughRandR");
    QTest::addColumn<QRect>("smaller");
    // A panel appears or grows: the window manager changes the work area.
    QTest::newRow("panels change") << false << QRect(0, 0, 1500, 800);
    // The screen itself shrinks, as with a lower resolution.
    QTest::newRow("screen shrinks") << true << QRect(0, 0, 1280, 720);
}

void tst_NotificationCenter::areaReadAtEachPlacement()
{
    QFETCH(bool, throughRandR);
    QFETCH(QRect, smaller);

    Stack stack;
    Card* one = stack.show(1);
    QCOMPARE(one->window()->geometry(), slot(QGuiApplication::primaryScreen()->geometry(), 0));

    // The area changes while the first card shows; the next card lands inside the new area.
    QVERIFY(throughRandR ? setScreenSize(smaller.size()) : setWorkArea(smaller));
    Card* two = stack.show(2);
    QCOMPARE(two->window()->geometry(), slot(smaller, 1));
    QVERIFY(smaller.contains(two->window()->geometry()));

    // A re-stack reads it afresh too: both move into the new corner.
    stack.centre->hide(7);
    QTRY_VERIFY(restsAt(one, slot(smaller, 0)));
    QTRY_VERIFY(restsAt(two, slot(smaller, 1)));
}

void tst_NotificationCenter::hoveredCardHoldsItsPlace()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Stack stack;
    QPointer<Card> a = stack.show(1);
    QPointer<Card> b = stack.show(2);
    QPointer<Card> c = stack.show(3);
    QTRY_VERIFY(restsAt(c, slot(area, 2)));
    Container* held = stack.centre->entries()[1].second;
    QSignalSpy unhovered(held, &Container::unhovered);

    QVERIFY(movePointer(b->window()->geometry().center()));
    QTRY_VERIFY(held->isHovered());

    // The bottom card goes; the hovered one stays where it is, the one above stays on its top.
    stack.centre->hide(1);
    QTRY_VERIFY(a.isNull());
    QTest::qWait(700); // longer than a move would take
    QCOMPARE(b->window()->geometry(), slot(area, 1));
    QCOMPARE(c->window()->geometry(), slot(area, 2));

    // A new card stacks from the hovered one's top edge.
    QPointer<Card> d = stack.show(4);
    QCOMPARE(d->window()->geometry(), slot(area, 3));

    // The mouse leaves: the stack is re-placed from the bottom, with the move animation.
    const double left = now();
    QVERIFY(movePointer(away));
    QVERIFY(unhovered.wait(2000));
    QVERIFY(b->window()->geometry().y() < slot(area, 0).y());
    QTRY_COMPARE_WITH_TIMEOUT(b->window()->geometry(), slot(area, 0), 3000);
    QVERIFY2(now() - left >= 500 - lead, qPrintable(QString::number(now() - left)));
    QTRY_COMPARE(c->window()->geometry(), slot(area, 1));
    QTRY_COMPARE(d->window()->geometry(), slot(area, 2));
}

void tst_NotificationCenter::waitingCardAppearsWhenRoomFrees()
{
    // Nine cards fill the 1080 px screen; the tenth waits.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Stack stack;
    const double shown = now();
    for (int id = 0; id < 9; ++id)
        stack.show(id);
    QCOMPARE(stack.cards.back()->window()->geometry(), slot(area, 8));
    QVERIFY(slot(area, 9).top() <= 0);
    QPointer<Card> waiting = stack.show(9);
    QCOMPARE(stack.centre->entries().size(), size_t(10));
    QVERIFY(!waiting->window()->isVisible());

    // When the older ones time out it slides in and then has its own display time.
    QTRY_VERIFY_WITH_TIMEOUT(waiting && waiting->window()->isVisible(), 8000);
    const double appeared = waiting->moves.front().time;
    QVERIFY2(appeared - shown >= 500 + 3000 + 1000, qPrintable(QString::number(appeared - shown)));
    QCOMPARE(waiting->window()->geometry().right(), 1912);
    QTRY_COMPARE_WITH_TIMEOUT(waiting->pos(), QPoint(6, 6), 3000);
    QVERIFY(waiting->moves.size() >= 3);
    QCOMPARE(waiting->moves.front().value, QPoint(394, 6));
    const double slideEnd = waiting->moves.back().time;
    OpacityLog opacity(waiting);
    QTRY_VERIFY_WITH_TIMEOUT(opacity.fadeStartAfter(0) > 0, 6000);
    QVERIFY2(opacity.fadeStartAfter(0) - slideEnd >= 3000,
        qPrintable(QString::number(opacity.fadeStartAfter(0) - slideEnd)));
    QTRY_VERIFY_WITH_TIMEOUT(stack.centre->entries().empty(), 3000);
}

void tst_NotificationCenter::waitingCardComesWhenAreaGrows_data()
{
    QTest::addColumn<bool>("throughRandR");
    QTest::addColumn<QRect>("small");
    // Room for one card (102 px and 10 below it), not for two.
    QTest::newRow("screen grows") << true << QRect(0, 0, 600, 200);
    QTest::newRow("panel shrinks") << false << QRect(0, 0, 1920, 200);
}

void tst_NotificationCenter::waitingCardComesWhenAreaGrows()
{
    QFETCH(bool, throughRandR);
    QFETCH(QRect, small);

    QVERIFY(throughRandR ? setScreenSize(small.size()) : setWorkArea(small));
    // Cards that stay, so that no closing one makes room.
    ContainerSettings lasting;
    lasting.displayDuration = 600000;
    Stack stack(lasting);
    QPointer<Card> shown = stack.show(1);
    QPointer<Card> waiting = stack.show(2);
    QTRY_VERIFY(restsAt(shown, slot(small, 0)));
    QVERIFY(!waiting->window()->isVisible());

    // Nothing closes: the growth alone brings the waiting card, and the one on screen follows the
    // corner.
    QVERIFY(throughRandR ? setScreenSize({ 1920, 1080 }) : setWorkArea(QRect()));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_VERIFY(waiting->window()->isVisible());
    QTRY_VERIFY(restsAt(shown, slot(area, 0)));
    QTRY_VERIFY(restsAt(waiting, slot(area, 1)));
}

void tst_NotificationCenter::narrowAreaKeepsCardsInside_data()
{
    QTest::addColumn<bool>("throughRandR");
    QTest::addColumn<QRect>("narrow");
    // 394 px of window, 7 px from the right edge, would start at x = -101 and 199.
    QTest::newRow("narrow screen") << true << QRect(0, 0, 300, 200);
    QTest::newRow("narrow area beside a panel") << false << QRect(300, 0, 300, 1080);
}

void tst_NotificationCenter::narrowAreaKeepsCardsInside()
{
    QFETCH(bool, throughRandR);
    QFETCH(QRect, narrow);

    QVERIFY(throughRandR ? setScreenSize(narrow.size()) : setWorkArea(narrow));
    {
        Stack stack;
        // The left edges meet the area's; the bottoms stay where the stack puts them.
        const int bottom = narrow.y() + narrow.height() - 10;
        Card* one = stack.show(1);
        QCOMPARE(one->window()->geometry(), QRect(narrow.x(), bottom - 102, 394, 102));
        QTRY_VERIFY(restsAt(one, one->window()->geometry()));
        if (narrow.height() >= 2 * (102 + 10) + 1) {
            Card* two = stack.show(2);
            QCOMPARE(two->window()->geometry(), QRect(narrow.x(), bottom - 102 - 10 - 102, 394, 102));
        }
    }

    // Above is not clamped: a card whose top would leave the area waits for room instead, so a
    // card higher than the area does not come at all.
    const QRect low(narrow.topLeft(), QSize(300, 100));
    QVERIFY(throughRandR ? setScreenSize(low.size()) : setWorkArea(low));
    Stack stack;
    QPointer<Card> tall = stack.show(1);
    QTest::qWait(100);
    QVERIFY(!tall->window()->isVisible());
    QCOMPARE(stack.centre->entries().size(), size_t(1));
}

void tst_NotificationCenter::quietKeepsCardsOnScreenStacked()
{
    // dunst paused makes the desktop quiet; the test's bus starts no daemon by itself.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile config(folder.filePath(QStringLiteral("dunstrc")));
    QVERIFY(config.open(QIODevice::WriteOnly) && config.write("[global]\n") > 0);
    config.close();
    QProcess dunst;
    dunst.setStandardOutputFile(QProcess::nullDevice());
    dunst.setStandardErrorFile(QProcess::nullDevice());
    dunst.start(QStringLiteral("dunst"), { QStringLiteral("-conf"), config.fileName() });
    const auto stopDunst = qScopeGuard([&dunst] {
        dunst.kill();
        dunst.waitForFinished();
    });
    QVERIFY(dunst.waitForStarted());
    // Running once it answers, and not paused.
    QTRY_VERIFY([] {
        QProcess dunstctl;
        dunstctl.start(QStringLiteral("dunstctl"), { QStringLiteral("is-paused") });
        return dunstctl.waitForFinished(5000) && dunstctl.readAllStandardOutput().trimmed() == "false";
    }());
    const auto setPaused = [](bool paused) {
        return QProcess::execute(QStringLiteral("dunstctl"),
                   { QStringLiteral("set-paused"),
                       paused ? QStringLiteral("true") : QStringLiteral("false") })
            == 0;
    };

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Stack stack;
    QPointer<Card> a = stack.show(1);
    QPointer<Card> b = stack.show(2);
    QTRY_VERIFY(restsAt(b, slot(area, 1)));
    QVERIFY(!stack.centre->isQuiet());

    QVERIFY(setPaused(true));
    QTRY_VERIFY(stack.centre->isQuiet());
    QPointer<Card> c = stack.show(3);
    QVERIFY(!c->window()->isVisible());

    // The oldest closes: the card above it still moves down, while the new one keeps waiting.
    stack.centre->hide(1);
    QTRY_VERIFY(a.isNull());
    QTRY_VERIFY(restsAt(b, slot(area, 0)));
    QVERIFY(!c->window()->isVisible());

    QVERIFY(setPaused(false));
    QTRY_VERIFY(c->window()->isVisible());
    QTRY_VERIFY(restsAt(c, slot(area, 1)));
}

void tst_NotificationCenter::hideById()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Stack stack;
    QPointer<Card> a = stack.show(1);
    QPointer<Card> b = stack.show(2);
    QPointer<Card> c = stack.show(1);
    QPointer<Container> gone = stack.centre->entries().front().second;

    // Both entries of the id go at once; the other card moves down.
    stack.centre->hide(1);
    QCOMPARE(stack.centre->entries().size(), size_t(1));
    QCOMPARE(stack.centre->entries().front().first, 2);
    QVERIFY(!a->isVisible());
    QVERIFY(!c->isVisible());
    QTRY_VERIFY(a.isNull() && c.isNull() && gone.isNull());
    QTRY_VERIFY(restsAt(b, slot(area, 0)));

    // New margins wait for the next placement; an unknown id re-stacks and nothing else.
    stack.centre->setRightMargin(20);
    stack.centre->setBottomMargin(50);
    stack.centre->setSpacing(30);
    QTest::qWait(100);
    QCOMPARE(b->window()->geometry(), slot(area, 0));
    stack.centre->hide(7);
    QCOMPARE(stack.centre->entries().size(), size_t(1));
    const QRect moved(1900 - 394, 1030 - 102, 394, 102);
    QTRY_COMPARE(b->window()->geometry(), moved);
    QPointer<Card> d = stack.show(3);
    QCOMPARE(d->window()->geometry(), moved.translated(0, -(102 + 30)));
}

void tst_NotificationCenter::clearClosesAllAtOnce()
{
    Stack stack;
    std::vector<QPointer<Container>> containers;
    for (int id = 0; id < 10; ++id)
        stack.show(id);
    for (const auto& entry : stack.centre->entries())
        containers.emplace_back(entry.second);
    QCOMPARE(containers.size(), size_t(10));
    // Nine fill the screen; the tenth waits for room.
    QVERIFY(!stack.cards.back()->window()->isVisible());
    std::vector<std::unique_ptr<QSignalSpy>> dismissals;
    for (const auto& card : stack.cards)
        dismissals.push_back(std::make_unique<QSignalSpy>(card.data(), &Card::dismissed));

    // Every card hides now, without a fade; the list is empty at once.
    stack.centre->clear();
    QVERIFY(stack.centre->entries().empty());
    for (const auto& card : stack.cards) {
        QVERIFY(!card->window()->isVisible());
        QCOMPARE(fadeOf(card)->opacity(), 1.0);
    }
    // Each reports its end, the waiting one too: whoever keeps it must not outlive it.
    for (size_t i = 0; i < dismissals.size(); ++i)
        QVERIFY2(dismissals[i]->count() >= 1, qPrintable(QStringLiteral("card %1").arg(i)));

    // The containers go, and their late removals find nothing: cards shown meanwhile stay listed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& container : containers)
        QVERIFY(container.isNull());
    for (int id = 20; id < 25; ++id)
        stack.show(id);
    QTest::qWait(100);
    QCOMPARE(stack.centre->entries().size(), size_t(5));
}

void tst_NotificationCenter::containerGoneBeforeItsRemoval()
{
    // A card closed without the manager (here its widget is destroyed) takes its container with it
    // before the queued removal of its entry runs; in between, the centre must not touch it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Stack stack;
    QPointer<Card> one = stack.show(1, false);
    QPointer<Card> two = stack.show(2, false);
    delete one.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(stack.centre->entries().size(), size_t(1));
    QCOMPARE(stack.centre->entries().front().first, 2);

    QPointer<Card> three = stack.show(3, false);
    QCOMPARE(three->window()->geometry(), slot(area, 1));
    stack.centre->hide(7);
    QTRY_VERIFY(restsAt(two, slot(area, 0)));
    QCOMPARE(stack.centre->entries().size(), size_t(2));
}

void tst_NotificationCenter::destroyedCentreLeavesCards()
{
    Stack stack;
    const double shown = now();
    QPointer<Card> one = stack.show(1, false);
    QPointer<Card> two = stack.show(2, false);
    stack.centre.reset();

    QVERIFY(one->window()->isVisible());
    QVERIFY(two->window()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(one.isNull() && two.isNull(), 8000);
    QVERIFY2(now() - shown >= 500 + 3000 + 1000, qPrintable(QString::number(now() - shown)));
}

void tst_NotificationCenter::burst_data()
{
    QTest::addColumn<bool>("managed");
    QTest::newRow("cards remove themselves") << false;
    QTest::newRow("manager hides dismissed cards") << true;
}

void tst_NotificationCenter::burst()
{
    QFETCH(bool, managed);

    ContainerSettings quick;
    quick.displayDuration = 40;
    quick.fadeOutDuration = 20;
    quick.fadeInDuration = 20;
    quick.slideDuration = 20;
    quick.moveDuration = 20;
    std::vector<int> shownOrder;
    Stack stack(quick);

    constexpr int count = 200;
    for (int id = 0; id < count; ++id)
        stack.show(id, managed, QColor(0x2b, 0x6c, 0xb0), [&shownOrder, id] { shownOrder.push_back(id); });
    QCOMPARE(stack.centre->entries().size(), size_t(count));

    // Each card shows exactly once, oldest first, as room frees; none is lost.
    QTRY_VERIFY_WITH_TIMEOUT(stack.centre->entries().empty(), 120000);
    QTRY_VERIFY(
        std::all_of(stack.cards.begin(), stack.cards.end(), [](const auto& c) { return c.isNull(); }));
    QCOMPARE(shownOrder.size(), size_t(count));
    for (int id = 0; id < count; ++id)
        QCOMPARE(shownOrder[size_t(id)], id);
}

void tst_NotificationCenter::stackOnScreen()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Stack stack;
    const QColor colours[] = { QColor(0x2b, 0x6c, 0xb0), QColor(0x2f, 0x85, 0x5a), QColor(0xc0, 0x56, 0x21) };
    for (int id = 0; id < 3; ++id)
        stack.show(id, true, colours[id]);
    for (int id = 0; id < 3; ++id)
        QTRY_VERIFY(restsAt(stack.cards[size_t(id)], slot(area, id)));

    // What the screen shows, composited: each card in its colour on a white desktop.
    const auto grab = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };
    QTRY_VERIFY(std::all_of(std::begin(colours), std::end(colours), [&](const QColor& colour) {
        const QImage shot = grab();
        const int id = int(&colour - colours);
        return shot.pixelColor(slot(area, id).center()) == colour;
    }));
    const QImage shot = grab();
    QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS));
    QVERIFY(shot.save(QStringLiteral(VORNETH_SCREENSHOTS "/stack-of-three.png")));

    for (int id = 0; id < 3; ++id) {
        const QRect window = slot(area, id);
        const int y = window.center().y();
        // A band of shadow, darkest next to the card and fading out at the window's edge.
        const int outside = qGray(shot.pixel(window.left() - 1, y));
        const int edge = qGray(shot.pixel(window.left(), y));
        const int nextToCard = qGray(shot.pixel(window.left() + 5, y));
        QVERIFY2(outside == 255 && edge >= 250 && nextToCard <= 220,
            qPrintable(QStringLiteral("%1 %2 %3").arg(outside).arg(edge).arg(nextToCard)));
        for (int x = window.left() + 1; x < window.left() + 6; ++x)
            QVERIFY(qGray(shot.pixel(x, y)) < qGray(shot.pixel(x - 1, y)));
        const int below = qGray(shot.pixel(window.center().x(), window.bottom() - 5));
        QVERIFY2(below <= 220, qPrintable(QString::number(below)));
        // The middle of the gap between two cards is bare desktop.
        if (id > 0)
            QCOMPARE(qGray(shot.pixel(window.center().x(), window.bottom() + 6)), 255);
    }
}

QTEST_MAIN(tst_NotificationCenter)
#include "tst_notificationcenter.moc"
