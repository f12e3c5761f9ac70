/*
 * Drives a text widget with simulated mouse events and renders it into images, to check its links,
 * alignment, fading of text that is too wide, size hints and click signal. Expected positions and
 * alpha values are worked out in the tests, from a reference document, the alignment or a list of
 * gradient stops, and then compared with what the widget emits or paints. Tests that send mouse
 * events first wait until the window is exposed. Each test builds its own widgets, so the order of
 * the tests does not matter.
 */
#include "qtctrl/plaintext.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

// Test data columns store their values by metatype, so these two types must be declared. Stops
// needs no declaration, since Qt handles vectors and pairs of known types itself.
Q_DECLARE_METATYPE(Qt::Alignment)
Q_DECLARE_METATYPE(Qt::MouseButton)

using Stops = QVector<QPair<double, int>>; // gradient position, alpha

namespace {

// Solid black behind every character, so each column of the line starts with alpha 255 and what
// the fade leaves is the fade itself.
QString solidLine(int repeats)
{
    return QStringLiteral("<span style=\"background-color:#000000\">%1</span>")
        .arg(QStringLiteral("Don't forget to register! ").repeated(repeats));
}

// The widget's own pixels, over transparency.
QImage paintedImage(QWidget& widget)
{
    // The image keeps a device pixel ratio of 1, so its pixel coordinates equal widget
    // coordinates.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The empty flags leave out DrawWindowBackground, which render() sets by default. With it the
    // window's background would lie behind the text and hide the alpha that the tests measure.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Alpha of a linear gradient through the stops, sampled at pixel centres as the raster engine does.
double gradientAlpha(const Stops& stops, double position)
{
    // The stops must be non-empty and ascending; outside their range the nearest end value holds.
    if (position <= stops.first().first)
        return stops.first().second;
    for (int i = 1; i < stops.size(); ++i) {
        if (position <= stops[i].first) {
            const auto& a = stops[i - 1];
            const auto& b = stops[i];
            // With stops (0.9, 255) and (1.0, 0) and a width of 200, column 190 has its centre at
            // 190.5 / 200 = 0.9525, so its alpha is 255 - 255 * 0.525, about 121.
            return a.second + (b.second - a.second) * (position - a.first) / (b.first - a.first);
        }
    }
    return stops.last().second;
}

// Does nothing unless the environment variable names a folder. It grabs from the screen, so the
// widget must already be shown.
void saveShot(QWidget& widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("VORNETH_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    widget.screen()->grabWindow(widget.winId()).save(dir + QLatin1Char('/') + name + QLatin1String(".png"));
}

// Counts the presses that its child leaves unaccepted, since Qt then offers the event to the
// parent widget. The handler does not call the base class, so the event counts as accepted and
// stops here.
class PressRecorder : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

} // namespace

class tst_PlainText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linkCursor();
    void linkActivatedOnRelease();
    void linkHitFollowsAlignment_data();
    void linkHitFollowsAlignment();
    void elidedOnlyWhenWider_data();
    void elidedOnlyWhenWider();
    void fade_data();
    void fade();
    void wrappedSizeHintCappedByMaximumWidth();
    void hugeWidgetPaintsBoundedArea();
    void clampThreshold_data();
    void clampThreshold();
    void pressReachesParent_data();
    void pressReachesParent();
};

void tst_PlainText::linkCursor()
{
    const QString html = QStringLiteral("<p>first line</p><p>second line</p>"
                                        "<p><a href=\"https://example.org/register\">register here</a></p>");
    qtctrl::PlainText text;
    text.setText(QStringLiteral("no link at all"));
    // Without tracking, a widget gets move events only while a button is held, so hovering over a
    // link could not change the cursor. Tracking is expected just while the text has a link.
    QVERIFY(!text.hasMouseTracking());
    text.setText(html);
    QVERIFY(text.hasMouseTracking());

    // A cursor other than the default arrow shows that leaving the link brings back the caller's
    // own cursor.
    text.setCursor(Qt::IBeamCursor);
    // At exactly the hinted height there is no spare room above the text, so vertical positions in
    // the reference layout also hold in the widget.
    text.resize(300, text.sizeHint().height());
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));

    // Where the link lies, from a layout of our own.
    QTextDocument reference;
    reference.setDefaultFont(text.font());
    // A QTextDocument has a margin of its own by default, which would shift each block of the
    // reference.
    reference.setDocumentMargin(0);
    reference.setHtml(html);
    const QRectF third = reference.documentLayout()->blockBoundingRect(reference.findBlockByNumber(2));
    const QRectF first = reference.documentLayout()->blockBoundingRect(reference.findBlockByNumber(0));
    const QPoint overLink = QPointF(third.left() + 5, third.center().y()).toPoint();
    const QPoint overText = QPointF(first.left() + 5, first.center().y()).toPoint();

    QTest::mouseMove(&text, overText);
    // The move reaches the widget through the event loop, so the cursor is polled instead of read
    // once.
    QTRY_COMPARE(text.cursor().shape(), Qt::IBeamCursor);
    QTest::mouseMove(&text, overLink);
    QTRY_COMPARE(text.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(&text, overText);
    QTRY_COMPARE(text.cursor().shape(), Qt::IBeamCursor);

    text.setText(QStringLiteral("plain again"));
    QVERIFY(!text.hasMouseTracking());
}

