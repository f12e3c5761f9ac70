#pragma once

#include "qtctrl/base/widgetstate.h"

#include <QByteArray>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QSvgRenderer>

#include <memory>

class QPainter;

namespace qtctrl::base {

// A decoded icon file: its design size and four SVG pictures per variant (normal, hover,
// pressed, disabled). Icons are cached per path for the life of the process.
class MultiStateIcon {
public:
    struct StateImage {
        QPixmap cache; // last rendering, at some size
        QPointF offset; // in design pixels
        QSvgRenderer renderer;
    };

    ~MultiStateIcon();

    // The icon at the path, read and decoded on first use, then shared. Throws
    // std::runtime_error when the file is malformed; a failed path is not cached.
    static std::shared_ptr<MultiStateIcon> load(const QString& path);

    // Decodes the bytes of an icon file without touching the cache. Throws std::runtime_error.
    static std::shared_ptr<MultiStateIcon> decode(const QByteArray& data, const QString& path = QString());

    QSize designSize() const;
    QString path() const;
    int imageCount() const;
    int variantCount() const;
    const StateImage& image(int index) const;

    // Draws the picture of the state at the painter's opacity; a state without a picture
    // of its own draws picture 0.
    void paint(QPainter* painter, const QRect& rect, const WidgetState& state);
    // The cross-fade at progress p: the old picture at 1 - sqrt(p), the new one at sqrt(p).
    void paintTransition(QPainter* painter, const QRect& rect, const WidgetState& from, const WidgetState& to,
        double progress);

private:
    MultiStateIcon();
    Q_DISABLE_COPY(MultiStateIcon)
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qtctrl::base
