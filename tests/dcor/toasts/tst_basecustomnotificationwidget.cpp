/*
 * Checks when a notification card emits clicked and dismissed, relative to its own event handlers.
 * A recording subclass appends a word to one log from its signal connections and its overridden
 * handlers, so a single string list shows what ran, how often and in what order. Each test begins
 * with a newly shown card and an empty log from init(). The table-driven tests take the expected
 * log from their data functions and count words in it to get the expected number of signals.
 */
#include "dcor/toasts/basecustomnotificationwidget.h"

#include <QCursor>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <memory>

namespace {

// The smallest card: a background, a button that takes presses and a plain child that ignores
// them. It logs its own handling next to the signals, so the test sees which came first.
class Card : public dcor::toasts::BaseCustomNotificationWidget {
public:
    Card()
    {
        setFixedSize(300, 80);
        button = new QPushButton(QStringLiteral("Go"), this);
        // Covers x 200 to 279 and y 10 to 39, while the plain child covers x 10 to 109 and y 10 to
        // 69, so the point (150, 60) used by the tests hits neither.
        button->setGeometry(200, 10, 80, 30);
        plain = new QWidget(this);
        plain->setGeometry(10, 10, 100, 60);
        // Both connections run directly, within one thread, so the word is logged at the moment of
        // emission.
        connect(this, &Card::clicked, this, [this] { log << QStringLiteral("clicked"); });
        connect(this, &Card::dismissed, this, [this] { log << QStringLiteral("dismissed"); });
    }

    void updateText(const QString& text) override { this->text = text; }

    QPushButton* button = nullptr;
    QWidget* plain = nullptr;
    QString text;
    QStringList log;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Logged before the base call, as in the other handlers: a signal emitted inside the base
        // handler would come after this word, so an expected list with the signal first demands an
        // earlier emission.
        log << QStringLiteral("press");
        BaseCustomNotificationWidget::mousePressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        log << QStringLiteral("double");
        BaseCustomNotificationWidget::mouseDoubleClickEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        log << QStringLiteral("release");
        BaseCustomNotificationWidget::mouseReleaseEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        log << QStringLiteral("close");
        BaseCustomNotificationWidget::closeEvent(event);
    }
    void hideEvent(QHideEvent* event) override
    {
        log << QStringLiteral("hide");
        BaseCustomNotificationWidget::hideEvent(event);
    }
};

// Delivers a click where a user's would land: to the child under the point, from which an
// ignored press travels up to the card.
void clickAt(QWidget* card, const QPoint& pos)
{
    // childAt() gives null where no child lies, as at (150, 60). The position must be in the
    // target's own coordinates: (240, 25) on the card becomes (40, 15) on the button.
    QWidget* target = card->childAt(pos);
    if (!target)
        target = card;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(card, pos));
}

} // namespace

class tst_BaseCustomNotificationWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { card.reset(); }

    void pressReportsClicked_data();
    void pressReportsClicked();
    void releaseAloneReportsNothing();
    void doubleClickReportsOnce();
    void goingAwayReportsDismissed_data();
    void goingAwayReportsDismissed();

private:
    std::unique_ptr<Card> card;
};

void tst_BaseCustomNotificationWidget::init()
{
    card = std::make_unique<Card>();
    card->show();
    QVERIFY(QTest::qWaitForWindowExposed(card.get()));
    card->log.clear();
}

void tst_BaseCustomNotificationWidget::pressReportsClicked_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("background") << QPoint(150,
        60) << QStringList { QStringLiteral("clicked"), QStringLiteral("press"), QStringLiteral("release") };
    QTest::newRow("child ignoring the press") << QPoint(50,
        40) << QStringList { QStringLiteral("clicked"), QStringLiteral("press"), QStringLiteral("release") };
    // The button keeps the press (and the release) to itself.
    QTest::newRow("button") << QPoint(240, 25) << QStringList();
}

