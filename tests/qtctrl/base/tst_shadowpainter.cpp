/*
 * Tests the blurred shadow from its arithmetic up to the screen. The box radii, the blur of one
 * line and the blur of a plane are compared with tables and with slow reference versions that
 * follow the definition. The painter tests then check the size of the cached patch, how it is
 * stretched over a target, when it is rebuilt and how copies behave. The last test shows a real
 * translucent window and compares a screen grab with the same scene painted off screen.
 */
#include "qtctrl/base/shadowpainter.h"

#include <QDir>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

using qtctrl::base::ShadowPainter;

namespace {

// Straight from the definition: each output is the integer mean of the inputs within `radius`
// of it, the window cut off at both ends of the line.
QByteArray windowMeans(const QByteArray& line, int radius)
{
    // prefix[i] is the sum of the first i values, so any window sum is one subtraction:
    // prefix[last + 1] - prefix[first].
    std::vector<int> prefix(std::size_t(line.size()) + 1, 0);
    for (int i = 0; i < line.size(); ++i)
        prefix[std::size_t(i) + 1] = prefix[std::size_t(i)] + uchar(line[i]);
    QByteArray out(line.size(), '\0');
    for (int x = 0; x < line.size(); ++x) {
        const int first = std::max(0, x - radius);
        const int last = std::min(int(line.size()) - 1, x + radius);
        // Near the ends the sum is divided by the number of values really in the window, not by 2
        // * radius + 1, so the line does not darken there. The division truncates: with radius 1,
        // the values 0, 0, 255 give 85.
        out[x] = char((prefix[std::size_t(last) + 1] - prefix[std::size_t(first)]) / (last - first + 1));
    }
    return out;
}

// The same two box passes as slow, obviously right loops over a copy of the plane.
void referenceBlur(std::vector<uchar>& plane, int stride, int width, int height, std::array<int, 2> radii)
{
    // For each radius the rows are done first and the columns work on their result. The order
    // matters for an exact comparison, because every mean is truncated before the next pass reads
    // it.
    for (const int radius : radii) {
        for (int y = 0; y < height; ++y) {
            const QByteArray row(reinterpret_cast<const char*>(&plane[std::size_t(y * stride)]), width);
            // The radius is cut to half the line, separately for rows and columns. windowMeans()
            // returns a new array, so no blurred value feeds into a later mean of the same line.
            // Only width bytes are copied back, which leaves the padding of the row alone.
            const QByteArray out = windowMeans(row, std::min(radius, width / 2));
            std::copy(out.cbegin(), out.cend(), &plane[std::size_t(y * stride)]);
        }
        for (int x = 0; x < width; ++x) {
            QByteArray column(height, '\0');
            for (int y = 0; y < height; ++y)
                column[y] = char(plane[std::size_t(y * stride + x)]);
            const QByteArray out = windowMeans(column, std::min(radius, height / 2));
            for (int y = 0; y < height; ++y)
                plane[std::size_t(y * stride + x)] = uchar(out[y]);
        }
    }
}

// Alpha (0..255, as a real number) of the shadow image: the covered square (or rounded square) in
// the colour's alpha over a background of alpha 1, then two box passes without any rounding.
std::vector<double> referenceShadowAlpha(
    int side, int inset, int square, double corner, int alpha, std::array<int, 2> radii)
{
    // The nearest point of the inner rectangle spanned by the four corner centres is found by
    // clamping, and the point is covered if it lies within the corner radius of it. Along the
    // straight edges one of the two distances is zero, so the bounds check decides alone. With
    // corner 0 every point within the bounds has distance 0 and counts as covered.
    auto covered = [&](double x, double y) {
        // Distance into the rounded square's corner circle, if the point lies in a corner box.
        const double cx = std::clamp(x, inset + corner, inset + square - corner);
        // std::clamp needs its lower bound not to exceed the upper one, so the square must be at
        // least twice the corner radius wide.
        const double cy = std::clamp(y, inset + corner, inset + square - corner);
        if (x < inset || y < inset || x >= inset + square || y >= inset + square)
            return false;
        return std::hypot(x - cx, y - cy) <= corner;
    };
    const double opacity = alpha / 255.0;
    std::vector<double> plane(std::size_t(side * side), 1.0);
    for (int y = inset; y < inset + square; ++y) {
        for (int x = inset; x < inset + square; ++x) {
            // Antialiasing by 16 sample points per pixel, placed at the centres of a 4 x 4 grid;
            // hits / 16 is the covered share.
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx)
                    hits += covered(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) ? 1 : 0;
            }
            // Source-over on the background's alpha of 1. For a fully covered pixel and alpha 20
            // this is 20 + 235 / 255, about 20.9.
            plane[std::size_t(y * side + x)] = 255.0 * hits / 16 * opacity + (1 - opacity);
        }
    }
    // One box pass over the whole plane, reading from a copy so that finished cells do not
    // influence their neighbours. With rows set, a is the row and b the place in it; otherwise a
    // is the column.
    auto pass = [&](int radius, bool rows) {
        const std::vector<double> in = plane;
        for (int a = 0; a < side; ++a) {
            for (int b = 0; b < side; ++b) {
                double sum = 0;
                int count = 0;
                // Cells beyond the edge are left out and not counted, the same cut-off window as
                // in windowMeans(), but without truncation.
                for (int i = std::max(0, b - radius); i <= std::min(side - 1, b + radius); ++i, ++count)
                    sum += rows ? in[std::size_t(a * side + i)] : in[std::size_t(i * side + a)];
                (rows ? plane[std::size_t(a * side + b)] : plane[std::size_t(b * side + a)]) = sum / count;
            }
        }
    };
    for (const int radius : radii) {
        pass(radius, true);
        pass(radius, false);
    }
    return plane;
}

