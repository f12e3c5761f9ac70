/*
 * Tests the reminder card as a real window: its pixels, clicks, text changes, focus, tooltips,
 * placement and what a screen reader is told. Most tests call show(), which keeps the card in a
 * member that iconLabel(), titleLabel(), text() and cross() then search, so a card must exist
 * before they are used. Positions are written for 96 DPI and scaled by sx, sy and sp. After each
 * test cleanup() removes the card, parks the pointer and waits for the tooltip bubbles to go,
 * because leftovers would disturb the next one.
 */
#include "dcor/toasts/custom/notificationcenter.h"
#include "launcher/core/messages.h"
#include "launcher/notifications/customsliderwidget.h"
#include "launcher/notifications/customsliderwidgetfactory.h"
#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/dpi.h"
#include "qtctrl/iconedbutton.h"
#include "qtctrl/image.h"
#include "qtctrl/plaintext.h"
#include "tests/dcor/toasts/custom/cardtestkit.h"
#include "tests/support/tooltips.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using notifications::CustomSliderWidget;

namespace {

// Sizes are written for 96 DPI; the test runs once more at 120 (QT_FONT_DPI), where they scale.
int sx(int v)
{
    // Multiplies before dividing and drops the fraction: at 120 DPI a width of 382 becomes 45840 /
    // 96 = 477, not 478. Expected sizes rely on this rounding.
    return v * int(QGuiApplication::primaryScreen()->logicalDotsPerInchX()) / 96;
}

int sy(int v)
{
    return v * int(QGuiApplication::primaryScreen()->logicalDotsPerInchY()) / 96;
}

QPoint sp(int x, int y)
{
    return { sx(x), sy(y) };
}

// The colours are compared exactly, pixel by pixel. The icon's red differs from both the stripe
// and the white ground, so a misplaced edge shows up.
const QColor stripeColour(0x5e, 0xba, 0xf9);
const QColor white(Qt::white);
const QColor iconColour(0xc8, 0x40, 0x2f);
const QString title = QStringLiteral("Vorneth");
const QString english
    = QStringLiteral("Don't forget to register! You're seconds away from meeting new friends!");

// The application icon as the reminder shows it: round, 44 x 44 scaled.
QPixmap roundIcon()
{
    return qtctrl::image::roundPixmap(
        qtctrl::image::svgToPixmap(QStringLiteral(":/images/vorneth-blue-icon.svg"),
            qtctrl::dpi::scale(QSize(44, 44)), Qt::transparent));
}

// A plain square, so that the icon's place can be read off single pixels.
QPixmap solidIcon()
{
    QPixmap icon(qtctrl::dpi::scale(QSize(44, 44)));
    icon.fill(iconColour);
    return icon;
}

using testsupport::bubbles;
using testsupport::qtTipShown;

// The threshold sorts the card's colours by grey value. Text of black at alpha 180 on white comes
// to about 75 and counts as ink, while the stripe at 164 and white at 255 do not. The solid icon,
// at 108, does count, so areas searched for text must leave it out.
bool isInk(QRgb pixel)
{
    return qGray(pixel) < 160;
}

// QRect's right() and bottom() are the last pixels inside, hence the <= in both loops. The area
// must lie within the image, as QImage::pixel() has no valid result outside it.
int inkIn(const QImage& image, const QRect& area)
{
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ink += isInk(image.pixel(x, y)) ? 1 : 0;
    }
    return ink;
}

// Starts from a null rectangle, which a union ignores, so the first dark pixel becomes the bounds
// and later ones stretch them. Without any ink the result stays null, and isEmpty() tells the
// caller so.
QRect inkBounds(const QImage& image, const QRect& area)
{
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (isInk(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // Watches as an event filter, so the widget under test needs no subclass. Qt drops the filter
    // by itself when the counter is destroyed.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on. Returning true would swallow it and the widget would no
        // longer paint.
        return false;
    }
    // Public so that a test can set it back to 0 just before the step it measures.
    int paints = 0;
};

// Delivers a click where a user's would land: to the child under the point, from which an
// ignored press travels up to the card.
void clickAt(QWidget* card, const QPoint& pos)
{
    // childAt() gives null where no child covers the point, such as on the stripe; the card itself
    // is then the target.
    QWidget* target = card->childAt(pos);
    if (!target)
        target = card;
    // The position has to be in the target's own coordinates. At 96 DPI the cross starts at (357,
    // 5), so a card position of (367, 15) reaches it as (10, 10).
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(card, pos));
}

// Accessibility events as a platform bridge receives them; the handler replaces the bridge.
struct AccessibleEvent {
    // Kept for comparing identity and not dereferenced here, so an entry may outlast its widget.
    QObject* object;
    QAccessible::Event type;
    // QList::count() in countEvents() compares with this operator.
    bool operator==(const AccessibleEvent& other) const
    {
        return object == other.object && type == other.type;
    }
};
// Global because the update handler is a plain function pointer without user data. Entries remain
// until the next ScreenReader clears them.
QList<AccessibleEvent> accessibleEvents;

