/*
 * Produces pixmaps at device resolution, one from an SVG file and one by cutting a pixmap to an
 * ellipse. Both set the pixel ratio on the result before a painter opens on it, so drawing
 * coordinates are logical units.
 */
#include "qtctrl/image.h"

#include "qtctrl/dpi.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace qtctrl::image {

QPixmap svgToPixmap(const QString& fileName, const QSize& size, const QColor& fill)
{
    const double ratio = dpi::devicePixelRatio();
    QPixmap pixmap(dpi::toDevicePixels(size));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(fill);

    QPainter painter(&pixmap);
    QSvgRenderer renderer(fileName);
    renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
    return pixmap;
}

QPixmap roundPixmap(const QPixmap& source)
{
    if (source.isNull())
        return {};

    // The application's ratio, not the source's own: callers hand in pixmaps made at that ratio.
    const double ratio = dpi::devicePixelRatio();
    // At ratio 2 a source of 200 by 100 pixels gives an ellipse of 100 by 50 units.
    const int width = static_cast<int>(source.width() / ratio);
    const int height = static_cast<int>(source.height() / ratio);

    QPainterPath circle;
    circle.addEllipse(0, 0, width, height);

    QPixmap result(source.size());
    result.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and the clip leaves the corners unpainted.
    result.fill(QColor(0, 0, 0, 0));

    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(circle, Qt::ReplaceClip);
    painter.drawPixmap(QRect(0, 0, width, height), source);
    return result;
}

} // namespace qtctrl::image