QImage transparentCanvas(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A frameless translucent window like the notification container: the shadow around a card.
class ShadowWindow : public QWidget {
public:
    ShadowWindow(const QRect& card, const ShadowPainter& shadow)
        : m_card(card)
        , m_shadow(shadow)
    {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        // Gives the window an alpha channel, so what is behind it shows through the shadow. It has
        // to be set before the native window is created, which happens at show() at the latest.
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Empties the window first, so that repeated paint events do not pile one half-transparent
        // shadow on another.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        m_shadow.paint(&painter, rect());
        // The card goes on last and hides the inner part of the shadow; only the band around the
        // card stays visible.
        painter.fillRect(m_card, QColor(0xdf, 0xe9, 0xf3));
    }

private:
    // In window coordinates, like the rectangle handed to the shadow.
    QRect m_card;
    ShadowPainter m_shadow;
};

} // namespace

class tst_ShadowPainter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void boxesForGauss_data();
    void boxesForGauss();
    void blurExtent_data();
    void blurExtent();
    void boxBlurLine_data();
    void boxBlurLine();
    void blurPlane_data();
    void blurPlane();
    void defaults();
    void setters();
    void patchGeometry_data();
    void patchGeometry();
    void zeroBlurKeepsOnePixelBand();
    void paintedPixels_data();
    void paintedPixels();
    void rebuildsOnlyAfterChanges();
    void copiesAreIndependent();
    void absurdRadiiDrawNothing();
    void lookAtShadowOnScreen();
};

// Two box passes stand in for one Gaussian blur. A box of width w has variance (w * w - 1) / 12,
// so for sigma 20 two boxes of radius 24, width 49, give 2 * 2400 / 12 = 400, which is 20 squared.
// Other rows only come close, since radii are whole numbers; the second is equal to the first or
// one larger.
void tst_ShadowPainter::boxesForGauss_data()
{
    QTest::addColumn<int>("sigma");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    const int table[][3] = { { 1, 1, 1 }, { 2, 2, 2 }, { 3, 3, 4 }, { 4, 4, 5 }, { 5, 6, 6 }, { 6, 7, 7 },
        { 7, 8, 9 }, { 8, 9, 10 }, { 10, 12, 12 }, { 12, 14, 15 }, { 20, 24, 24 } };
    for (const auto& row : table)
        QTest::addRow("sigma %d", row[0]) << row[0] << row[1] << row[2];
}