void tst_PlainText::linkActivatedOnRelease()
{
    qtctrl::PlainText text;
    text.setText(QStringLiteral("<a href=\"vorneth://register\">register</a> or not"));
    text.resize(text.sizeHint());
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    QSignalSpy activated(&text, &qtctrl::PlainText::linkActivated);

    const QPoint overLink(5, text.height() / 2);
    // Three pixels from the right end, on the plain words after the link, as the widget is exactly
    // as wide as its text.
    const QPoint besideLink(text.width() - 3, text.height() / 2);
    QTest::mouseClick(&text, Qt::LeftButton, {}, overLink);
    QCOMPARE(activated.count(), 1);
    // takeFirst() also empties the spy, so the next count of 1 stands for a new activation.
    QCOMPARE(activated.takeFirst().at(0).toString(), QStringLiteral("vorneth://register"));

    // The press may start anywhere: the release decides.
    QTest::mousePress(&text, Qt::LeftButton, {}, besideLink);
    QTest::mouseRelease(&text, Qt::LeftButton, {}, overLink);
    QCOMPARE(activated.count(), 1);

    QTest::mouseClick(&text, Qt::LeftButton, {}, besideLink);
    QTest::mouseClick(&text, Qt::RightButton, {}, overLink);
    // Still 1: neither a left click beside the link nor a right click on it adds an activation.
    QCOMPARE(activated.count(), 1);
}

void tst_PlainText::linkHitFollowsAlignment_data()
{
    QTest::addColumn<Qt::Alignment>("alignment");
    QTest::newRow("left, top") << Qt::Alignment(Qt::AlignLeft | Qt::AlignTop);
    QTest::newRow("right, top") << Qt::Alignment(Qt::AlignRight | Qt::AlignTop);
    QTest::newRow("right, bottom") << Qt::Alignment(Qt::AlignRight | Qt::AlignBottom);
    QTest::newRow("centred") << Qt::Alignment(Qt::AlignCenter);
    QTest::newRow("centred, top") << Qt::Alignment(Qt::AlignHCenter | Qt::AlignTop);
}

