/*
 * Draws a soft shadow of any size from one small blurred nine-patch. Setters only mark the patch
 * dirty; the next paint rebuilds it by drawing a rounded mask, blurring its alpha and tinting the
 * result, then stretches it over the target. The blur approximates a Gaussian with two box
 * averages, each run along the rows and then down the columns. The box widths also fix the margin
 * around the shadow, so the patch geometry and the blur both derive from boxesForGauss.
 */
#include "qtctrl/base/shadowpainter.h"

#include "qtctrl/base/borderedpixmap.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qtctrl::base {

namespace {

// boxesForGauss returns an array of two radii and fills one per pass, so the array types must
// change together with this number.
constexpr int passes = 2;

// The patch is a few blur extents wide; a side beyond this is a nonsensical radius, not a shadow.
constexpr double maxPatchSide = 8192;

// Exact floor(sum / count) for sums of bytes: sum * reciprocal >> 24 equals the integer quotient
// whenever sum <= 255 * count and count <= 256, and a multiplication is far cheaper than a
// division in the inner loops. Longer windows fall back to dividing.
constexpr int maxReciprocalCount = 256;

// Entries are rounded up: for count 3 the entry is 5592406, and 765 * 5592406 >> 24 gives 255,
// where 5592405 would give 254. The largest product stays below 2^32. Entry 0 is a placeholder.
std::vector<quint32> reciprocals(int maxCount)
{
    std::vector<quint32> result(std::size_t(std::min(maxCount, maxReciprocalCount) + 1), 0);
    for (quint32 count = 1; count < result.size(); ++count)
        result[count] = ((quint32(1) << 24) + count - 1) / count;
    return result;
}

// The count must be at least 1, and the table must have been built for a window at least this
// long.
inline uchar average(quint32 sum, int count, const std::vector<quint32>& reciprocal)
{
    if (count <= maxReciprocalCount)
        return uchar((sum * reciprocal[std::size_t(count)]) >> 24);
    return uchar(sum / quint32(count));
}

// Averages one line of `count` values into `out` from the untouched copy `in`. The window shrinks
// at both ends of the line instead of reaching past it.
void boxPass(const uchar* in, uchar* out, int count, int radius, const std::vector<quint32>& reciprocal)
{
    quint32 sum = 0;
    int window = 0;
    for (int i = 0; i < std::min(radius, count); ++i, ++window)
        sum += in[i];

    // A window that spans the whole line at some point: take the general, bounds-checked road.
    if (count < 2 * radius + 1) {
        for (int x = 0; x < count; ++x) {
            if (x + radius < count) {
                sum += in[x + radius];
                ++window;
            }
            if (x - radius - 1 >= 0) {
                sum -= in[x - radius - 1];
                --window;
            }
            out[x] = average(sum, window, reciprocal);
        }
        return;
    }

    int x = 0;
    // Nothing leaves the window yet, so it grows to its full 2 * radius + 1 at x == radius.
    for (; x <= radius; ++x) {
        sum += in[x + radius];
        ++window;
        out[x] = average(sum, window, reciprocal);
    }
    // The window length is constant in the middle of the line, so one factor serves it all; 0
    // means the window is too long for the table.
    const quint32 full = reciprocal.size() > std::size_t(window) ? reciprocal[std::size_t(window)] : 0;
    if (full) {
        for (; x < count - radius; ++x) {
            sum += in[x + radius];
            sum -= in[x - radius - 1];
            out[x] = uchar((sum * full) >> 24);
        }
    } else {
        for (; x < count - radius; ++x) {
            sum += in[x + radius];
            sum -= in[x - radius - 1];
            out[x] = uchar(sum / quint32(window));
        }
    }
    // Nothing is left to enter on the right. The window shrinks to radius + 1 values at the last
    // position, so the divisor stays above 0.
    for (; x < count; ++x) {
        sum -= in[x - radius - 1];
        --window;
        out[x] = average(sum, window, reciprocal);
    }
}

// Limits the window to about the length of the line: radius 5 over 4 values becomes 2. A single
// value gets radius 0, which callers treat as nothing to blur. The doubling is 64-bit so that a
// large radius cannot overflow.
int clampedRadius(int radius, int count)
{
    if (2 * qint64(radius) > count)
        radius = count / 2;
    return radius;
}

// Columns are averaged all at once, row by row, so that memory is read in the order it lies in.
// Rows are processed in blocks of a fixed lane count over padded buffers that cannot overlap,
// which lets the compiler turn each loop into vector instructions without a scalar tail.
constexpr std::size_t lanes = 16;

// `padded` must be a multiple of the lane count, and both buffers must hold that many elements,
// because the inner loop runs in full blocks.
void addRow(quint32* __restrict sum, const uchar* __restrict in, std::size_t padded)
{
    for (std::size_t x = 0; x < padded; x += lanes) {
        for (std::size_t k = 0; k < lanes; ++k)
            sum[x + k] += in[x + k];
    }
}

void subtractRow(quint32* __restrict sum, const uchar* __restrict in, std::size_t padded)
{
    for (std::size_t x = 0; x < padded; x += lanes) {
        for (std::size_t k = 0; k < lanes; ++k)
            sum[x + k] -= in[x + k];
    }
}

// The factor must come from the reciprocal table for the current window length.
void scaleRow(uchar* __restrict out, const quint32* __restrict sum, quint32 factor, std::size_t padded)
{
    for (std::size_t x = 0; x < padded; x += lanes) {
        for (std::size_t k = 0; k < lanes; ++k)
            out[x + k] = uchar((sum[x + k] * factor) >> 24);
    }
}

// Scratch space kept across the two passes, so the second can reuse the memory of the first.
struct ColumnBuffers {
    std::vector<uchar> copy;
    std::vector<quint32> sums;
    std::vector<uchar> row;
};

void boxPassColumns(uchar* data, int stride, int width, int height, int radius, ColumnBuffers& buffers,
    const std::vector<quint32>& reciprocal)
{
    // Rounds up to whole blocks: a width of 20 becomes 32. The extra columns hold zeros and are
    // not copied back.
    const std::size_t padded = (std::size_t(width) + lanes - 1) / lanes * lanes;
    // The output overwrites `data` row by row, yet a row must later leave the sums with its
    // original values, so the sums read from this copy.
    buffers.copy.assign(padded * std::size_t(height), 0);
    for (int y = 0; y < height; ++y)
        std::memcpy(&buffers.copy[std::size_t(y) * padded], data + std::size_t(y) * std::size_t(stride),
            std::size_t(width));
    buffers.sums.assign(padded, 0);
    buffers.row.assign(padded, 0);
    quint32* sum = buffers.sums.data();
    auto copied = [&](int y) { return buffers.copy.data() + std::size_t(y) * padded; };

    // Each column has the same height, so one window length serves them all.
    int window = 0;
    for (int y = 0; y < std::min(radius, height); ++y, ++window)
        addRow(sum, copied(y), padded);
    for (int y = 0; y < height; ++y) {
        if (y + radius < height) {
            addRow(sum, copied(y + radius), padded);
            ++window;
        }
        if (y - radius - 1 >= 0) {
            subtractRow(sum, copied(y - radius - 1), padded);
            --window;
        }
        uchar* out = data + std::size_t(y) * std::size_t(stride);
        if (window <= maxReciprocalCount) {
            // Scaling writes whole blocks, which could run past the end of an image row; it goes
            // to the padded buffer first, and only `width` bytes move on.
            scaleRow(buffers.row.data(), sum, reciprocal[std::size_t(window)], padded);
            std::memcpy(out, buffers.row.data(), std::size_t(width));
        } else {
            for (int x = 0; x < width; ++x)
                out[x] = uchar(sum[x] / quint32(window));
        }
    }
}

} // namespace