void tst_ShadowPainter::boxesForGauss()
{
    QFETCH(int, sigma);
    QFETCH(int, first);
    QFETCH(int, second);
    const std::array<int, 2> radii = ShadowPainter::boxesForGauss(sigma);
    QCOMPARE(radii[0], first);
    QCOMPARE(radii[1], second);
}

// The extent is the sum of both window widths, 2 * radius + 1 each. Sigma 3 has radii 3 and 4, so
// 7 + 9 = 16; sigma 0 still leaves two windows of one value, hence 2.
void tst_ShadowPainter::blurExtent_data()
{
    QTest::addColumn<int>("sigma");
    QTest::addColumn<int>("extent");
    QTest::newRow("0") << 0 << 2;
    QTest::newRow("1") << 1 << 6;
    QTest::newRow("2") << 2 << 10;
    QTest::newRow("3") << 3 << 16;
    QTest::newRow("20") << 20 << 98;
}

void tst_ShadowPainter::blurExtent()
{
    QFETCH(int, sigma);
    QFETCH(int, extent);
    QCOMPARE(ShadowPainter::blurExtent(sigma), extent);
}

void tst_ShadowPainter::boxBlurLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("radius");
    QTest::addColumn<QByteArray>("expected");

    // The length is passed explicitly because the data begins with zero bytes, at which a plain C
    // string would end.
    const QByteArray step("\x00\x00\x00\x00\x00\xff\xff\xff\xff\xff", 10);
    // Only the two values beside the step change: (0 + 0 + 255) / 3 = 0x55 and (0 + 255 + 255) / 3
    // = 0xaa.
    QTest::newRow("step, radius 1") << step << 1
                                    << QByteArray("\x00\x00\x00\x00\x55\xaa\xff\xff\xff\xff", 10);
    QTest::newRow("radius 0") << step << 0 << step;
    // Radius 7 on 10 values is cut to 5, so the window spans the whole line in the middle.
    const QByteArray halves = QByteArray::fromRawData("\x2a\x48\x5f\x71\x7f\x7f\x8d\x9f\xb6\xd4", 10);
    QTest::newRow("radius cut to half of an even line") << step << 7 << halves;
    // Must match the row above, which is cut to this radius. The first value averages six inputs,
    // 255 / 6 = 42 (0x2a), and the two middle ones all ten, 1275 / 10 = 127 (0x7f).
    QTest::newRow("radius half of an even line") << step << 5 << halves;
    QTest::newRow("one value") << QByteArray("\x80", 1) << 3 << QByteArray("\x80", 1);
    // Radius 4 is cut to 3 / 2 = 1, so the last value is the mean of two inputs: 255 / 2 = 127
    // (0x7f).
    QTest::newRow("three values") << QByteArray("\x00\x00\xff", 3) << 4 << QByteArray("\x00\x55\x7f", 3);

    QByteArray noise(61, '\0');
    for (char& c : noise)
        c = char(QRandomGenerator::global()->bounded(256));
    // Half of 61 is 30, so these radii lie just below, at and just above the cut; 31 has to give
    // the same result as 30. The noise differs between runs, but the expected line is computed
    // from the same bytes.
    for (const int radius : { 1, 4, 29, 30, 31 })
        QTest::addRow("noise, radius %d", radius)
            << noise << radius << windowMeans(noise, std::min(radius, 30));
}

