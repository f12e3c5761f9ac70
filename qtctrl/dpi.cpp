#include "qtctrl/dpi.h"

#include <QGuiApplication>
#include <QScreen>

#include <limits>

namespace qtctrl::dpi {
namespace {

constexpr int referenceDpi = 96;

// The product is taken in 64 bits: the "no maximum" widget size times a DPI above 128 does not fit in
// an int, while the scaled result does. Results beyond the int range saturate.
int scaled(int value, int dpi)
{
    const qint64 result = qint64(value) * dpi / referenceDpi;
    return int(qBound<qint64>(std::numeric_limits<int>::min(), result, std::numeric_limits<int>::max()));
}

} // namespace

// Function-local statics: computed once, thread-safely, on first use.
int logicalDpiX()
{
    static const int dpi = static_cast<int>(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
    return dpi;
}

int logicalDpiY()
{
    static const int dpi = static_cast<int>(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    return dpi;
}

double devicePixelRatio()
{
    static const double ratio = qApp->devicePixelRatio();
    return ratio;
}

int scaleX(int value)
{
    return scaled(value, logicalDpiX());
}

int scaleY(int value)
{
    return scaled(value, logicalDpiY());
}

QPoint scale(const QPoint& point)
{
    return { scaleX(point.x()), scaleY(point.y()) };
}

QSize scale(const QSize& size)
{
    const int width = scaleX(size.width());
    const int height = scaleY(size.height());
    return { width < 0 ? size.width() : width, height < 0 ? size.height() : height };
}

QMargins scale(const QMargins& margins)
{
    return { scaleX(margins.left()), scaleY(margins.top()), scaleX(margins.right()),
        scaleY(margins.bottom()) };
}

QRect scale(const QRect& rect)
{
    return { scaleX(rect.left()), scaleY(rect.top()), scaleX(rect.width()), scaleY(rect.height()) };
}

QSize toDevicePixels(const QSize& size)
{
    const double ratio = devicePixelRatio();
    return { qRound(size.width() * ratio), qRound(size.height() * ratio) };
}

} // namespace qtctrl::dpi