// Copies the two values out, as the event belongs to its sender and may be gone once the handler
// returns.
void recordAccessibleEvent(QAccessibleEvent* event)
{
    accessibleEvents.append({ event->object(), event->type() });
}

// What the desktop's accessibility bridge would pass on to a screen reader, recorded instead.
class ScreenReader {
public:
    // Clearing here makes the counts start at construction. Tests therefore create the reader
    // right before the step whose events they count.
    ScreenReader()
    {
        accessibleEvents.clear();
        QAccessible::installUpdateHandler(recordAccessibleEvent);
    }
    // Runs on an early return from a failed check too, so the recorder does not stay installed for
    // later tests.
    ~ScreenReader() { QAccessible::installUpdateHandler(nullptr); }
    // A copy's destructor would uninstall the handler while the first reader still needs it.
    Q_DISABLE_COPY(ScreenReader)
};

int countEvents(QObject* object, QAccessible::Event type)
{
    // Both object and type must match: an event sent for the card's text widget does not count as
    // one for the card.
    return int(accessibleEvents.count({ object, type }));
}

// The list may hold null entries, which accessibleChild() skips.
QList<QAccessibleInterface*> accessibleChildren(QAccessibleInterface* parent)
{
    QList<QAccessibleInterface*> children;
    for (int i = 0; i < parent->childCount(); ++i)
        children << parent->child(i);
    return children;
}

// Looks at direct children and returns the first with this role and exactly this name, or null.
// Finding a child thus already proves its name, which the language test uses.
QAccessibleInterface* accessibleChild(
    QAccessibleInterface* parent, QAccessible::Role role, const QString& name)
{
    for (QAccessibleInterface* child : accessibleChildren(parent)) {
        if (child && child->role() == role && child->text(QAccessible::Name) == name)
            return child;
    }
    return nullptr;
}

} // namespace

class tst_CustomSliderWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Runs after the last cleanup(), when the card is already destroyed.
    void cleanupTestCase() { qtctrl::animation::destroyAnimationManager(); }
    void cleanup();

    void geometry();
    void clicks_data();
    void clicks();
    void updateText();
    void titleArea_data();
    void titleArea();
    void longTextCutByTextWidget();
    void neverTakesFocus();
    void crossToolTipInInactiveWindow();
    void crossSpeaksTheLanguage_data();
    void crossSpeaksTheLanguage();
    void titleShownAsWritten_data();
    void titleShownAsWritten();
    void onNarrowScreen();
    void looks_data();
    void looks();
    void accessibleCard();
    void announcedWhenShown();
    void crossPressActionDismisses();

private:
    // Returns null if the window is not exposed or the cross not placed in time, so callers wrap
    // the call in QVERIFY. A QVERIFY in here would leave this helper but not the test. The pointer
    // is for checking; the member keeps ownership.
    CustomSliderWidget* show(const QString& cardTitle, const QString& text, const QPixmap& icon);
    // Shows the card the way the notification container shows its window: a frameless tool window
    // on top that never takes activation.
    void showLikeContainer(CustomSliderWidget* widget);

    // The card's parts are looked up afresh on each call, by content for the two labels and by
    // type for the others. A second PlainText or IconedButton on the card would make the type
    // lookups ambiguous.
    QLabel* iconLabel() const;
    QLabel* titleLabel() const;
    qtctrl::PlainText* text() const { return card->findChild<qtctrl::PlainText*>(); }
    qtctrl::IconedButton* cross() const { return card->findChild<qtctrl::IconedButton*>(); }

    // The card has no parent when shown alone, so it is owned here. Assigning a new one deletes
    // the old.
    std::unique_ptr<CustomSliderWidget> card;
};

void tst_CustomSliderWidget::initTestCase()
{
    // A failure anywhere in this function keeps all the tests from running. That includes a start
    // without QT_FONT_DPI, which reads as 0 and matches no real DPI.
    qtctrl::animation::createAnimationManager();
    // The run decides the DPI; a run that silently fell back to another would test nothing new.
    QCOMPARE(qtctrl::dpi::logicalDpiX(), qEnvironmentVariableIntValue("QT_FONT_DPI"));
    // The desktop has an accessibility bus that reports accessibility on, as a screen reader's does:
    // only then does Qt report accessibility events at all. It learns of it over the bus, soon after start.
    QTRY_VERIFY(QAccessible::isActive());
}

void tst_CustomSliderWidget::cleanup()
{
    // The card goes first and the pointer second, so nothing is left under it that could ask for
    // another tooltip. Bubbles may need a moment to disappear, hence the wait.
    card.reset();
    QCursor::setPos(0, 0);
    QTRY_VERIFY(bubbles().isEmpty());
}

void tst_CustomSliderWidget::showLikeContainer(CustomSliderWidget* widget)
{
    // Set before show(), because changing the flags of a visible window hides it.
    widget->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    widget->setAttribute(Qt::WA_ShowWithoutActivating);
    // Well away from the corner where cleanup() parks the pointer, so a new card does not open
    // beneath it and start a tooltip.
    widget->move(600, 400);
    widget->show();
}