void tst_ShadowPainter::boxBlurLine()
{
    QFETCH(QByteArray, line);
    QFETCH(int, radius);
    QFETCH(QByteArray, expected);

    QByteArray contiguous = line;
    ShadowPainter::boxBlurLine(reinterpret_cast<uchar*>(contiguous.data()), contiguous.size(), 1, radius);
    // Compared as hex text, so a failure prints readable bytes.
    QCOMPARE(contiguous.toHex(' '), expected.toHex(' '));

    // As a column: every third byte, the ones between left alone.
    QByteArray strided(line.size() * 3, '\x11');
    for (int i = 0; i < line.size(); ++i)
        strided[i * 3] = line[i];
    ShadowPainter::boxBlurLine(reinterpret_cast<uchar*>(strided.data()), line.size(), 3, radius);
    for (int i = 0; i < line.size(); ++i) {
        QCOMPARE(uchar(strided[i * 3]), uchar(expected[i]));
        QCOMPARE(strided[i * 3 + 1], '\x11');
        QCOMPARE(strided[i * 3 + 2], '\x11');
    }
}

void tst_ShadowPainter::blurPlane_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("stride");
    QTest::addColumn<int>("sigma");

    // 52 is the side of the patch that the default settings produce.
    QTest::newRow("shadow patch") << 52 << 52 << 52 << 3;
    QTest::newRow("padded rows") << 37 << 13 << 40 << 2;
    QTest::newRow("sigma 20") << 300 << 200 << 300 << 20;
    // Sigma 20 asks for radius 24, but across a width of 5 it is cut to 2, while the 600 rows
    // leave it whole. The next two rows cut it in the other direction and in both.
    QTest::newRow("narrow") << 5 << 600 << 8 << 20;
    QTest::newRow("flat") << 400 << 3 << 400 << 7;
    QTest::newRow("even sides under the radius") << 10 << 12 << 12 << 10;
    // Windows of more than 256 values take the dividing road.
    QTest::newRow("sigma 120") << 700 << 320 << 704 << 120;
}

void tst_ShadowPainter::blurPlane()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, stride);
    QFETCH(int, sigma);

    std::vector<uchar> plane(std::size_t(stride * height));
    // The seed depends only on the row's width and sigma, so a failure can be repeated with the
    // same plane.
    QRandomGenerator random(uint(width * 7919 + sigma));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            // Blocks of full and empty values with some noise: long edges like a shadow mask has.
            const bool on = ((x / 17) + (y / 11)) % 2 == 0;
            // Bytes beyond the width get a fixed mark. The comparison below runs over the full
            // stride, so a blur that touches the padding fails too.
            plane[std::size_t(y * stride + x)]
                = x < width ? uchar(on ? 255 - random.bounded(8) : random.bounded(8)) : uchar(0xab);
        }
    }
    std::vector<uchar> expected = plane;
    // The radii come from the code under test here; boxesForGauss() is checked by itself against
    // its table.
    referenceBlur(expected, stride, width, height, ShadowPainter::boxesForGauss(sigma));

    ShadowPainter::blurPlane(plane.data(), stride, width, height, sigma);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            if (plane[std::size_t(y * stride + x)] != expected[std::size_t(y * stride + x)])
                QFAIL(qPrintable(QStringLiteral("differs at %1, %2: %3 instead of %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(plane[std::size_t(y * stride + x)])
                                     .arg(expected[std::size_t(y * stride + x)])));
        }
    }
}

void tst_ShadowPainter::defaults()
{
    const ShadowPainter shadow;
    QCOMPARE(shadow.blurRadius(), 3);
    QCOMPARE(shadow.color(), QColor(0, 0, 0, 20));
    QCOMPARE(shadow.cornerRadius(), 0.0);
    // The image is built by the first paint, not by the constructor.
    QVERIFY(shadow.pixmap().isNull());
}

