#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>

#include <array>
#include <memory>

class QPainter;

namespace qtctrl::base {

// The soft shadow of a (rounded) rectangle. The blur runs once into a small nine-patch; painting
// it over a rectangle of any size afterwards costs nine blits, so resizing a window is cheap.
class ShadowPainter {
public:
    ShadowPainter();
    ~ShadowPainter();
    ShadowPainter(const ShadowPainter& other);
    ShadowPainter& operator=(const ShadowPainter& other);

    int blurRadius() const;
    void setBlurRadius(int radius); // the Gaussian's sigma in pixels; negative values become 0
    QColor color() const;
    void setColor(const QColor& color);
    double cornerRadius() const;
    void setCornerRadius(double radius); // negative and non-finite values become 0

    // Rebuilds the nine-patch first if a setter changed anything since the last paint.
    void paint(QPainter* painter, const QRect& target);

    // The nine-patch image of the last rebuild; null before the first paint.
    QPixmap pixmap() const;

    // The building blocks, public for the tests and the benchmarks.
    static std::array<int, 2> boxesForGauss(int sigma);
    static int blurExtent(int sigma);
    // One averaging pass of box radius `radius` over `count` values `step` bytes apart.
    static void boxBlurLine(uchar* line, int count, int step, int radius);
    // Two box passes approximating a Gaussian of `sigma` over an 8-bit plane.
    static void blurPlane(uchar* data, int stride, int width, int height, int sigma);
    // `mask` blurred by `sigma` and tinted with `color`, grown by the blur extent.
    static QImage makeShadowImage(const QImage& mask, int sigma, const QColor& color);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qtctrl::base