void tst_PlainText::linkHitFollowsAlignment()
{
    QFETCH(Qt::Alignment, alignment);

    qtctrl::PlainText text;
    text.setAlignment(alignment);
    text.setText(QStringLiteral("<a href=\"vorneth://register\">register</a>"));
    const QSize link = text.sizeHint(); // the link is the whole text
    text.resize(400, 80);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    QSignalSpy activated(&text, &qtctrl::PlainText::linkActivated);

    // Where the link is drawn, written out here rather than taken from the widget.
    int x = 0;
    // For a link 50 pixels wide, x is 175 when centred and 350 when aligned right.
    if (alignment & Qt::AlignHCenter)
        x = (400 - link.width()) / 2;
    else if (alignment & Qt::AlignRight)
        x = 400 - link.width();
    int y = 0;
    if (alignment & Qt::AlignVCenter)
        y = (80 - link.height()) / 2;
    else if (alignment & Qt::AlignBottom)
        y = 80 - link.height();
    const QRect drawn(QPoint(x, y), link);

    QTest::mouseClick(&text, Qt::LeftButton, {}, drawn.center());
    QCOMPARE(activated.count(), 1);
    QTest::mouseMove(&text, drawn.center());
    QTRY_COMPARE(text.cursor().shape(), Qt::PointingHandCursor);

    // Where the link would be, were the text placed at the top left: nothing unless it is there.
    const QPoint topLeftLink(link.width() / 2, link.height() / 2);
    QTest::mouseClick(&text, Qt::LeftButton, {}, topLeftLink);
    // Only the "left, top" row draws the link at this point, so there the click is a second
    // activation; in the other rows it must hit nothing.
    QCOMPARE(activated.count(), drawn.contains(topLeftLink) ? 2 : 1);
    // Beside the link, on its line.
    const QPoint beside = drawn.left() > 10 ? QPoint(drawn.left() - 5, drawn.center().y())
                                            : QPoint(drawn.right() + 5, drawn.center().y());
    // The point is taken on a side with room: with left alignment drawn.left() is 0, so the click
    // goes 5 pixels past the right end instead.
    QTest::mouseClick(&text, Qt::LeftButton, {}, beside);
    QCOMPARE(activated.count(), drawn.contains(topLeftLink) ? 2 : 1);
}

void tst_PlainText::elidedOnlyWhenWider_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("elided");
    // A picture 57 pixels wide is a line of exactly that width.
    QTest::newRow("one pixel short") << 56 << true;
    QTest::newRow("exact fit") << 57 << false;
    QTest::newRow("room to spare") << 58 << false;
}

void tst_PlainText::elidedOnlyWhenWider()
{
    QFETCH(int, width);
    QFETCH(bool, elided);

    qtctrl::PlainText text;
    // An image tag without a source still takes up its stated width and height, so the line's
    // width does not depend on the fonts installed.
    text.setText(QStringLiteral("<img width=\"57\" height=\"12\">"));
    QCOMPARE(text.sizeHint(), QSize(57, 12));
    text.resize(width, 20);
    QCOMPARE(text.isElided(), elided);
    text.setWordWrap(true);
    // Wrapped text never counts as elided here, not even in the 56-pixel row, where the picture is
    // wider than the widget.
    QVERIFY(!text.isElided());
}

void tst_PlainText::fade_data()
{
    QTest::addColumn<Qt::Alignment>("alignment");
    QTest::addColumn<int>("width");
    QTest::addColumn<Stops>("stops");

    // A 20-pixel band at 96 DPI; below 20 pixels the whole width fades with a weaker maximum.
    QTest::newRow("left: right edge")
        << Qt::Alignment(Qt::AlignLeft) << 200 << Stops { { 0.9, 255 }, { 1.0, 0 } };
    // 20 of 200 pixels is 0.1 of the width, hence stops at 0.1 and 0.9 for the wide rows.
    QTest::newRow("right: left edge")
        << Qt::Alignment(Qt::AlignRight) << 200 << Stops { { 0.0, 0 }, { 0.1, 255 } };
    QTest::newRow("centre: both edges") << Qt::Alignment(Qt::AlignHCenter) << 200
                                        << Stops { { 0.0, 0 }, { 0.1, 255 }, { 0.9, 255 }, { 1.0, 0 } };
    // Half of the 20-pixel band fits, so the maximum is half of 255, cut to 127.
    QTest::newRow("left, 10 px") << Qt::Alignment(Qt::AlignLeft) << 10 << Stops { { 0.0, 127 }, { 1.0, 0 } };
    QTest::newRow("right, 10 px") << Qt::Alignment(Qt::AlignRight) << 10
                                  << Stops { { 0.0, 0 }, { 1.0, 127 } };
    // Both edges share the 10 pixels, which leaves 5 for each: 255 * 5 / 20 = 63.75, cut to 63.
    QTest::newRow("centre, 10 px") << Qt::Alignment(Qt::AlignHCenter) << 10
                                   << Stops { { 0.0, 0 }, { 0.5, 63 }, { 1.0, 0 } };
}