void tst_ShadowPainter::setters()
{
    ShadowPainter shadow;
    shadow.setBlurRadius(-5);
    QCOMPARE(shadow.blurRadius(), 0);
    shadow.setBlurRadius(12);
    QCOMPARE(shadow.blurRadius(), 12);
    shadow.setColor(QColor(10, 20, 30, 40));
    QCOMPARE(shadow.color(), QColor(10, 20, 30, 40));
    shadow.setCornerRadius(4.5);
    QCOMPARE(shadow.cornerRadius(), 4.5);
    // A corner radius that is no length at all casts the plain square's shadow.
    for (const double bad :
        { -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }) {
        // Set to a good value before each bad one, so the 0 below must come from the bad value and
        // not from the previous round.
        shadow.setCornerRadius(4.5);
        shadow.setCornerRadius(bad);
        QCOMPARE(shadow.cornerRadius(), 0.0);
    }
}

void tst_ShadowPainter::patchGeometry_data()
{
    QTest::addColumn<int>("sigma");
    QTest::addColumn<double>("corner");
    QTest::addColumn<int>("side");

    // side = 2h + 4 + extent, h = ceil(corner) + 2 * (extent / 2)
    QTest::newRow("defaults") << 3 << 0.0 << 52;
    QTest::newRow("no blur") << -5 << 0.0 << 10;
    QTest::newRow("fractional corner") << 3 << 2.5 << 58;
    QTest::newRow("sigma 6, corner 8") << 6 << 8.0 << 110;
    QTest::newRow("sigma 20") << 20 << 0.0 << 298;
}

void tst_ShadowPainter::patchGeometry()
{
    QFETCH(int, sigma);
    QFETCH(double, corner);
    QFETCH(int, side);

    ShadowPainter shadow;
    shadow.setBlurRadius(sigma);
    shadow.setCornerRadius(corner);
    // The target is smaller than some of the patches on purpose: the patch size follows from blur
    // and corner alone, not from the area painted.
    QImage canvas = transparentCanvas(QSize(10, 10));
    QPainter painter(&canvas);
    shadow.paint(&painter, canvas.rect());
    QCOMPARE(shadow.pixmap().size(), QSize(side, side));
}

void tst_ShadowPainter::zeroBlurKeepsOnePixelBand()
{
    ShadowPainter shadow;
    shadow.setBlurRadius(-5);
    QImage canvas = transparentCanvas(QSize(10, 10));
    QPainter painter(&canvas);
    shadow.paint(&painter, canvas.rect());
    painter.end();

    const QImage patch = shadow.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(patch.size(), QSize(10, 10));
    // The extent is 2 without blur, so the square is inset by one pixel and the outermost ring
    // keeps the background's alpha of 1. Index i walks all four sides at once.
    for (int i = 0; i < 10; ++i) {
        for (const QPoint& p : { QPoint(i, 0), QPoint(0, i), QPoint(i, 9), QPoint(9, i) })
            QCOMPARE(qAlpha(patch.pixel(p)), 1);
    }
    // Inside the band the square keeps its unblurred alpha: 20 of 255 over the background's 1.
    for (int y = 1; y < 9; ++y) {
        for (int x = 1; x < 9; ++x)
            QVERIFY2(std::abs(qAlpha(patch.pixel(x, y)) - 21) <= 1,
                qPrintable(QString::number(qAlpha(patch.pixel(x, y)))));
    }
}

void tst_ShadowPainter::paintedPixels_data()
{
    QTest::addColumn<int>("sigma");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<double>("corner");
    QTest::addColumn<QRect>("target");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");

    // The box radii are written out here, not taken from the code under test.
    QTest::newRow("default around 382 x 90")
        << 3 << QColor(0, 0, 0, 20) << 0.0 << QRect(4, 6, 414, 122) << 3 << 4;
    QTest::newRow("container colour") << 3 << QColor(0, 0, 0, 180) << 0.0 << QRect(0, 0, 394, 102) << 3 << 4;
    QTest::newRow("opaque, rounded") << 6 << QColor(200, 40, 10) << 8.0 << QRect(3, 2, 300, 200) << 7 << 7;
    QTest::newRow("tinted, rounded, wide blur")
        << 10 << QColor(20, 90, 200, 150) << 5.5 << QRect(0, 0, 260, 240) << 12 << 12;
}

