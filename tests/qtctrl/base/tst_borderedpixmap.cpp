/*
 * Checks how BorderedPixmap cuts a rectangle into nine pieces, how it treats odd border sizes, and
 * what it paints. Pieces are numbered row by row from the top left, 0 to 8, with 4 as the centre;
 * the colour table, the expected lists and the source rectangles all follow that order. The
 * cutting is first tested alone through the static pieces(), then through the source rectangles of
 * a 30 x 30 pixmap. The drawing tests paint onto a transparent image, so a pixel's colour tells
 * which piece reached it and alpha 0 tells that none did.
 */
#include "qtctrl/base/borderedpixmap.h"

#include <QPainter>
#include <QtTest>

using qtctrl::base::BorderedPixmap;
using Pieces = BorderedPixmap::Pieces;
// addColumn and QFETCH need a meta type for each column type; the pieces table does not compile
// without one.
Q_DECLARE_METATYPE(Pieces)
Q_DECLARE_METATYPE(QMargins)

namespace {

// One colour per piece of a 30 x 30 pixmap with 10-pixel borders, so every blit can be traced.
const QColor pieceColors[9] = { Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow, Qt::darkRed,
    Qt::darkGreen, Qt::darkBlue };

QPixmap ninePatch()
{
    QImage image(30, 30, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    // The remainder gives the column and the quotient the row: piece 5 starts at (20, 10) and is
    // yellow.
    for (int i = 0; i < 9; ++i)
        painter.fillRect(QRect((i % 3) * 10, (i / 3) * 10, 10, 10), pieceColors[i]);
    painter.end();
    return QPixmap::fromImage(image);
}

// A canvas larger than the target leaves a transparent rim, which shows whether anything was
// painted outside.
QImage drawn(const BorderedPixmap& patch, const QSize& canvas, const QRect& target)
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    patch.draw(&painter, target);
    return image;
}

} // namespace

class tst_BorderedPixmap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pieces_data();
    void pieces();
    void constructedWithoutBorders();
    void negativeBordersBecomeZero();
    void bordersBiggerThanPixmapWarn();
    void drawStretchesEdgesAndCentre();
    void drawShrinksBordersOnSmallTarget();
    void drawLeavesEmptySourcePiecesOut();
};