void tst_BaseCustomNotificationWidget::pressReportsClicked()
{
    QFETCH(QPoint, pos);
    QFETCH(QStringList, log);

    QSignalSpy clicked(card.get(), &Card::clicked);
    QSignalSpy buttonClicked(card->button, &QPushButton::clicked);
    clickAt(card.get(), pos);
    QCOMPARE(card->log, log);
    QCOMPARE(clicked.count(), log.count(QStringLiteral("clicked")));
    // An empty expected log means the button kept the press, so its own signal must have fired; in
    // the other rows it must stay silent.
    QCOMPARE(buttonClicked.count(), log.isEmpty() ? 1 : 0);
}

void tst_BaseCustomNotificationWidget::releaseAloneReportsNothing()
{
    QSignalSpy clicked(card.get(), &Card::clicked);
    QTest::mouseRelease(card.get(), Qt::LeftButton, {}, QPoint(150, 60));
    // The handler did run, so the event arrived and clicked does not hang on the release.
    QCOMPARE(card->log, QStringList { QStringLiteral("release") });
    QCOMPARE(clicked.count(), 0);
}

void tst_BaseCustomNotificationWidget::doubleClickReportsOnce()
{
    QSignalSpy clicked(card.get(), &Card::clicked);
    // A real double click through the X server, so Qt turns the second press into its own event.
    QCursor::setPos(card->mapToGlobal(QPoint(150, 60)));
    // The click below lands wherever the pointer is, so wait until Qt has seen it enter the card.
    QTRY_VERIFY(card->underMouse());
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                 { QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                     QStringLiteral("--delay"), QStringLiteral("50"), QStringLiteral("1") }),
        0);
    // The second release ends the sequence, so the log is complete once it is there.
    QTRY_COMPARE(card->log.count(QStringLiteral("release")), 2);
    // The double-click event's default handling calls the press handler once more.
    QCOMPARE(card->log,
        QStringList({ QStringLiteral("clicked"), QStringLiteral("press"), QStringLiteral("release"),
            QStringLiteral("double"), QStringLiteral("press"), QStringLiteral("release") }));
    QCOMPARE(clicked.count(), 1);
    QCursor::setPos(0, 0);
}

void tst_BaseCustomNotificationWidget::goingAwayReportsDismissed_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("log");
    // close() also hides the widget, and each of the two steps emits dismissed ahead of its
    // handler, so one close reports it twice.
    const QStringList closed { QStringLiteral("dismissed"), QStringLiteral("close"),
        QStringLiteral("dismissed"), QStringLiteral("hide") };
    const QStringList hidden { QStringLiteral("dismissed"), QStringLiteral("hide") };
    QTest::newRow("close") << QStringLiteral("close") << closed;
    QTest::newRow("hide") << QStringLiteral("hide") << hidden;
    // Hosted in a window, as the notification container hosts it: the window going away hides it.
    QTest::newRow("host closes") << QStringLiteral("host close") << hidden;
    QTest::newRow("host hides") << QStringLiteral("host hide") << hidden;
}

void tst_BaseCustomNotificationWidget::goingAwayReportsDismissed()
{
    QFETCH(QString, how);
    QFETCH(QStringList, log);

    // Must be declared before the guard: locals are destroyed in reverse order, so the card is
    // detached first and the host's destructor no longer finds it among the children it deletes.
    QWidget host;
    // The card must not die with the stack-allocated host, whatever the outcome.
    const auto unhost = qScopeGuard([this] { card->setParent(nullptr); });
    if (how.startsWith(QLatin1String("host"))) {
        card->hide();
        card->setParent(&host);
        host.resize(card->size());
        card->show();
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(card->isVisible());
        // The hide() before the move has already logged a dismissal, which must not count towards
        // the one under test.
        card->log.clear();
    }

    QSignalSpy dismissed(card.get(), &Card::dismissed);
    if (how == QLatin1String("close"))
        QVERIFY(card->close());
    else if (how == QLatin1String("hide"))
        card->hide();
    else if (how == QLatin1String("host close"))
        QVERIFY(host.close());
    else
        host.hide();
    QCOMPARE(card->log, log);
    QCOMPARE(dismissed.count(), log.count(QStringLiteral("dismissed")));
    QVERIFY(!card->isVisible());
}

QTEST_MAIN(tst_BaseCustomNotificationWidget)
#include "tst_basecustomnotificationwidget.moc"