CustomSliderWidget* tst_CustomSliderWidget::show(
    const QString& cardTitle, const QString& text, const QPixmap& icon)
{
    card = std::make_unique<CustomSliderWidget>(cardTitle, text, icon);
    showLikeContainer(card.get());
    if (!QTest::qWaitForWindowExposed(card.get()))
        return nullptr;
    // The cross is moved to its corner on the first turn of the event loop.
    if (!QTest::qWaitFor([&] { return cross()->pos() != QPoint(0, 0); }))
        return nullptr;
    return card.get();
}

QLabel* tst_CustomSliderWidget::iconLabel() const
{
    // Told from the title by its pixmap, which is null on a label that shows text.
    for (QLabel* label : card->findChildren<QLabel*>()) {
        if (!label->pixmap(Qt::ReturnByValue).isNull())
            return label;
    }
    return nullptr;
}

QLabel* tst_CustomSliderWidget::titleLabel() const
{
    // The icon's label has no text and is passed over. A card without a title therefore gives
    // null, which titleArea() checks.
    for (QLabel* label : card->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            return label;
    }
    return nullptr;
}

void tst_CustomSliderWidget::geometry()
{
    const int dpi = qtctrl::dpi::logicalDpiX();
    QVERIFY2(dpi == 96 || dpi == 120, "this test knows the card at 96 and 120 DPI");
    // Written out instead of computed with sx and sy, as an independent check: 382 x 90 at 120 DPI
    // is 477.5 x 112.5, with the halves dropped.
    const QSize expectedSize = dpi == 96 ? QSize(382, 90) : QSize(477, 112);
    const int stripe = dpi == 96 ? 12 : 15;

    QVERIFY(show(title, english, solidIcon()));
    QCOMPARE(card->size(), expectedSize);
    // Equal minimum and maximum fix the size, so no layout can stretch the card.
    QCOMPARE(card->minimumSize(), expectedSize);
    QCOMPARE(card->maximumSize(), expectedSize);

    QVERIFY(iconLabel());
    QCOMPARE(iconLabel()->geometry(), QRect(sp(25, 13), QSize(sx(44), sy(44))));
    QVERIFY(titleLabel());
    QCOMPARE(titleLabel()->text(), title);
    QCOMPARE(titleLabel()->pos(), sp(82, 18));
    QCOMPARE(titleLabel()->height(), sy(16));
    QCOMPARE(titleLabel()->font().family(), QStringLiteral("Roboto"));
    QCOMPARE(titleLabel()->font().pointSize(), 10);
    // The card's window stays inactive, so its title is drawn with the Inactive colours. A colour
    // set for one group alone would change with the window's state.
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        QCOMPARE(titleLabel()->palette().color(group, QPalette::WindowText), QColor(0, 0, 0, 180));
    QVERIFY(text());
    QCOMPARE(text()->geometry(), QRect(sp(82, 36), QSize(sx(285), sy(48))));
    QCOMPARE(text()->font().family(), QStringLiteral("Roboto Light"));
    QCOMPARE(text()->font().pointSize(), 10);
    QCOMPARE(text()->textColor(), QColor(0, 0, 0, 180));
    QVERIFY(text()->wordWrap());
    QCOMPARE(text()->text(), english);
    // Counted from the right edge: 382 - 20 - 5 = 357 at 96 DPI, and 477 - 25 - 6 = 446 at 120.
    QCOMPARE(cross()->geometry(), QRect(expectedSize.width() - sx(20) - sx(5), sy(5), sx(20), sy(20)));

    // Renders the widget itself, not the screen, so other windows over the card do not matter.
    const QImage shot = card->grab().toImage();
    QCOMPARE(shot.size(), expectedSize);
    // Checks the stripe over the full height. The white pixel right after it in each row proves
    // that it is no wider than expected.
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < stripe; ++x)
            QCOMPARE(QColor(shot.pixel(x, y)), stripeColour);
        // Nothing sits between the stripe and the icon.
        QCOMPARE(QColor(shot.pixel(stripe, y)), white);
    }
    const QRect icon = iconLabel()->geometry();
    // Coloured corners together with the white pixels diagonally outside two of them pin the
    // icon's place and size to the pixel.
    for (const QPoint& corner : { icon.topLeft(), icon.topRight(), icon.bottomLeft(), icon.bottomRight() })
        QCOMPARE(QColor(shot.pixel(corner)), iconColour);
    QCOMPARE(QColor(shot.pixel(icon.topLeft() - QPoint(1, 1))), white);
    QCOMPARE(QColor(shot.pixel(icon.bottomRight() + QPoint(1, 1))), white);
    QCOMPARE(QColor(shot.pixel(shot.width() - 1, shot.height() - 1)), white);
    // These three checks prove that something dark is drawn in each place, not what it says.
    QVERIFY(inkIn(shot, titleLabel()->geometry()) > 0);
    QVERIFY(inkIn(shot, text()->geometry()) > 0);
    QVERIFY(inkIn(shot, cross()->geometry()) > 0);
}