class ShadowPainter::Impl {
public:
    void rebuild();

    int blurRadius = 3;
    QColor color = QColor(0, 0, 0, 20);
    double cornerRadius = 0.0;
    // Starts true so that the first paint builds the patch.
    bool dirty = true;
    std::unique_ptr<BorderedPixmap> patch = std::make_unique<BorderedPixmap>(QPixmap());
};

void ShadowPainter::Impl::rebuild()
{
    // Tested before blurExtent, because a huge radius would give box widths that do not fit in
    // int.
    if (blurRadius > maxPatchSide) {
        patch = std::make_unique<BorderedPixmap>(QPixmap());
        return;
    }
    const int extent = blurExtent(blurRadius);
    const double corner = std::ceil(cornerRadius);
    // The border spans the outer margin of extent / 2, the corner, and another extent / 2 that the
    // blur reaches inwards. Past it the edges are uniform and can stretch. Blur radius 3 with
    // square corners gives extent 16, border 16, side 36 and a patch 52 pixels wide.
    const double border = corner + (extent / 2) * 2;
    const double side = 2 * border + 4;
    // Compared as double, since a large corner radius could exceed int; the conversions below rely
    // on this limit.
    if (side > maxPatchSide) {
        patch = std::make_unique<BorderedPixmap>(QPixmap());
        return;
    }

    const int h = int(border);
    const int s = int(side);
    QImage mask(s, s, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the mask is read.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
        painter.drawRoundedRect(QRectF(0, 0, s, s), cornerRadius, cornerRadius);
    }

    patch = std::make_unique<BorderedPixmap>(QPixmap::fromImage(makeShadowImage(mask, blurRadius, color)));
    patch->setBorders(h, h, h, h);
}

