/*
 * Puts the tooltip and the popup on a real screen and checks what a user would see there: window
 * geometry, pixel colours and what a click sets off. Several tests build a Scene, let a tooltip
 * event reach its text widget, wait for bubbles() to report the window, then measure it or grab
 * the screen. Windows and the compositor answer late, so such checks poll with the QTRY macros.
 * Pointer and screen are shared, so a test ends by hiding what it showed or moving the pointer
 * off, and cleanup() waits for the last bubble to go.
 */
#include "qtctrl/base/shadowpainter.h"
#include "qtctrl/font.h"
#include "qtctrl/plaintext.h"
#include "qtctrl/popup.h"
#include "qtctrl/tooltip.h"
#include "tests/support/tooltips.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

using testsupport::bubbles;
using testsupport::qtTipShown;

// The event Qt delivers after the pointer rested on the widget; sent directly where a test needs
// a position of its own choosing.
bool sendToolTipEvent(QWidget* widget, const QPoint& globalPos)
{
    // An event starts out accepted, so false comes back only when it was ignored. QApplication
    // offers an ignored tooltip event to the parents in turn; a Scene's backdrop has no tooltip of
    // its own and does not take it.
    QHelpEvent event(QEvent::ToolTip, widget->mapFromGlobal(globalPos), globalPos);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// One pixel of what the screen shows now, composited.
QColor screenColour(const QPoint& globalPos)
{
    // The pixel converts to a QColor of full alpha, so it compares equal to an opaque colour with
    // the same red, green and blue.
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, globalPos.x(), globalPos.y(), 1, 1)
        .toImage()
        .pixel(0, 0);
}

// The picture is for looking at: no check reads it, and a failed save goes unnoticed. With the
// variable unset or empty nothing is written.
void saveShot(const QRect& area, const QString& name)
{
    const QString dir = qEnvironmentVariable("VORNETH_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(dir + QLatin1Char('/') + name + QLatin1String(".png"));
}

// A text widget with a tooltip, shown on a white backdrop at a given place.
struct Scene {
    explicit Scene(const QPoint& at, const QString& toolTip)
    {
        backdrop.setStyleSheet(QStringLiteral("background: white"));
        // The backdrop starts 20 pixels up and left of the point and the text sits at (20,20) in
        // it, so the text's own corner lands on the point: for (300,200) the backdrop is at
        // (280,180).
        backdrop.setGeometry(QRect(at - QPoint(20, 20), QSize(500, 260)));
        text = new qtctrl::PlainText(&backdrop);
        text->setText(QStringLiteral("Hover me"));
        text->setToolTip(toolTip);
        text->setGeometry(20, 20, 100, 24);
        backdrop.show();
        // Qt sends tooltip events only to widgets of the active window.
        backdrop.activateWindow();
    }

    QWidget backdrop;
    qtctrl::PlainText* text = nullptr;
};

// Sizes are written for 96 DPI; the test also runs at 120 (QT_FONT_DPI), where they scale.
int sx(int v)
{
    // Multiplied before it is divided, so only the end result is cut to a whole pixel: at 120 DPI
    // 10 gives 12, and 3 gives 360 / 96, which stays 3.
    return v * int(QGuiApplication::primaryScreen()->logicalDotsPerInchX()) / 96;
}

int sy(int v)
{
    return v * int(QGuiApplication::primaryScreen()->logicalDotsPerInchY()) / 96;
}

const QString longText
    = QStringLiteral("Don't forget to register! You're seconds away from meeting new friends, "
                     "and they are waiting for you right now.");

} // namespace

// Qt Test runs each private slot as a test, except cleanup() and those ending in _data, which fill
// the rows for the slot of the same name.
class tst_ToolTip : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyToolTipLeftToQt();
    void bubbleUnderTheCursor();
    void bubbleKeptInsideRightEdge();
    void secondEventNeitherMovesNorDuplicates();
    void width_data();
    void width();
    void goneAndDeleted_data();
    void goneAndDeleted();
    void linkOpensInSystemHandler();
    void popupShadowAroundContent();
    void cleanup();
};

// Called after each test function and each data row, also when a check failed half-way. The test's
// local objects are gone by then; the wait lets the event loop delete their bubble, which the next
// test would otherwise count as its own.
void tst_ToolTip::cleanup()
{
    QTRY_VERIFY(bubbles().isEmpty());
}