void tst_ShadowPainter::paintedPixels()
{
    QFETCH(int, sigma);
    QFETCH(QColor, color);
    QFETCH(double, corner);
    QFETCH(QRect, target);
    QFETCH(int, first);
    QFETCH(int, second);

    // Rebuilds the patch layout from the radii given in the row. For the first row the extent is 7
    // + 9 = 16, the border 16, the square 36 and the side 52.
    const int extent = 2 * first + 1 + 2 * second + 1;
    const int border = int(std::ceil(corner)) + (extent / 2) * 2;
    const int square = 2 * border + 4;
    const int side = square + extent;
    const std::vector<double> reference
        = referenceShadowAlpha(side, extent / 2, square, corner, color.alpha(), { first, second });

    ShadowPainter shadow;
    shadow.setBlurRadius(sigma);
    shadow.setColor(color);
    shadow.setCornerRadius(corner);
    // Leaves at least one column and one row free beyond the target, even when it starts at 0, 0,
    // so painting outside of it can be noticed.
    QImage canvas = transparentCanvas(target.size() + QSize(target.x() * 2 + 1, target.y() * 2 + 1));
    QPainter painter(&canvas);
    shadow.paint(&painter, target);
    painter.end();

    // Map every target pixel back into the patch: corners as they are, the middle band (which the
    // blur leaves uniform along the stretch) from the patch's middle.
    auto toPatch = [&](int v, int origin, int length) {
        v -= origin;
        if (v < border)
            return v;
        // Counts from the far end: with length 414 and side 52, column 413 maps to 413 - 362 = 51,
        // the last column of the patch.
        if (v >= length - border)
            return v - (length - side);
        return side / 2;
    };
    int worst = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QRgb pixel = canvas.pixel(x, y);
            if (!target.contains(x, y)) {
                // Outside the target nothing may be drawn, not even the faint background alpha.
                QCOMPARE(qAlpha(pixel), 0);
                continue;
            }
            const int px = toPatch(x, target.x(), target.width());
            const int py = toPatch(y, target.y(), target.height());
            const double expected = reference[std::size_t(py * side + px)];
            const int difference = int(std::lround(std::abs(qAlpha(pixel) - expected)));
            worst = std::max(worst, difference);
            // Four truncating passes may each lose less than one level.
            if (difference > 4)
                QFAIL(qPrintable(QStringLiteral("alpha %1 at %2, %3; expected about %4")
                                     .arg(qAlpha(pixel))
                                     .arg(x)
                                     .arg(y)
                                     .arg(expected)));
            // Dividing by a small alpha magnifies rounding: one premultiplied level is about 13
            // colour levels at alpha 20 but only about 4 at alpha 60. Fainter pixels are therefore
            // checked by alpha alone.
            if (qAlpha(pixel) >= 60) {
                const QColor actual = QColor::fromRgba(qUnpremultiply(pixel));
                QVERIFY(std::abs(actual.red() - color.red()) <= 4);
                QVERIFY(std::abs(actual.green() - color.green()) <= 4);
                QVERIFY(std::abs(actual.blue() - color.blue()) <= 4);
            }
        }
    }
    qDebug("largest alpha difference to the reference: %d", worst);
}