void tst_BorderedPixmap::pieces_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QMargins>("borders");
    QTest::addColumn<Pieces>("expected");

    // Margins are given as left, top, right, bottom. The middle gets what the borders leave: 100 -
    // 16 - 16 = 68 wide and 50 - 16 - 16 = 18 high.
    QTest::newRow("fits") << QRect(0, 0, 100, 50) << QMargins(16, 16, 16, 16)
                          << Pieces { QRect(0, 0, 16, 16), QRect(16, 0, 68, 16), QRect(84, 0, 16, 16),
                                 QRect(0, 16, 16, 18), QRect(16, 16, 68, 18), QRect(84, 16, 16, 18),
                                 QRect(0, 34, 16, 16), QRect(16, 34, 68, 16), QRect(84, 34, 16, 16) };
    // Four different borders would expose swapped sides. The last column starts at 5 + 1 + 36 = 42
    // and the last row at 7 + 2 + 24 = 33.
    QTest::newRow("offset, uneven") << QRect(5, 7, 40, 30) << QMargins(1, 2, 3, 4)
                                    << Pieces { QRect(5, 7, 1, 2), QRect(6, 7, 36, 2), QRect(42, 7, 3, 2),
                                           QRect(5, 9, 1, 24), QRect(6, 9, 36, 24), QRect(42, 9, 3, 24),
                                           QRect(5, 33, 1, 4), QRect(6, 33, 36, 4), QRect(42, 33, 3, 4) };
    // 20 x 20 under 16-pixel borders: each border gets half, nothing is left for the centre.
    QTest::newRow("small target") << QRect(0, 0, 20, 20) << QMargins(16, 16, 16, 16)
                                  << Pieces { QRect(0, 0, 10, 10), QRect(10, 0, 0, 10), QRect(10, 0, 10, 10),
                                         QRect(0, 10, 10, 0), QRect(10, 10, 0, 0), QRect(10, 10, 10, 0),
                                         QRect(0, 10, 10, 10), QRect(10, 10, 0, 10), QRect(10, 10, 10, 10) };
    // 20 * 10 / 40 = 5 and 20 - 5 = 15; 3 * 3 / 4 = 2.25 truncates to 2, the rest is 1.
    QTest::newRow("proportional") << QRect(0, 0, 20, 3) << QMargins(10, 3, 30, 1)
                                  << Pieces { QRect(0, 0, 5, 2), QRect(5, 0, 0, 2), QRect(5, 0, 15, 2),
                                         QRect(0, 2, 5, 0), QRect(5, 2, 0, 0), QRect(5, 2, 15, 0),
                                         QRect(0, 2, 5, 1), QRect(5, 2, 0, 1), QRect(5, 2, 15, 1) };
    // With no room at all each piece is empty but still sits at the rectangle's own corner, not at
    // the origin.
    QTest::newRow("empty rect") << QRect(3, 4, 0, 0) << QMargins(2, 2, 2, 2)
                                << Pieces { QRect(3, 4, 0, 0), QRect(3, 4, 0, 0), QRect(3, 4, 0, 0),
                                       QRect(3, 4, 0, 0), QRect(3, 4, 0, 0), QRect(3, 4, 0, 0),
                                       QRect(3, 4, 0, 0), QRect(3, 4, 0, 0), QRect(3, 4, 0, 0) };
    // Borders near the int range must neither wrap around nor divide by zero.
    QTest::newRow("huge borders") << QRect(0, 0, 10, 10) << QMargins(INT_MAX, INT_MAX, INT_MAX, INT_MAX)
                                  << Pieces { QRect(0, 0, 5, 5), QRect(5, 0, 0, 5), QRect(5, 0, 5, 5),
                                         QRect(0, 5, 5, 0), QRect(5, 5, 0, 0), QRect(5, 5, 5, 0),
                                         QRect(0, 5, 5, 5), QRect(5, 5, 0, 5), QRect(5, 5, 5, 5) };
}

void tst_BorderedPixmap::pieces()
{
    QFETCH(QRect, rect);
    QFETCH(QMargins, borders);
    QFETCH(Pieces, expected);

    const Pieces actual = BorderedPixmap::pieces(rect, borders);
    for (std::size_t i = 0; i < expected.size(); ++i)
        QCOMPARE(actual[i], expected[i]);
}

void tst_BorderedPixmap::constructedWithoutBorders()
{
    const BorderedPixmap patch(ninePatch());
    QCOMPARE(patch.borders(), QMargins());
    // Without borders the centre is the whole pixmap and the corners have no area.
    QCOMPARE(patch.sourceRects()[4], QRect(0, 0, 30, 30));
    QCOMPARE(patch.sourceRects()[0], QRect(0, 0, 0, 0));
}

void tst_BorderedPixmap::negativeBordersBecomeZero()
{
    BorderedPixmap patch(ninePatch());
    patch.setBorders(-1, 10, -100, 10);
    QCOMPARE(patch.borders(), QMargins(0, 10, 0, 10));
    // Each side is clamped by itself: left and right become 0, so the centre spans the full width,
    // and top and bottom leave 30 - 10 - 10 = 10 rows.
    QCOMPARE(patch.sourceRects()[4], QRect(0, 10, 30, 10));
}

void tst_BorderedPixmap::bordersBiggerThanPixmapWarn()
{
    BorderedPixmap patch(ninePatch());
    // The expected warning has to be announced before the call that prints it, and the test fails
    // if it does not come.
    QTest::ignoreMessage(QtWarningMsg,
        "qtctrl::base::BorderedPixmap::setBorders - border size is bigger then size of pixmap.");
    patch.setBorders(20, 0, 20, 0);
    // The borders are kept as given; only the pieces cut from the 30-pixel pixmap shrink.
    QCOMPARE(patch.borders(), QMargins(20, 0, 20, 0));
    // 20 + 20 is more than 30, so the width is shared in proportion: 30 * 20 / 40 = 15 for each
    // side, with nothing between them.
    QCOMPARE(patch.sourceRects()[3], QRect(0, 0, 15, 30));
    QCOMPARE(patch.sourceRects()[5], QRect(15, 0, 15, 30));

    // Once per call, also when only the heights are too big.
    QTest::ignoreMessage(QtWarningMsg,
        "qtctrl::base::BorderedPixmap::setBorders - border size is bigger then size of pixmap.");
    // A single border of 31 already exceeds the height of 30.
    patch.setBorders(0, 31, 0, 0);
    QCOMPARE(patch.borders(), QMargins(0, 31, 0, 0));
}