void tst_ToolTip::emptyToolTipLeftToQt()
{
    Scene scene(QPoint(100, 100), QString());
    QVERIFY(QTest::qWaitForWindowExposed(&scene.backdrop));
    QVERIFY(!sendToolTipEvent(scene.text, scene.text->mapToGlobal(QPoint(5, 5))));
    QCoreApplication::processEvents();
    QVERIFY(bubbles().isEmpty());

    scene.text->setToolTip(QStringLiteral("Register now"));
    QVERIFY(sendToolTipEvent(scene.text, scene.text->mapToGlobal(QPoint(5, 5))));
    QTRY_COMPARE(bubbles().size(), 1);
    QVERIFY(!qtTipShown());
    scene.backdrop.hide();
}

void tst_ToolTip::bubbleUnderTheCursor()
{
    Scene scene(QPoint(300, 200), QStringLiteral("Register now"));
    QVERIFY(QTest::qWaitForWindowActive(&scene.backdrop));

    // The real pointer rests on the widget; Qt sends the tooltip event after its own delay.
    const QPoint cursor = scene.text->mapToGlobal(QPoint(30, 10));
    QCursor::setPos(cursor);
    QTRY_COMPARE_WITH_TIMEOUT(bubbles().size(), 1, 5000);
    QWidget* bubble = bubbles().first();
    // With the text at (300,200) the pointer is at (330,210), so at 96 DPI the bubble starts at
    // (330,232).
    QCOMPARE(bubble->geometry().topLeft(), QCursor::pos() + QPoint(0, sy(22)));
    QVERIFY(!qtTipShown());

    // Its colour on screen, right under the text's first line margin, once the compositor has it.
    QTRY_COMPARE(screenColour(bubble->pos() + QPoint(1, 1)), QColor(0x39, 0x3f, 0x41));
    saveShot(bubble->geometry().adjusted(-30, -40, 30, 30), QStringLiteral("tooltip-bubble"));
    QCursor::setPos(0, 0);
}

void tst_ToolTip::bubbleKeptInsideRightEdge()
{
    Scene scene(QPoint(1500, 300), longText);
    QVERIFY(QTest::qWaitForWindowExposed(&scene.backdrop));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

    // The text ends at x 1599, so a real pointer here would not bring it a tooltip; the event has
    // to be sent. On a screen 1920 wide, a bubble of 300 starting at 1800 would reach 2100 and
    // must move left.
    const QPoint cursor(1800, 330);
    QVERIFY(sendToolTipEvent(scene.text, cursor));
    QTRY_COMPARE(bubbles().size(), 1);
    const QRect bubble = bubbles().first()->geometry();
    QCOMPARE(bubble.width(), sx(300));
    // Flush with the right edge at any DPI, not short of it.
    QCOMPARE(bubble.x() + bubble.width(), available.right());
    QCOMPARE(bubble.y(), cursor.y() + sy(22));
    QVERIFY(QTest::qWaitForWindowExposed(bubbles().first()));
    QTRY_COMPARE(screenColour(bubble.topLeft() + QPoint(1, 1)), QColor(0x39, 0x3f, 0x41));
    saveShot(bubble.adjusted(-20, -30, 0, 20), QStringLiteral("tooltip-right-edge"));
    scene.backdrop.hide();
}

void tst_ToolTip::secondEventNeitherMovesNorDuplicates()
{
    Scene scene(QPoint(200, 500), QStringLiteral("Register now"));
    QVERIFY(QTest::qWaitForWindowExposed(&scene.backdrop));
    QVERIFY(sendToolTipEvent(scene.text, QPoint(230, 510)));
    QTRY_COMPARE(bubbles().size(), 1);
    // A QPointer turns null when the bubble is deleted, so a replacement at the same place fails
    // the comparison below too.
    QPointer<QWidget> first = bubbles().first();
    const QRect geometry = first->geometry();

    QVERIFY(sendToolTipEvent(scene.text, QPoint(260, 515)));
    QCoreApplication::processEvents();
    QCOMPARE(bubbles().size(), 1);
    QCOMPARE(bubbles().first(), first.data());
    QCOMPARE(first->geometry(), geometry);
    scene.backdrop.hide();
}

void tst_ToolTip::width_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wraps");
    QTest::newRow("short") << QStringLiteral("Register now") << false;
    QTest::newRow("long") << longText << true;
}