void tst_CustomSliderWidget::clicks_data()
{
    QTest::addColumn<QPoint>("at"); // 96-DPI coordinates
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("dismissals");
    // Below the icon, which ends at 13 + 44 = 57, and left of the text, which starts at 82, so no
    // child covers this point.
    QTest::newRow("background") << QPoint(50, 75) << QStringLiteral("card") << 1 << 0;
    QTest::newRow("stripe") << QPoint(5, 45) << QStringLiteral("card") << 1 << 0;
    QTest::newRow("icon") << QPoint(47, 35) << QStringLiteral("icon") << 1 << 0;
    QTest::newRow("title") << QPoint(90, 26) << QStringLiteral("title") << 1 << 0;
    QTest::newRow("text") << QPoint(150, 60) << QStringLiteral("text") << 1 << 0;
    // Close, then hide: two reports of the same dismissal.
    QTest::newRow("cross") << QPoint(367, 15) << QStringLiteral("cross") << 0 << 2;
}

void tst_CustomSliderWidget::clicks()
{
    QFETCH(QPoint, at);
    QFETCH(QString, part);
    QFETCH(int, clicks);
    QFETCH(int, dismissals);

    QVERIFY(show(title, english, solidIcon()));
    const QPoint pos = sp(at.x(), at.y());
    // "card" is left out on purpose: value() then gives null, just what childAt() returns where
    // the card has no child.
    const QMap<QString, QWidget*> parts { { QStringLiteral("icon"), iconLabel() },
        { QStringLiteral("title"), titleLabel() }, { QStringLiteral("text"), text() },
        { QStringLiteral("cross"), cross() } };
    QCOMPARE(card->childAt(pos), parts.value(part));

    QSignalSpy clicked(card.get(), &CustomSliderWidget::clicked);
    QSignalSpy dismissed(card.get(), &CustomSliderWidget::dismissed);
    // The counts are read right after the click without waiting, so the signals have to be emitted
    // during it.
    clickAt(card.get(), pos);
    QCOMPARE(clicked.count(), clicks);
    QCOMPARE(dismissed.count(), dismissals);
    // A click elsewhere is reported but leaves the card visible; hiding it then is up to whoever
    // listens.
    QCOMPARE(card->isVisible(), dismissals == 0);
}

void tst_CustomSliderWidget::updateText()
{
    QVERIFY(show(title, english, solidIcon()));
    const QSize size = card->size();
    const QRect textGeometry = text()->geometry();
    // Declared after the card is shown and destroyed before it, at the end of the function, so
    // neither counter outlives its widget.
    PaintCounter textPaints(text());
    PaintCounter iconPaints(iconLabel());

    // A repaint of the icon is the yardstick: once it is done, a repaint of the text would be too.
    const auto flush = [&] {
        iconPaints.paints = 0;
        iconLabel()->update();
        return QTest::qWaitFor([&] { return iconPaints.paints > 0; });
    };
    // Lets paints still pending from the first showing run out. Otherwise they would be counted
    // against the update below.
    QVERIFY(flush());
    textPaints.paints = 0;

    card->updateText(english);
    // Waiting is needed before a zero means anything: a repaint is queued, and checking at once
    // would pass even if one were on its way.
    QVERIFY(flush());
    QCOMPARE(textPaints.paints, 0);

    const QString next = QStringLiteral("Your new friends miss you");
    card->updateText(next);
    QTRY_VERIFY(textPaints.paints > 0);
    QCOMPARE(text()->text(), next);
    QCOMPARE(card->size(), size);
    QCOMPARE(text()->geometry(), textGeometry);
    QCOMPARE(text()->textDirection(), Qt::LeftToRight);

    // A real message in a right-to-left script, so that the direction has to come from the text
    // itself.
    const QString arabic = core::messagesForLanguage(QLocale::Arabic).at(1);
    card->updateText(arabic);
    QCOMPARE(text()->text(), arabic);
    QCOMPARE(text()->textDirection(), Qt::RightToLeft);
    // Back to English, to show that the direction follows each new text and does not stick.
    card->updateText(next);
    QCOMPARE(text()->textDirection(), Qt::LeftToRight);
}

void tst_CustomSliderWidget::titleArea_data()
{
    QTest::addColumn<QString>("cardTitle");
    QTest::newRow("title") << title;
    QTest::newRow("no title") << QString();
}

void tst_CustomSliderWidget::titleArea()
{
    QFETCH(QString, cardTitle);

    QVERIFY(show(cardTitle, english, solidIcon()));
    // Without a title no empty label is left behind; the icon's is the one that remains.
    QCOMPARE(card->findChildren<QLabel*>().size(), cardTitle.isEmpty() ? 1 : 2);
    QCOMPARE(titleLabel() != nullptr, !cardTitle.isEmpty());
    // The text keeps its place and does not move up into the free space.
    QCOMPARE(text()->geometry(), QRect(sp(82, 36), QSize(sx(285), sy(48))));

    const QImage shot = card->grab().toImage();
    // From the title's corner to the cross.
    const QRect titleArea(sp(82, 18), QSize(sx(270), sy(16)));
    // The area ends at 82 + 270 = 352, short of the cross at 357, so the ink of the cross is not
    // taken for a title.
    QCOMPARE(inkIn(shot, titleArea) > 0, !cardTitle.isEmpty());
    QVERIFY(inkIn(shot, text()->geometry()) > 0);
}