ShadowPainter::ShadowPainter()
    : d(std::make_unique<Impl>())
{ }

ShadowPainter::~ShadowPainter() = default;

ShadowPainter::ShadowPainter(const ShadowPainter& other)
    : d(std::make_unique<Impl>())
{
    *this = other;
}

ShadowPainter& ShadowPainter::operator=(const ShadowPainter& other)
{
    if (this != &other) {
        d->blurRadius = other.d->blurRadius;
        d->color = other.d->color;
        d->cornerRadius = other.d->cornerRadius;
        // The flag travels with the patch, so a copy of an outdated patch is still rebuilt before
        // it is drawn.
        d->dirty = other.d->dirty;
        // The pixmap is shared implicitly; copying the patch costs no blur.
        d->patch = std::make_unique<BorderedPixmap>(*other.d->patch);
    }
    return *this;
}

int ShadowPainter::blurRadius() const
{
    return d->blurRadius;
}

void ShadowPainter::setBlurRadius(int radius)
{
    radius = std::max(radius, 0);
    if (radius == d->blurRadius)
        return;
    d->blurRadius = radius;
    d->dirty = true;
}

QColor ShadowPainter::color() const
{
    return d->color;
}

void ShadowPainter::setColor(const QColor& color)
{
    if (color == d->color)
        return;
    d->color = color;
    d->dirty = true;
}

double ShadowPainter::cornerRadius() const
{
    return d->cornerRadius;
}

void ShadowPainter::setCornerRadius(double radius)
{
    // NaN differs even from itself, so without this it would mark the patch dirty on each call.
    if (!std::isfinite(radius) || radius < 0)
        radius = 0;
    if (radius == d->cornerRadius)
        return;
    d->cornerRadius = radius;
    d->dirty = true;
}

void ShadowPainter::paint(QPainter* painter, const QRect& target)
{
    if (!painter)
        return;
    // Rebuilding here lets several setter calls share a single blur.
    if (d->dirty) {
        d->rebuild();
        d->dirty = false;
    }
    d->patch->draw(painter, target);
}

// Returns the patch as last built: null before the first paint, and unaffected by setters until
// the next one.
QPixmap ShadowPainter::pixmap() const
{
    return d->patch->pixmap();
}