void tst_ShadowPainter::rebuildsOnlyAfterChanges()
{
    ShadowPainter shadow;
    QImage canvas = transparentCanvas(QSize(500, 200));
    QPainter painter(&canvas);

    shadow.paint(&painter, QRect(0, 0, 100, 100));
    // The cache key changes when a pixmap gets new contents and is shared by its copies, so equal
    // keys mean that nothing was rebuilt.
    const qint64 built = shadow.pixmap().cacheKey();
    QVERIFY(!shadow.pixmap().isNull());

    // Another paint, at another size, and setters that change nothing: the same image.
    shadow.paint(&painter, QRect(0, 0, 100, 100));
    shadow.paint(&painter, QRect(10, 10, 480, 150));
    // These repeat the default values, so the setters must notice that nothing changed and keep
    // the image.
    shadow.setBlurRadius(3);
    shadow.setColor(QColor(0, 0, 0, 20));
    shadow.setCornerRadius(0.0);
    shadow.paint(&painter, QRect(0, 0, 50, 50));
    QCOMPARE(shadow.pixmap().cacheKey(), built);

    // Changes wait for the next paint, and several of them cost one rebuild.
    shadow.setBlurRadius(5);
    shadow.setColor(Qt::black);
    shadow.setCornerRadius(4);
    // The setters only note the change; until the next paint pixmap() still returns the old image.
    QCOMPARE(shadow.pixmap().cacheKey(), built);
    shadow.paint(&painter, QRect(0, 0, 100, 100));
    const qint64 rebuilt = shadow.pixmap().cacheKey();
    QVERIFY(rebuilt != built);
    shadow.paint(&painter, QRect(0, 0, 300, 120));
    QCOMPARE(shadow.pixmap().cacheKey(), rebuilt);
}

void tst_ShadowPainter::copiesAreIndependent()
{
    ShadowPainter original;
    original.setColor(Qt::red);
    QImage canvas = transparentCanvas(QSize(100, 100));
    QPainter painter(&canvas);
    original.paint(&painter, canvas.rect());

    ShadowPainter copy = original;
    QCOMPARE(copy.color(), QColor(Qt::red));
    // A fresh copy shares the image already built, so copying costs no blur. Changing the copy
    // must then replace only its own image.
    QCOMPARE(copy.pixmap().cacheKey(), original.pixmap().cacheKey());
    copy.setBlurRadius(8);
    copy.paint(&painter, canvas.rect());
    QCOMPARE(original.blurRadius(), 3);
    QVERIFY(copy.pixmap().cacheKey() != original.pixmap().cacheKey());

    original = copy;
    QCOMPARE(original.blurRadius(), 8);
    QCOMPARE(copy.blurRadius(), 8);
}

// A patch for such radii would have sides beyond any usable image, or beyond int. paint() has to
// give up before building it, leaving the pixmap null and the canvas as it was.
void tst_ShadowPainter::absurdRadiiDrawNothing()
{
    QImage canvas = transparentCanvas(QSize(64, 64));
    QPainter painter(&canvas);

    ShadowPainter wide;
    wide.setBlurRadius(std::numeric_limits<int>::max());
    wide.paint(&painter, canvas.rect());
    ShadowPainter round;
    round.setCornerRadius(1e12);
    round.paint(&painter, canvas.rect());
    painter.end();

    QVERIFY(wide.pixmap().isNull());
    QVERIFY(round.pixmap().isNull());
    QCOMPARE(canvas, transparentCanvas(QSize(64, 64)));
}