void tst_CustomSliderWidget::longTextCutByTextWidget()
{
    const QString longText = (english + QLatin1Char(' ')).repeated(4).trimmed();
    QVERIFY(show(title, longText, solidIcon()));
    // It needs more than the text widget's height, and gets no more.
    QVERIFY(text()->heightForWidth(sx(285)) > sy(48));
    // The surplus is cut off in drawing alone: text() still returns the whole string, and the card
    // does not grow.
    QCOMPARE(text()->height(), sy(48));
    QCOMPARE(text()->text(), longText);
    QCOMPARE(card->size(), QSize(sx(382), sy(90)));
}

void tst_CustomSliderWidget::neverTakesFocus()
{
    // The card inside an active window that has a focused field: nothing on it may take the focus.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* field = new QLineEdit(&host);
    layout->addWidget(field);
    card = std::make_unique<CustomSliderWidget>(title, english, solidIcon());
    layout->addWidget(card.get());
    // Adding the card to the layout made the host its parent, so both the host and the member
    // would delete it. The guard is declared after the host and runs before the host's destructor,
    // also on an early return, and leaves the member as sole owner.
    const auto unhost = qScopeGuard([this] {
        if (card)
            card->setParent(nullptr);
    });
    host.show();
    host.activateWindow();
    // QApplication::focusWidget() is null without an active window, so the comparisons below
    // depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&host));
    field->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field);

    QCOMPARE(card->focusPolicy(), Qt::NoFocus);
    // Children are checked as well, since one that accepts focus would take it whatever the card's
    // own policy is.
    for (QWidget* child : card->findChildren<QWidget*>())
        QVERIFY2(child->focusPolicy() == Qt::NoFocus, qPrintable(child->objectName()));

    // The background, icon, title and text points from clicks_data(). The cross is left for last
    // because clicking it dismisses the card.
    for (const QPoint& at : { QPoint(50, 75), QPoint(47, 35), QPoint(90, 26), QPoint(150, 60) }) {
        clickAt(card.get(), sp(at.x(), at.y()));
        QCOMPARE(QApplication::focusWidget(), field);
    }
    // Tab looks for the next widget that accepts focus. With none on the card it comes round to
    // the field again.
    QTest::keyClick(field, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), field);
    // Press and release are sent apart, so the focus can be checked while the button is down and
    // the card is still there.
    QTest::mousePress(cross(), Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(QApplication::focusWidget(), field);
    QTest::mouseRelease(cross(), Qt::LeftButton, {}, QPoint(3, 3));
}

void tst_CustomSliderWidget::crossToolTipInInactiveWindow()
{
    QVERIFY(show(title, english, solidIcon()));
    // Qt by default asks for tooltips in active windows alone, so an inactive one is the case that
    // matters here.
    QVERIFY(!card->isActiveWindow());
    QVERIFY(!QApplication::activeWindow());
    QCOMPARE(cross()->toolTip(), QStringLiteral("Close"));

    // The real pointer rests on the cross; Qt decides after its own delay whether to ask for a tooltip.
    QCursor::setPos(cross()->mapToGlobal(cross()->rect().center()));
    // Hovering is known once the window system has reported the pointer entering, which takes a
    // turn of the event loop or more.
    QTRY_VERIFY(cross()->underMouse());
    QTRY_COMPARE_WITH_TIMEOUT(bubbles().size(), 1, 5000);
    auto* bubbleText = bubbles().first()->findChild<qtctrl::PlainText*>();
    QVERIFY(bubbleText);
    QCOMPARE(bubbleText->text(), QStringLiteral("Close"));
    // The bubble must be the card's own kind and not Qt's standard tooltip, nor both at once.
    QVERIFY(!qtTipShown());
    QVERIFY(!card->isActiveWindow());
    QVERIFY(QTest::qWaitForWindowExposed(bubbles().first()));
    // The card and its bubble are separate windows, so the picture is cut from the screen, with 10
    // pixels added around both.
    const QRect area
        = card->frameGeometry().united(bubbles().first()->frameGeometry()).adjusted(-10, -10, 10, 10);
    QVERIFY(QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS)));
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(QStringLiteral("%1/card-%2dpi-cross-tooltip.png")
                  .arg(QStringLiteral(VORNETH_SCREENSHOTS))
                  .arg(qtctrl::dpi::logicalDpiX()));

    // Leaving the cross takes the bubble away.
    QCursor::setPos(card->mapToGlobal(sp(50, 75)));
    QTRY_VERIFY(bubbles().isEmpty());
}