void tst_BorderedPixmap::drawStretchesEdgesAndCentre()
{
    BorderedPixmap patch(ninePatch());
    patch.setBorders(10, 10, 10, 10);
    const QImage image = drawn(patch, QSize(120, 80), QRect(5, 5, 100, 60));

    // Corners keep 10 pixels, edges and centre fill the rest of the 100 x 60 target.
    const int xs[3] = { 5, 15, 95 };
    const int ws[3] = { 10, 80, 10 };
    const int ys[3] = { 5, 15, 55 };
    const int hs[3] = { 10, 40, 10 };
    for (int i = 0; i < 9; ++i) {
        const QRect piece(xs[i % 3], ys[i / 3], ws[i % 3], hs[i / 3]);
        // Two opposite corners and the centre show that the piece fills its whole area.
        // QRect::bottomRight is the last pixel inside, (14, 14) for piece 0.
        for (const QPoint& p : { piece.topLeft(), piece.bottomRight(), piece.center() })
            QCOMPARE(image.pixelColor(p), pieceColors[i]);
    }
    // (4, 4) and (105, 65) are the nearest diagonal neighbours of the target, which covers 5 to
    // 104 across and 5 to 64 down.
    QCOMPARE(image.pixelColor(4, 4).alpha(), 0);
    QCOMPARE(image.pixelColor(105, 65).alpha(), 0);
}

void tst_BorderedPixmap::drawShrinksBordersOnSmallTarget()
{
    BorderedPixmap patch(ninePatch());
    patch.setBorders(10, 10, 10, 10);
    const QImage image = drawn(patch, QSize(12, 12), QRect(0, 0, 12, 12));

    // Four 6 x 6 corners and no room for edges or centre.
    QCOMPARE(image.pixelColor(0, 0), pieceColors[0]);
    // Each border shrinks to 12 * 10 / 20 = 6, so pixel 5 is the last of one corner and pixel 6
    // the first of the next.
    QCOMPARE(image.pixelColor(5, 5), pieceColors[0]);
    QCOMPARE(image.pixelColor(6, 0), pieceColors[2]);
    QCOMPARE(image.pixelColor(0, 6), pieceColors[6]);
    QCOMPARE(image.pixelColor(11, 11), pieceColors[8]);
}

void tst_BorderedPixmap::drawLeavesEmptySourcePiecesOut()
{
    // Borders wider than the pixmap leave an empty middle column in the source; the target's middle
    // column must stay untouched rather than receive some other part of the image.
    BorderedPixmap patch(ninePatch());
    QTest::ignoreMessage(QtWarningMsg,
        "qtctrl::base::BorderedPixmap::setBorders - border size is bigger then size of pixmap.");
    patch.setBorders(20, 10, 20, 10);
    const QImage image = drawn(patch, QSize(100, 30), QRect(0, 0, 100, 30));

    // The target has room for the full borders, 20 + 20 of 100, so its middle column covers x from
    // 20 to 79.
    for (int x = 20; x < 80; x += 5) {
        for (int y = 0; y < 30; y += 5)
            QCOMPARE(image.pixelColor(x, y).alpha(), 0);
    }
    // The source corners are 15 pixels wide here and take in 5 pixels of the neighbouring colour,
    // so only the outermost pixels are compared.
    QCOMPARE(image.pixelColor(0, 0), pieceColors[0]);
    QCOMPARE(image.pixelColor(99, 29), pieceColors[8]);
}

// QPixmap needs a running GUI application, which this macro creates before the tests.
QTEST_MAIN(tst_BorderedPixmap)
#include "tst_borderedpixmap.moc"