std::array<int, 2> ShadowPainter::boxesForGauss(int sigma)
{
    // A box of width w has variance (w * w - 1) / 12, and variances add up over the passes;
    // solving for sigma squared gives this width.
    const double ideal = std::sqrt(12.0 * double(sigma) * double(sigma) / passes + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const qint64 wl = lower;
    // The first m passes use the lower width, the others the upper. For sigma 3 the ideal is about
    // 7.4, so the widths are 7 and 9; m is -52 / -32, truncated to 1, and the radii are 3 and 4.
    const qint64 m = (3 * (4 * qint64(sigma) * sigma - passes) - passes * wl * (wl + 4)) / (-4 * wl - 4);

    std::array<int, 2> radii {};
    for (int i = 0; i < passes; ++i)
        radii[std::size_t(i)] = ((i < m ? lower : upper) - 1) / 2;
    return radii;
}

// Adds up the box widths, 7 + 9 = 16 for sigma 3. Both are odd, so the sum is even and halves
// exactly into the margin on each side.
int ShadowPainter::blurExtent(int sigma)
{
    int extent = 0;
    for (const int radius : boxesForGauss(sigma))
        extent += 2 * radius + 1;
    return extent;
}

// Blurs in place `count` values that lie `step` bytes apart, so a column works as well as a row.
// Invalid arguments leave the line unchanged.
void ShadowPainter::boxBlurLine(uchar* line, int count, int step, int radius)
{
    if (!line || count <= 0 || step <= 0 || radius <= 0)
        return;
    radius = clampedRadius(radius, count);
    if (radius == 0)
        return;
    std::vector<uchar> in(static_cast<std::size_t>(count));
    std::vector<uchar> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        in[std::size_t(i)] = line[std::size_t(i) * std::size_t(step)];
    boxPass(in.data(), out.data(), count, radius, reciprocals(2 * radius + 1));
    for (int i = 0; i < count; ++i)
        line[std::size_t(i) * std::size_t(step)] = out[std::size_t(i)];
}

void ShadowPainter::blurPlane(uchar* data, int stride, int width, int height, int sigma)
{
    if (sigma < 1 || !data || width <= 0 || height <= 0 || stride < width)
        return;

    const std::array<int, 2> radii = boxesForGauss(sigma);
    // Sized for the larger unclamped window; clamping only shortens windows, so lookups stay
    // inside the table.
    const std::vector<quint32> reciprocal = reciprocals(2 * std::max(radii[0], radii[1]) + 1);
    std::vector<uchar> line(static_cast<std::size_t>(width));
    ColumnBuffers buffers;
    for (const int boxRadius : radii) {
        // Each direction is clamped on its own, so a narrow but tall plane still gets its full
        // vertical blur.
        const int rowRadius = clampedRadius(boxRadius, width);
        if (rowRadius > 0) {
            for (int y = 0; y < height; ++y) {
                uchar* row = data + std::size_t(y) * std::size_t(stride);
                std::memcpy(line.data(), row, std::size_t(width));
                boxPass(line.data(), row, width, rowRadius, reciprocal);
            }
        }
        const int columnRadius = clampedRadius(boxRadius, height);
        if (columnRadius > 0)
            boxPassColumns(data, stride, width, height, columnRadius, buffers, reciprocal);
    }
}

QImage ShadowPainter::makeShadowImage(const QImage& mask, int sigma, const QColor& color)
{
    const int extent = blurExtent(std::max(sigma, 0));
    // Not premultiplied, so the colour channels can stay constant while only alpha varies.
    QImage image(mask.width() + extent, mask.height() + extent, QImage::Format_ARGB32);
    if (mask.isNull() || image.isNull())
        return {};
    // Alpha 1, not 0: the band around the shadow stays part of the window for the mouse.
    image.fill(QColor(0, 0, 0, 1));
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // The colour's alpha enters here, before the blur, because the fill afterwards has its
        // alpha replaced.
        if (color.alpha() < 255)
            painter.setOpacity(color.alpha() / 255.0);
        painter.drawImage(extent / 2, extent / 2, mask);
    }

    const int width = image.width();
    const int height = image.height();
    // Rounds the row length up to a multiple of 4: 53 becomes 56.
    const int stride = (width + 3) & ~3;
    std::vector<uchar> plane(std::size_t(stride) * std::size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        const QRgb* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* alpha = plane.data() + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width; ++x)
            alpha[x] = uchar(qAlpha(pixels[x]));
    }

    blurPlane(plane.data(), stride, width, height, sigma);

    // Only red, green and blue survive from this fill; the loop below puts the blurred alpha in
    // place of the colour's own.
    image.fill(color);
    for (int y = 0; y < height; ++y) {
        QRgb* pixels = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uchar* alpha = plane.data() + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width; ++x)
            pixels[x] = (pixels[x] & 0x00ffffffu) | (QRgb(alpha[x]) << 24);
    }
    return image;
}

} // namespace qtctrl::base