void tst_CustomSliderWidget::crossSpeaksTheLanguage_data()
{
    QTest::addColumn<QString>("name");
    // -1 marks the row whose factory is made without a close text; it is not turned into a
    // QLocale::Language.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("expected");
    // A factory made without a text, as before there were several.
    QTest::newRow("default") << QStringLiteral("default") << -1 << QStringLiteral("Close");
    QTest::newRow("en") << QStringLiteral("en") << int(QLocale::English) << QStringLiteral("Close");
    QTest::newRow("de") << QStringLiteral("de") << int(QLocale::German) << QString::fromUtf8(u8"Schließen");
    QTest::newRow("fr") << QStringLiteral("fr") << int(QLocale::French) << QStringLiteral("Fermer");
    QTest::newRow("ar") << QStringLiteral("ar") << int(QLocale::Arabic) << QString::fromUtf8(u8"إغلاق");
    QTest::newRow("vi") << QStringLiteral("vi") << int(QLocale::Vietnamese) << QString::fromUtf8(u8"Đóng");
}

void tst_CustomSliderWidget::crossSpeaksTheLanguage()
{
    QFETCH(QString, name);
    QFETCH(int, language);
    QFETCH(QString, expected);

    // Made as the manager makes it: by the factory that the controller hands over.
    const auto factory = language < 0 ? std::make_unique<notifications::CustomSliderWidgetFactory>()
                                      : std::make_unique<notifications::CustomSliderWidgetFactory>(
                                          core::closeTextForLanguage(QLocale::Language(language)));
    // The factory's return type is the base class, and the cast holds because this factory makes
    // this card. The member takes ownership, and as show() is not used, its waits are repeated
    // below.
    card.reset(static_cast<CustomSliderWidget*>(factory->create(title, english, solidIcon(), QPixmap())));
    showLikeContainer(card.get());
    QVERIFY(QTest::qWaitForWindowExposed(card.get()));
    // Until the cross has left the origin, its centre is the wrong place to send the pointer.
    QTRY_VERIFY(cross()->pos() != QPoint(0, 0));

    // What a screen reader reads for the cross.
    QAccessibleInterface* close
        = accessibleChild(QAccessible::queryAccessibleInterface(card.get()), QAccessible::Button, expected);
    QVERIFY(close);
    QCOMPARE(close->object(), cross());
    // The close text serves as the name, so it must not be read out again as a description.
    QCOMPARE(close->text(QAccessible::Description), QString());

    // What the bubble over the cross says.
    QCursor::setPos(cross()->mapToGlobal(cross()->rect().center()));
    QTRY_VERIFY(cross()->underMouse());
    QTRY_COMPARE_WITH_TIMEOUT(bubbles().size(), 1, 5000);
    auto* bubbleText = bubbles().first()->findChild<qtctrl::PlainText*>();
    QVERIFY(bubbleText);
    QCOMPARE(bubbleText->text(), expected);
    QVERIFY(QTest::qWaitForWindowExposed(bubbles().first()));
    const QRect area
        = card->frameGeometry().united(bubbles().first()->frameGeometry()).adjusted(-10, -10, 10, 10);
    QVERIFY(QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS)));
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(QStringLiteral("%1/card-%2dpi-cross-tooltip-%3.png")
                  .arg(QStringLiteral(VORNETH_SCREENSHOTS))
                  .arg(qtctrl::dpi::logicalDpiX())
                  .arg(name));

    // Moves to the card's background, still inside the window, so it is leaving the cross that
    // closes the bubble.
    QCursor::setPos(card->mapToGlobal(sp(50, 75)));
    QTRY_VERIFY(bubbles().isEmpty());
}

void tst_CustomSliderWidget::titleShownAsWritten_data()
{
    QTest::addColumn<QString>("cardTitle");
    QTest::newRow("plain") << title;
    // A label would take these for rich text and draw a bold word, an ampersand.
    QTest::newRow("tags") << QStringLiteral("<b>Vorneth</b>");
    QTest::newRow("entity") << QStringLiteral("<i>Vorneth</i> &amp; friends");
}

void tst_CustomSliderWidget::titleShownAsWritten()
{
    QFETCH(QString, cardTitle);

    QVERIFY(show(cardTitle, english, solidIcon()));
    QVERIFY(titleLabel());
    // The label must hold the string unchanged. An escaped copy such as "&lt;b&gt;" might look
    // right but would fail here.
    QCOMPARE(titleLabel()->text(), cardTitle);
    QCOMPARE(QAccessible::queryAccessibleInterface(card.get())->text(QAccessible::Name), cardTitle);

    // Every character drawn: the ink is as wide as the whole text in the title's font.
    const QImage shot = card->grab().toImage();
    const QRect ink = inkBounds(shot, QRect(sp(82, 18), QSize(sx(270), sy(16))));
    const int width = titleLabel()->fontMetrics().horizontalAdvance(cardTitle);
    // Glyphs have a little space at their sides, so ink is slightly narrower than the advance
    // width; 6 pixels at 96 DPI are allowed for it. If the tags were interpreted, their characters
    // would be missing and the ink would fall well short.
    QVERIFY2(ink.width() <= width && ink.width() >= width - sx(6),
        qPrintable(QStringLiteral("ink %1 px, text %2 px").arg(ink.width()).arg(width)));
}