void tst_ToolTip::width()
{
    QFETCH(QString, text);
    QFETCH(bool, wraps);

    qtctrl::ToolTip tip;
    tip.setText(text);
    tip.showAt(QPoint(400, 400));
    QTRY_COMPARE(bubbles().size(), 1);
    const QRect bubble = bubbles().first()->geometry();
    QCOMPARE(bubble.topLeft(), QPoint(400, 400 + sy(22)));

    const QFontMetricsF metrics(qtctrl::font::normal(8));
    if (wraps) {
        QCOMPARE(bubble.width(), sx(300));
        QVERIFY(bubble.height() >= 2 * metrics.height()); // one line would be a line plus margins
    } else {
        // The advance is a fraction and is rounded up: 71.3 gives 72, with 8 on each side 88 at 96
        // DPI, and 87 to 89 pass.
        const int natural = int(std::ceil(metrics.horizontalAdvance(text)));
        QVERIFY2(
            qAbs(bubble.width() - (natural + 2 * sx(8))) <= 1, qPrintable(QString::number(bubble.width())));
        QVERIFY(bubble.height() < 2 * metrics.height());
    }
    tip.hide();
}

void tst_ToolTip::goneAndDeleted_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("press") << QStringLiteral("press");
    QTest::newRow("leave") << QStringLiteral("leave");
    QTest::newRow("hide") << QStringLiteral("hide");
}

void tst_ToolTip::goneAndDeleted()
{
    QFETCH(QString, how);

    Scene scene(QPoint(600, 300), QStringLiteral("Register now"));
    QVERIFY(QTest::qWaitForWindowExposed(&scene.backdrop));
    const QPoint inside = scene.text->mapToGlobal(QPoint(10, 10));
    QCursor::setPos(inside);
    // Qt must have seen the pointer enter, or moving it away later would bring no leave event.
    QTRY_VERIFY(scene.text->underMouse());
    QVERIFY(sendToolTipEvent(scene.text, inside));
    QTRY_COMPARE(bubbles().size(), 1);
    QPointer<QWidget> bubble = bubbles().first();

    // The leave row moves to (400,200) of the backdrop, outside the 100 x 24 text but still inside
    // the same window.
    if (how == QLatin1String("press"))
        QTest::mousePress(scene.text, Qt::LeftButton, {}, QPoint(10, 10));
    else if (how == QLatin1String("leave"))
        QCursor::setPos(scene.backdrop.mapToGlobal(QPoint(400, 200)));
    else
        scene.text->hide();

    // Hidden, then the tooltip and its window are deleted on the next turn of the loop.
    QTRY_VERIFY(bubble.isNull());

    // The next tooltip event builds a new one.
    if (how == QLatin1String("press"))
        QTest::mouseRelease(scene.text, Qt::LeftButton, {}, QPoint(10, 10));
    // Only the hide row needs this; in the other two the text is still visible and the call
    // changes nothing.
    scene.text->show();
    QVERIFY(sendToolTipEvent(scene.text, inside));
    QTRY_COMPARE(bubbles().size(), 1);
    scene.backdrop.hide();
    QCursor::setPos(0, 0);
}