void tst_ShadowPainter::lookAtShadowOnScreen()
{
    // A white backdrop, and over it a translucent window like the notification container: a
    // 382 x 90 card in a 6-pixel shadow band, blurred by 3 in black of alpha 180.
    QWidget backdrop;
    backdrop.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    backdrop.setAutoFillBackground(true);
    QPalette palette = backdrop.palette();
    // A plain white backdrop makes the blended colours predictable, whatever else is on the
    // desktop.
    palette.setColor(QPalette::Window, Qt::white);
    backdrop.setPalette(palette);
    backdrop.setGeometry(100, 100, 600, 300);
    backdrop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop));

    ShadowPainter shadow;
    shadow.setBlurRadius(3);
    shadow.setColor(QColor(0, 0, 0, 180));
    ShadowWindow window(QRect(6, 6, 382, 90), shadow);
    window.setGeometry(200, 200, 394, 102);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Pictures are saved only if this variable names a folder; the checks run either way.
    const QString folder = qEnvironmentVariable("VORNETH_SHOTS_DIR");
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    // The window with 50 pixels of backdrop on each side: it starts at 200, 200 and measures 394 x
    // 102.
    const QRect area(150, 150, 494, 202);
    QImage shot;
    // Grabs the screen and not the widget, so the result includes the compositor's blending. The
    // grab is kept in shot, which at() reads, so grab() must run before at() or matches().
    auto grab = [&] {
        shot = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        if (!folder.isEmpty())
            shot.save(folder + QStringLiteral("/shadow-container.png"));
        return shot;
    };
    // Takes window coordinates; the 50 is the margin of the grabbed area, so negative values down
    // to -50 reach the backdrop.
    auto at = [&](int windowX, int windowY) { return QColor(shot.pixel(windowX + 50, windowY + 50)); };
    // What the window should look like over white, painted off screen.
    QImage expected(394, 102, QImage::Format_RGB32);
    expected.fill(Qt::white);
    QPainter painter(&expected);
    ShadowPainter(shadow).paint(&painter, expected.rect());
    painter.fillRect(QRect(6, 6, 382, 90), QColor(0xdf, 0xe9, 0xf3));
    painter.end();
    // The wait below grabs afresh before each comparison, and the grab that finally matches stays
    // in shot for the checks after it. A difference of 2 levels is allowed for rounding in the
    // blend.
    auto matches = [&] {
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                const QColor want = expected.pixelColor(x, y);
                const QColor got = at(x, y);
                if (std::abs(want.red() - got.red()) > 2 || std::abs(want.blue() - got.blue()) > 2)
                    return false;
            }
        }
        return true;
    };
    // The compositor blends on its own schedule; wait until the window is on screen as painted.
    QTRY_VERIFY_WITH_TIMEOUT((grab(), matches()), 5000);

    QCOMPARE(at(-40, -40), QColor(Qt::white));
    QCOMPARE(at(394 + 10, 50), QColor(Qt::white));
    // Only the outer fall-off shows beside the card: it darkens towards the card on every side.
    for (const auto& [outer, inner] :
        { std::pair { QPoint(0, 50), QPoint(5, 50) }, std::pair { QPoint(393, 50), QPoint(388, 50) },
            std::pair { QPoint(200, 0), QPoint(200, 5) }, std::pair { QPoint(200, 101), QPoint(200, 96) } }) {
        // The card covers columns 6 to 387 and rows 6 to 95, so the inner points touch it and the
        // outer ones lie on the window's edge. There the shadow has nearly faded to white, at
        // least 250 of 255.
        QVERIFY(at(outer.x(), outer.y()).red() > at(inner.x(), inner.y()).red() + 30);
        QVERIFY(at(outer.x(), outer.y()).red() >= 250);
    }
    // Corners are softer than the middle of an edge.
    QVERIFY(at(5, 5).red() > at(5, 50).red());

    if (!folder.isEmpty()) {
        // The window's top left corner with 10 pixels of backdrop around it, enlarged eight times.
        QVERIFY(shot.copy(40, 40, 60, 60)
                    .scaled(480, 480)
                    .save(folder + QStringLiteral("/shadow-container-corner-x8.png")));
        // The default shadow around the same card size: 414 x 122 leaves the full extent of 16
        // pixels on each side of 382 x 90.
        QImage patch = transparentCanvas(QSize(414, 122));
        patch.fill(Qt::white);
        painter.begin(&patch);
        ShadowPainter standard;
        standard.paint(&painter, patch.rect());
        painter.fillRect(QRect(16, 16, 382, 90), QColor(0xdf, 0xe9, 0xf3));
        painter.end();
        QVERIFY(patch.save(folder + QStringLiteral("/shadow-default-382x90.png")));
    }
}

// QTEST_MAIN creates the application object that pixmaps and widgets need before any test runs.
QTEST_MAIN(tst_ShadowPainter)
#include "tst_shadowpainter.moc"