void tst_CustomSliderWidget::onNarrowScreen()
{
    // A screen narrower than a card, an Arabic reminder and a title that looks like markup, placed
    // by the real centre: the card's left part, its icon and title, stays on screen.
    QVERIFY(cardtest::setScreenSize({ 300, 200 }));
    // Restores the size on an early return too. Other tests place their card at (600, 400), which
    // is off a 300 x 200 screen.
    const auto wholeScreen = qScopeGuard([] { cardtest::setScreenSize({ 1920, 1080 }); });
    const QString markup = QStringLiteral("<b>Vorneth</b>");
    notifications::CustomSliderWidgetFactory factory(core::closeTextForLanguage(QLocale::Arabic));
    // Not the unique_ptr of the other tests, because the centre disposes of the card. The QPointer
    // turns null when that happens, which the last check waits for.
    QPointer<dcor::toasts::BaseCustomNotificationWidget> widget
        = factory.create(markup, core::messagesForLanguage(QLocale::Arabic).first(), roundIcon(), QPixmap());
    dcor::toasts::custom::NotificationCenter centre;
    centre.show(1, widget);
    QWidget* window = widget->window();
    // The centre puts the card into a window of its own, so position and exposure are checked on
    // that window.
    QVERIFY(window != widget);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_COMPARE(widget->pos(), sp(6, 6));

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // At 382 pixels the card cannot fit into 300, so its left edge is held at 0 and the overhang
    // falls on the right.
    QCOMPARE(window->x(), 0);
    // bottom() is the last pixel inside, hence the + 1. At 96 DPI the window ends at 200 - 10 =
    // 190, at 120 at 200 - 12 = 188.
    QCOMPARE(window->geometry().bottom() + 1, screen.height() - sy(10));
    // The labels are the icon and the title. The message and the cross may reach past the edge and
    // are not checked.
    for (QLabel* label : widget->findChildren<QLabel*>())
        QVERIFY(screen.contains(QRect(label->mapToGlobal(QPoint(0, 0)), label->size())));

    QVERIFY(QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS)));
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(
        QStringLiteral("%1/card-%2dpi-narrow-screen-ar.png")
            .arg(QStringLiteral(VORNETH_SCREENSHOTS))
            .arg(qtctrl::dpi::logicalDpiX())));
    // Called while the centre still exists. The card may be deleted later from the event loop, so
    // the check after it keeps trying.
    centre.clear();
    QTRY_VERIFY(widget.isNull());
}

void tst_CustomSliderWidget::looks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("language");
    // True for a language written from the right, whose short message must sit at the right edge
    // of the text area.
    QTest::addColumn<bool>("fromRight");
    QTest::newRow("en") << QStringLiteral("en") << int(QLocale::English) << false;
    QTest::newRow("de") << QStringLiteral("de") << int(QLocale::German) << false;
    QTest::newRow("ar") << QStringLiteral("ar") << int(QLocale::Arabic) << true;
    QTest::newRow("vi") << QStringLiteral("vi") << int(QLocale::Vietnamese) << false;
}

void tst_CustomSliderWidget::looks()
{
    QFETCH(QString, name);
    QFETCH(int, language);
    QFETCH(bool, fromRight);

    const QStringList messages = core::messagesForLanguage(QLocale::Language(language));
    QVERIFY(show(title, messages.first(), roundIcon()));
    const QImage shot = card->grab().toImage();
    QVERIFY(QDir().mkpath(QStringLiteral(VORNETH_SCREENSHOTS)));
    // Saved before the checks below, so the picture is there to look at if one of them fails.
    QVERIFY(shot.save(QStringLiteral("%1/card-%2dpi-%3.png")
                          .arg(QStringLiteral(VORNETH_SCREENSHOTS))
                          .arg(qtctrl::dpi::logicalDpiX())
                          .arg(name)));

    // A short message hugs the edge its language starts from.
    card->updateText(messages.at(1));
    const QImage shortShot = card->grab().toImage();
    const QRect area = text()->geometry();
    const QRect ink = inkBounds(shortShot, area);
    QVERIFY(!ink.isEmpty());
    // A message filling the width would touch both edges and prove nothing. At 96 DPI its ink must
    // be narrower than 285 - 20 = 265 pixels.
    QVERIFY2(ink.width() < area.width() - sx(20), "the message should leave room on one side");
    // Both branches allow 3 scaled pixels, as a glyph need not begin exactly at the edge.
    if (fromRight)
        QVERIFY(area.right() - ink.right() <= sx(3));
    else
        QVERIFY(ink.left() - area.left() <= sx(3));
}

