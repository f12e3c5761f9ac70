#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace qtctrl::image {

// The SVG stretched over the logical size (already DPI-scaled), drawn at the device pixel ratio
// over the fill colour. An unreadable file gives the fill alone.
QPixmap svgToPixmap(const QString& fileName, const QSize& size, const QColor& fill);

// The source clipped to its inscribed ellipse; outside it everything is transparent.
QPixmap roundPixmap(const QPixmap& source);

} // namespace qtctrl::image