void tst_PlainText::fade()
{
    QFETCH(Qt::Alignment, alignment);
    QFETCH(int, width);
    QFETCH(Stops, stops);

    qtctrl::PlainText text;
    // Vertical centring puts the line across the middle row, the one that is sampled below.
    text.setAlignment(alignment | Qt::AlignVCenter);
    text.setTextColor(Qt::black);
    text.setText(solidLine(4));
    text.resize(width, 40);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));
    // The text must really be too wide, or there would be no fade to measure.
    QVERIFY(text.isElided());

    const QImage image = paintedImage(text);
    const int row = image.height() / 2;
    int maxAlpha = 0;
    for (int x = 0; x < width; ++x) {
        const int alpha = qAlpha(image.pixel(x, row));
        // Adding 0.5 samples at the pixel's centre, to match the way the gradient is painted.
        const double expected = gradientAlpha(stops, (x + 0.5) / width);
        // The raster engine samples gradients from a 1024-entry table.
        if (qAbs(alpha - expected) > 4)
            QFAIL(
                qPrintable(QStringLiteral("alpha %1 at x %2, expected %3").arg(alpha).arg(x).arg(expected)));
        maxAlpha = qMax(maxAlpha, alpha);
    }
    // The tolerance above would let a peak of 127 pass at up to 131; this holds it to at most half
    // opaque.
    if (width == 10)
        QVERIFY(maxAlpha < 128);

    text.setText(QStringLiteral("Don't forget to register! You're seconds away from meeting new friends!"));
    // Lets the repaint with the readable text happen before the screen is grabbed.
    QTest::qWait(0);
    saveShot(text, QStringLiteral("plaintext-fade-%1-%2").arg(int(alignment)).arg(width));
}

void tst_PlainText::wrappedSizeHintCappedByMaximumWidth()
{
    qtctrl::PlainText text;
    text.setWordWrap(true);
    text.setText(QStringLiteral("Don't forget to register! You're seconds away from meeting new friends!"));
    // Taken before a maximum width is set, so this is the size of the text on one line.
    const QSize natural = text.sizeHint();
    // If the text were not wider than 100, the cap set next would have nothing to limit.
    QVERIFY(natural.width() > 100);

    text.setMaximumWidth(100);
    const QSize capped = text.sizeHint();
    QCOMPARE(capped.width(), 100);
    // Both ways of asking for the wrapped height must agree, or a layout could give the widget too
    // few lines.
    QCOMPARE(capped.height(), text.heightForWidth(100));
    QVERIFY(capped.height() >= 2 * natural.height());

    // A text narrower than the maximum keeps its own width, on one line.
    text.setText(QStringLiteral("Hi"));
    QVERIFY(text.sizeHint().width() < 100);
    QCOMPARE(text.sizeHint().height(), natural.height());
}

void tst_PlainText::hugeWidgetPaintsBoundedArea()
{
    qtctrl::PlainText text;
    text.setTextColor(Qt::black);
    // 60 repeats make 1560 characters, enough to run past x = 4040, so the empty columns beyond it
    // come from the limit on the painted area and not from the end of the text.
    text.setText(solidLine(60));
    text.resize(5000, 30);
    text.show();
    QVERIFY(QTest::qWaitForWindowExposed(&text));

    const QImage image = paintedImage(text);
    const int row = image.height() / 2;
    QCOMPARE(qAlpha(image.pixel(4000, row)), 255);
    QVERIFY(qAlpha(image.pixel(4035, row)) > 0); // the fade at the end of the painted area
    // The painted area is 4040 pixels wide, and the steps of 40 start at the first column beyond
    // it.
    for (int x = 4040; x < 5000; x += 40)
        QCOMPARE(qAlpha(image.pixel(x, row)), 0);
}