void tst_CustomSliderWidget::accessibleCard()
{
    QVERIFY(show(title, english, solidIcon()));
    // Qt owns the interface and keeps it for the object, so it is not deleted here, and it stays
    // usable after the text changes below.
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(card.get());
    QVERIFY(alert);
    QCOMPARE(alert->role(), QAccessible::AlertMessage);
    QCOMPARE(alert->text(QAccessible::Name), title);
    QCOMPARE(alert->text(QAccessible::Description), english);
    QVERIFY(!alert->state().invisible);
    QVERIFY(!alert->state().focusable);

    // Read one by one, the card's parts: its title, its message and the cross, nothing unnamed but
    // the picture.
    QVERIFY(accessibleChild(alert, QAccessible::StaticText, title));
    QAccessibleInterface* message = accessibleChild(alert, QAccessible::StaticText, english);
    QVERIFY(message);
    // The same name could come from another child; comparing the object ties it to the text
    // widget.
    QCOMPARE(message->object(), text());
    QAccessibleInterface* close = accessibleChild(alert, QAccessible::Button, QStringLiteral("Close"));
    QVERIFY(close);
    QCOMPARE(close->object(), cross());
    // Named by its tooltip, it is not described by it a second time.
    QCOMPARE(close->text(QAccessible::Description), QString());
    QVERIFY(!close->state().focusable);
    // Accessible rectangles are in screen coordinates, so the position of the cross is mapped to
    // match.
    QCOMPARE(close->rect(), QRect(cross()->mapToGlobal(QPoint(0, 0)), cross()->size()));
    // Title, message, cross and picture. A part added to the card changes this count.
    QCOMPARE(alert->childCount(), 4);

    // A new message is read as the new description, and the change is reported.
    const QString next = QStringLiteral("Your new friends miss you");
    // Created this late so that events from showing the card are not in the list.
    ScreenReader reader;
    card->updateText(next);
    // The interfaces fetched before the change must answer with the new text, not with one
    // remembered from the first query.
    QCOMPARE(alert->text(QAccessible::Description), next);
    QCOMPARE(message->text(QAccessible::Name), next);
    // One change is reported twice, once for each object: the message is the card's description
    // and the text widget's name.
    QCOMPARE(countEvents(card.get(), QAccessible::DescriptionChanged), 1);
    QCOMPARE(countEvents(text(), QAccessible::NameChanged), 1);
    // The same text again changes nothing.
    card->updateText(next);
    // The list is not cleared in between, so a count still at 1 means that no event was added.
    QCOMPARE(countEvents(card.get(), QAccessible::DescriptionChanged), 1);
    QCOMPARE(countEvents(text(), QAccessible::NameChanged), 1);
}

void tst_CustomSliderWidget::announcedWhenShown()
{
    // Installed before the card is made, so an alert sent from its constructor would be caught by
    // the zero check below.
    ScreenReader reader;
    card = std::make_unique<CustomSliderWidget>(title, english, solidIcon());
    QCOMPARE(countEvents(card.get(), QAccessible::Alert), 0);
    showLikeContainer(card.get());
    QVERIFY(QTest::qWaitForWindowExposed(card.get()));
    QCOMPARE(countEvents(card.get(), QAccessible::Alert), 1);
    // Announcing takes nothing from the user's window.
    QVERIFY(!card->isActiveWindow());
    // No widget has the focus, neither on the card nor elsewhere in the program.
    QCOMPARE(QApplication::focusWidget(), nullptr);

    // Each appearance is announced once.
    card->hide();
    // Shown again directly, since the flags, the position and the attribute set by
    // showLikeContainer() are kept.
    card->show();
    QVERIFY(QTest::qWaitForWindowExposed(card.get()));
    // The count runs on from the first appearance: 1 + 1 = 2.
    QCOMPARE(countEvents(card.get(), QAccessible::Alert), 2);
}

void tst_CustomSliderWidget::crossPressActionDismisses()
{
    QVERIFY(show(title, english, solidIcon()));
    QAccessibleInterface* close = accessibleChild(
        QAccessible::queryAccessibleInterface(card.get()), QAccessible::Button, QStringLiteral("Close"));
    QVERIFY(close);
    QAccessibleActionInterface* actions = close->actionInterface();
    QVERIFY(actions);
    // Pressing is the one action: the cross never takes the keyboard focus.
    QCOMPARE(actions->actionNames(), QStringList(QAccessibleActionInterface::pressAction()));

    // Attached before the action, or signals sent during it would be missed.
    QSignalSpy clicked(card.get(), &CustomSliderWidget::clicked);
    QSignalSpy dismissed(card.get(), &CustomSliderWidget::dismissed);
    // Goes through the accessibility interface without a mouse event. The action may take effect
    // later, so the check after it waits for the card to hide.
    actions->doAction(QAccessibleActionInterface::pressAction());
    // Like a click on the cross: dismissed, never clicked.
    QTRY_VERIFY(!card->isVisible());
    // Not an exact count, as a single dismissal can be reported more than once; the cross row in
    // clicks_data() expects two.
    QVERIFY(dismissed.count() > 0);
    QCOMPARE(clicked.count(), 0);
}

// Widgets need a full QApplication and a display, which this macro sets up.
QTEST_MAIN(tst_CustomSliderWidget)
#include "tst_customsliderwidget.moc"
