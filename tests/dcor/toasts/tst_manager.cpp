/*
 * Drives a Manager through showing, updating, hiding and clicking notifications, using cards that
 * a test factory builds and remembers. Each showNotification() call goes through the factory,
 * whose list then gives the test the card to inspect, close or click. Whether an entry still
 * exists is probed with updateNotificationText(), which returns false once the entry has ended.
 * init() makes a new factory and manager for each test, and cleanup() empties the screen again, so
 * ids and list positions both start at 0.
 */
#include "dcor/toasts/basecustomnotificationwidget.h"
#include "dcor/toasts/basecustomnotificationwidgetfactory.h"
#include "dcor/toasts/manager.h"
#include "tests/dcor/toasts/custom/cardtestkit.h"

#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using dcor::toasts::Manager;

namespace {

// A plain card that remembers what it was made from and whether it is inside its own event handling.
class Card : public dcor::toasts::BaseCustomNotificationWidget {
public:
    Card(const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image)
        : title(title)
        , text(text)
        , icon(icon)
        , image(image)
    {
        setFixedSize(300, 80);
    }
    void updateText(const QString& newText) override { text = newText; }

    // The flag is true for as long as the base class dispatches an event, handlers included. A
    // listener called straight from a handler would therefore see true, and one called later from
    // the event loop sees false.
    bool event(QEvent* event) override
    {
        handlingEvent = true;
        const bool result = BaseCustomNotificationWidget::event(event);
        handlingEvent = false;
        return result;
    }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }

    QString title, text;
    QPixmap icon, image;
    bool handlingEvent = false;
};

class Factory : public dcor::toasts::BaseCustomNotificationWidgetFactory {
public:
    dcor::toasts::BaseCustomNotificationWidget* create(
        const QString& title, const QString& text, const QPixmap& icon, const QPixmap& image) override
    {
        auto* card = new Card(title, text, icon, image);
        made << card;
        return card;
    }
    // Cards are deleted along with their windows, so these pointers turn null instead of dangling.
    // Entries are not removed, which keeps the position equal to the id: the card with id 1 stays
    // at index 1.
    QList<QPointer<Card>> made;
};

// One solid colour, so a single pixel is enough to tell which pixmap reached the card.
QPixmap filled(const QColor& color)
{
    QPixmap pixmap(44, 44);
    pixmap.fill(color);
    return pixmap;
}

} // namespace

// The manager on the virtual desktop without a notification service: its own cards, placed by the
// real centre in real windows.
class tst_Manager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void idsCountUpFromZero();
    void cardMadeFromTheArguments();
    void updateText_data();
    void updateText();
    void dismissalEndsTheEntry_data();
    void dismissalEndsTheEntry();
    void hideAllClosesEveryCard();
    void clickReachesListenersAfterItsHandling();
    void factoryLivesAsLongAsTheManager();
    void hideAllEndsWaitingCards();

private:
    QSharedPointer<Factory> factory;
    std::unique_ptr<Manager> manager;
};

void tst_Manager::init()
{
    factory = QSharedPointer<Factory>::create();
    manager = std::make_unique<Manager>("QZK.VornethLauncher.NG", "Vorneth/VornethLauncher.lnk", factory);
    // The tests find their cards in the factory's list, which relies on the manager showing its
    // own cards and not native notifications.
    QVERIFY(!manager->isNativeAvailable());
}

// The cards are hidden while the manager still exists, and the wait at the end runs the event
// loop. A window left over would otherwise take up room on the screen of the next test.
void tst_Manager::cleanup()
{
    manager->hideAllNotifications();
    manager.reset();
    factory.reset();
    // The closed cards' windows delete themselves from the event loop.
    const auto visibleWindows = [] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::count_if(windows.cbegin(), windows.cend(), [](QWidget* w) { return w->isVisible(); });
    };
    QTRY_COMPARE(visibleWindows(), 0);
}

void tst_Manager::idsCountUpFromZero()
{
    for (int expected = 0; expected < 5; ++expected)
        QCOMPARE(
            manager->showNotification("Vorneth", QString::number(expected), QPixmap(), QPixmap()), expected);
    // Ids are never reused, whatever became of the earlier ones.
    manager->hideAllNotifications();
    // Entry 1 has already ended with the call above, so this also covers hiding an id that is no
    // longer there.
    manager->hideNotification(1);
    QCOMPARE(manager->showNotification("Vorneth", "again", QPixmap(), QPixmap()), 5);
}

void tst_Manager::cardMadeFromTheArguments()
{
    // The markup characters in the text must reach the card unchanged, neither escaped nor
    // stripped.
    manager->showNotification("Title", "Text & <b>more</b>", filled(Qt::red), filled(Qt::blue));
    QCOMPARE(factory->made.size(), 1);
    Card* card = factory->made.first();
    QCOMPARE(card->title, QString("Title"));
    QCOMPARE(card->text, QString("Text & <b>more</b>"));
    QCOMPARE(card->icon.toImage().pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(card->image.toImage().pixelColor(0, 0), QColor(Qt::blue));
    // Handed to the centre: a child of its own window, which slides it onto the screen.
    QVERIFY(card->parentWidget());
    QTRY_VERIFY(card->isVisible());
    // window() returns the widget itself for a top-level widget, so a different result proves that
    // the card is hosted.
    QVERIFY(card->window() != card);
}

void tst_Manager::updateText_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("updated");
    // The test shows one notification on a new manager, so 0 is the only id in use.
    QTest::newRow("a card on screen") << 0 << true;
    QTest::newRow("an unknown id") << 7 << false;
    QTest::newRow("a negative id") << -1 << false;
}