void tst_ToolTip::linkOpensInSystemHandler()
{
    // A handler of our own for a scheme of our own, registered the way a desktop registers one.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("opened.txt"));
    const QString script = dir.filePath(QStringLiteral("recorder.sh"));
    {
        // The inner block closes the file before anything runs it: Linux refuses to execute a file
        // that is still open for writing.
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script writes under another name and renames, so the record appears only when
        // complete. The wait below looks for its existence alone and the content is read at once.
        file.write("#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" + record.toUtf8() + ".part\" && mv \""
            + record.toUtf8() + ".part\" \"" + record.toUtf8() + "\"\n");
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    const QString applications = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/applications");
    QVERIFY(QDir().mkpath(applications));
    {
        QFile file(applications + QStringLiteral("/vorneth-test-recorder.desktop"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.toUtf8()
            + " %u\nMimeType=x-scheme-handler/vorneth-test;\nNoDisplay=true\n");
    }
    // execute() returns the tool's exit code, or a negative number when it crashed or could not
    // start, so 0 rules out all three failures.
    QCOMPARE(QProcess::execute(QStringLiteral("xdg-mime"),
                 { QStringLiteral("default"), QStringLiteral("vorneth-test-recorder.desktop"),
                     QStringLiteral("x-scheme-handler/vorneth-test") }),
        0);

    qtctrl::ToolTip tip;
    tip.setText(QStringLiteral("<a href=\"vorneth-test://register?from=tooltip\">Register</a> in seconds"));
    tip.showAt(QPoint(700, 600));
    QTRY_COMPARE(bubbles().size(), 1);
    auto* text = bubbles().first()->findChild<qtctrl::PlainText*>();
    QVERIFY(text);
    QVERIFY(QTest::qWaitForWindowExposed(text->window()));
    // The link is the first word, so a click 3 pixels from the left at half height lands on it.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(3, text->height() / 2));

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The newline comes from the script's printf; the rest must be the link unchanged, its query
    // included.
    QCOMPARE(file.readAll(), QByteArray("vorneth-test://register?from=tooltip\n"));
    tip.hide();
}

void tst_ToolTip::popupShadowAroundContent()
{
    QWidget backdrop;
    backdrop.setStyleSheet(QStringLiteral("background: white"));
    backdrop.setGeometry(900, 100, 300, 200);
    backdrop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop));

    auto* content = new QWidget;
    content->setFixedSize(120, 60);
    auto* popup = new qtctrl::Popup;
    // Connected before showAt(), so that the first signal cannot be missed.
    QSignalSpy visible(popup, &qtctrl::Popup::visibleChanged);
    popup->setBackgroundColor(QColor(0x39, 0x3f, 0x41));
    popup->setWidget(content);
    popup->setContentSize(QSize(120, 60));
    popup->showAt(QPoint(1000, 160));
    QTRY_COMPARE(visible.count(), 1);
    QCOMPARE(visible.at(0).at(0).toBool(), true);
    QWidget* window = content->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The content's top-left lands on the point; 10 pixels of room for the shadow around it.
    QCOMPARE(window->geometry(), QRect(1000 - sx(10), 160 - sy(10), 120 + 2 * sx(10), 60 + 2 * sy(10)));
    QTRY_COMPARE(screenColour(QPoint(1060, 190)), QColor(0x39, 0x3f, 0x41));

    // What the window should show over white: a shadow of blur 3 in black of alpha 150, cast from
    // the content grown by 6 on the sides, 4 above and 8 below, then the content (all scaled).
    const QRect frame = window->geometry();
    // In the window's coordinates. The content stays 120 x 60 at any DPI; only the room around it
    // scales.
    const QRect inner(sx(10), sy(10), 120, 60);
    QImage expected(frame.size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        qtctrl::base::ShadowPainter shadow;
        shadow.setBlurRadius(sx(3));
        shadow.setColor(QColor(0, 0, 0, 150));
        // At 96 DPI the content at (10,10) of 120 x 60 grows to (4,6) of 132 x 72, which still
        // fits the 140 x 80 window.
        shadow.paint(&painter, inner.marginsAdded(QMargins(sx(6), sy(4), sx(6), sy(8))));
        painter.fillRect(inner, QColor(0x39, 0x3f, 0x41));
    }
    QImage shot;
    QPoint worst;
    // Takes a new grab on each call and stops at the first pixel, row by row, that is off by more
    // than 2 in red or blue. So worst is the first mismatch, not the largest. It and the shot live
    // outside the lambda for the failure message and the checks after the wait.
    const auto matches = [&] {
        shot = QGuiApplication::primaryScreen()
                   ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                   .toImage();
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                const QColor want = expected.pixelColor(x, y);
                const QColor got = shot.pixelColor(x, y);
                if (std::abs(want.red() - got.red()) > 2 || std::abs(want.blue() - got.blue()) > 2) {
                    worst = QPoint(x, y);
                    return false;
                }
            }
        }
        return true;
    };
    // The compositor blends on its own schedule; wait until the window is on screen as painted.
    QTRY_VERIFY2_WITH_TIMEOUT(matches(),
        qPrintable(QStringLiteral("at %1,%2: %3, expected %4")
                       .arg(worst.x())
                       .arg(worst.y())
                       .arg(shot.pixelColor(worst).name(), expected.pixelColor(worst).name())),
        5000);
    shot.save(
        qEnvironmentVariable("VORNETH_SHOTS_DIR", QDir::tempPath()) + QStringLiteral("/popup-shadow.png"));
    // Shadow cast mostly downwards: darker below the content than above it.
    const auto grey = [&](int x, int y) { return qGray(shot.pixel(x, y)); };
    // A lower grey is darker. At 96 DPI the shadow's shape covers rows 6 to 77: row 73 lies four
    // rows inside its lower edge, row 7 just one inside its upper edge.
    QVERIFY(grey(inner.center().x(), inner.bottom() + sy(4)) < grey(inner.center().x(), inner.top() - sy(3)));

    popup->hide();
    // No wait here: the signal must come from within hide() itself.
    QCOMPARE(visible.count(), 2);
    QCOMPARE(visible.at(1).at(0).toBool(), false);
    delete popup;
    // The pointer is only compared, not followed, as the window should have gone with the popup.
    QVERIFY(QApplication::topLevelWidgets().indexOf(window) < 0);
}

QTEST_MAIN(tst_ToolTip)
#include "tst_tooltip.moc"