void tst_PlainText::clampThreshold_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("area"); // what the widget paints into
    QTest::newRow("width at the threshold") << QSize(4080, 30) << QSize(4080, 30);
    // One pixel over the threshold drops the area to 4040, not to 4080. A centred text then sits
    // about 20 pixels further left, far more than the tolerance of 1. Height follows the same rule
    // on its own.
    QTest::newRow("width just above") << QSize(4081, 30) << QSize(4040, 30);
    QTest::newRow("height at the threshold") << QSize(60, 4080) << QSize(60, 4080);
    QTest::newRow("height just above") << QSize(60, 4081) << QSize(60, 4040);
}

void tst_PlainText::clampThreshold()
{
    QFETCH(QSize, size);
    QFETCH(QSize, area);

    // A short solid text centred both ways sits in the middle of the area that is painted.
    qtctrl::PlainText text;
    text.setAlignment(Qt::AlignCenter);
    text.setTextColor(Qt::black);
    text.setText(QStringLiteral("<span style=\"background-color:#000000\">Hi</span>"));
    const QSize hint = text.sizeHint();
    text.resize(size);
    const QImage image = paintedImage(text);

    // Grows into the smallest rectangle around all pixels that are not fully transparent; uniting
    // with the initial null rectangle just gives the first pixel.
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        // The image format stores one 32-bit QRgb per pixel, so a scan line can be read as an
        // array of them.
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0)
                ink |= QRect(x, y, 1, 1);
        }
    }
    const QRect expected(
        QPoint((area.width() - hint.width()) / 2, (area.height() - hint.height()) / 2), hint);
    // The rectangle found, as "x,y widthxheight", for the failure message.
    const QByteArray seen = QByteArray::number(ink.x()) + ',' + QByteArray::number(ink.y()) + ' '
        + QByteArray::number(ink.width()) + 'x' + QByteArray::number(ink.height());
    // The span's background may end a fraction of a pixel short of the rounded document size.
    QVERIFY2(
        qAbs(ink.left() - expected.left()) <= 1 && qAbs(ink.top() - expected.top()) <= 1, seen.constData());
    QVERIFY2(qAbs(ink.right() - expected.right()) <= 1 && qAbs(ink.bottom() - expected.bottom()) <= 1,
        seen.constData());
}

void tst_PlainText::pressReachesParent_data()
{
    QTest::addColumn<bool>("clickable");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("clicked");

    QTest::newRow("left on clickable") << true << Qt::LeftButton << true;
    QTest::newRow("right on clickable") << true << Qt::RightButton << false;
    QTest::newRow("left on not clickable") << false << Qt::LeftButton << false;
}

void tst_PlainText::pressReachesParent()
{
    QFETCH(bool, clickable);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, clicked);

    PressRecorder parent;
    parent.resize(200, 60);
    // The parent owns the label and deletes it when it goes out of scope at the end of the test.
    auto* text = new qtctrl::PlainText(&parent);
    text->setText(QStringLiteral("Press me"));
    text->setGeometry(10, 10, 150, 30);
    text->setClickable(clickable);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    QSignalSpy spy(text, &qtctrl::PlainText::clicked);
    QTest::mousePress(text, button, {}, QPoint(20, 15));
    // Compared before the release, because clicked is expected on the press itself.
    QCOMPARE(spy.count(), clicked ? 1 : 0);
    // A press goes to just one of the two: the label emits clicked or the parent counts it. A
    // right press on a clickable label therefore still reaches the parent.
    QCOMPARE(parent.presses, clicked ? 0 : 1);
    QTest::mouseRelease(text, button, {}, QPoint(20, 15));
}

QTEST_MAIN(tst_PlainText)
#include "tst_plaintext.moc"