void tst_Manager::updateText()
{
    QFETCH(int, id);
    QFETCH(bool, updated);
    manager->showNotification("Vorneth", "first", QPixmap(), QPixmap());
    QCOMPARE(manager->updateNotificationText(id, "second"), updated);
    // A refused update must also leave the existing card alone, so its text is checked in the
    // failing rows too.
    QCOMPARE(factory->made.first()->text, updated ? QString("second") : QString("first"));
}

void tst_Manager::dismissalEndsTheEntry_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the card closes (its cross)") << "close";
    QTest::newRow("the card hides") << "hide";
    QTest::newRow("hideNotification") << "manager";
}

void tst_Manager::dismissalEndsTheEntry()
{
    QFETCH(QString, how);
    QSignalSpy activated(manager.get(), &Manager::notificationActivated);
    const int id = manager->showNotification("Vorneth", "text", QPixmap(), QPixmap());
    const int other = manager->showNotification("Vorneth", "other", QPixmap(), QPixmap());
    QPointer<Card> card = factory->made.first();
    QTRY_VERIFY(card->isVisible());
    if (how == "close")
        card->close();
    else if (how == "hide")
        card->hide();
    else
        manager->hideNotification(id);
    // Checked without running the event loop in between: the entry must end during the dismissal
    // itself, not when the window is deleted later.
    QVERIFY(!manager->updateNotificationText(id, "late"));
    // The card's window goes with it; the other card stays.
    QTRY_VERIFY(card.isNull() || !card->window()->isVisible());
    QVERIFY(manager->updateNotificationText(other, "still here"));
    QVERIFY(factory->made.at(1)->isVisible());
    // Unclicked cards report nothing.
    QTest::qWait(50);
    // Activation is delivered through the event loop, so a count taken without the wait above
    // could miss a late one.
    QCOMPARE(activated.count(), 0);
}

void tst_Manager::hideAllClosesEveryCard()
{
    for (int i = 0; i < 3; ++i)
        manager->showNotification("Vorneth", QString::number(i), QPixmap(), QPixmap());
    // All three must be on screen first; cards still waiting for room are covered by
    // hideAllEndsWaitingCards().
    for (const QPointer<Card>& card : factory->made)
        QTRY_VERIFY(card->isVisible());
    manager->hideAllNotifications();
    // At once, without a fade, and every entry ended through the cards' dismissals.
    for (int id = 0; id < 3; ++id) {
        const QPointer<Card>& card = factory->made.at(id);
        QVERIFY(card.isNull() || !card->isVisible());
        QVERIFY(!manager->updateNotificationText(id, "late"));
    }
}

void tst_Manager::clickReachesListenersAfterItsHandling()
{
    const int id = manager->showNotification("Vorneth", "text", QPixmap(), QPixmap());
    Card* card = factory->made.first();
    QTRY_VERIFY(card->isVisible());
    QList<bool> duringHandling;
    // A failed check returns from the lambda before the append, so the list stays empty and the
    // comparison after the press fails as well.
    connect(manager.get(), &Manager::notificationActivated, this, [&](int activatedId, bool activated) {
        QCOMPARE(activatedId, id);
        QVERIFY(activated);
        duringHandling << card->handlingEvent;
    });
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(100, 40));
    // The press has been fully handled by now, so an empty list shows that the signal was not
    // emitted from inside it.
    QVERIFY(duringHandling.isEmpty());
    QTRY_COMPARE(duringHandling, QList<bool> { false });
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(100, 40));
    // A click does not close the card; its entry lives on.
    QVERIFY(card->isVisible());
    QVERIFY(manager->updateNotificationText(id, "still here"));
    QCOMPARE(duringHandling.size(), 1);
}

void tst_Manager::factoryLivesAsLongAsTheManager()
{
    QWeakPointer<Factory> weak = factory;
    // Leaves the manager as the holder that has to keep the factory alive; the weak pointer
    // watches without adding a reference.
    factory.reset();
    manager->showNotification("Vorneth", "text", QPixmap(), QPixmap());
    QVERIFY(!weak.isNull());
    manager->hideAllNotifications();
    manager.reset();
    QVERIFY(weak.isNull());
    // cleanup() calls into the manager without a null check, so a new pair has to be in place when
    // the test ends.
    factory = QSharedPointer<Factory>::create();
    manager = std::make_unique<Manager>("QZK.VornethLauncher.NG", "Vorneth/VornethLauncher.lnk", factory);
}

void tst_Manager::hideAllEndsWaitingCards()
{
    // A low work area holds one card (92 px with its shadow, 10 below it); the second waits for room.
    QVERIFY(cardtest::setWorkArea(QRect(0, 0, 1920, 150)));
    // Runs on early returns from failed checks too, so the low area does not carry over into later
    // tests.
    const auto wholeArea = qScopeGuard([] { cardtest::setWorkArea(QRect()); });
    const int shown = manager->showNotification("Vorneth", "shown", QPixmap(), QPixmap());
    const int waiting = manager->showNotification("Vorneth", "waiting", QPixmap(), QPixmap());
    QTRY_VERIFY(factory->made.at(0)->isVisible());
    QVERIFY(!factory->made.at(1)->window()->isVisible());
    // An entry accepts updates from the moment it is made, even before its window has been shown.
    QVERIFY(manager->updateNotificationText(waiting, "still waiting"));

    // The waiting card goes with its window as well; its entry must go no later, or a text update
    // would reach a deleted card.
    manager->hideAllNotifications();
    // Deletion happens in the event loop, hence the retry; the updates below are tried only once
    // the card is really gone.
    QTRY_VERIFY(factory->made.at(1).isNull());
    QVERIFY(!manager->updateNotificationText(waiting, "late"));
    QVERIFY(!manager->updateNotificationText(shown, "late"));
}

QTEST_MAIN(tst_Manager)
#include "tst_manager.moc"
