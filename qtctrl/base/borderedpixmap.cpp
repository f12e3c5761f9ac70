#include "qtctrl/base/borderedpixmap.h"

#include <QPainter>
#include <QtGlobal>

#include <algorithm>

namespace qtctrl::base {

BorderedPixmap::BorderedPixmap(const QPixmap& pixmap)
    : m_pixmap(pixmap)
    , m_sourceRects(pieces(pixmap.rect(), QMargins()))
{ }

void BorderedPixmap::setBorders(int left, int top, int right, int bottom)
{
    m_left = std::max(left, 0);
    m_top = std::max(top, 0);
    m_right = std::max(right, 0);
    m_bottom = std::max(bottom, 0);
    // 64-bit sums: borders near INT_MAX must not wrap around and pass the check.
    if (qint64(m_left) + m_right > m_pixmap.width() || qint64(m_top) + m_bottom > m_pixmap.height())
        qWarning("qtctrl::base::BorderedPixmap::setBorders - border size is bigger then size of pixmap.");
    m_sourceRects = pieces(m_pixmap.rect(), borders());
}

void BorderedPixmap::draw(QPainter* painter, const QRect& target) const
{
    if (!painter || m_pixmap.isNull())
        return;
    const Pieces targets = pieces(target, borders());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // QPainter reads an empty source rectangle as "up to the pixmap's edge" and would smear
        // the rest of the image over the piece; an empty piece has nothing to show.
        if (targets[i].isEmpty() || m_sourceRects[i].isEmpty())
            continue;
        painter->drawPixmap(targets[i], m_pixmap, m_sourceRects[i]);
    }
}

BorderedPixmap::Pieces BorderedPixmap::pieces(const QRect& rect, const QMargins& borders)
{
    const qint64 width = std::max(rect.width(), 0);
    const qint64 height = std::max(rect.height(), 0);
    qint64 l = std::max(borders.left(), 0);
    qint64 t = std::max(borders.top(), 0);
    qint64 r = std::max(borders.right(), 0);
    qint64 b = std::max(borders.bottom(), 0);
    if (l + r > width) {
        l = static_cast<qint64>(double(width) * double(l) / double(l + r));
        r = width - l;
    }
    if (t + b > height) {
        t = static_cast<qint64>(double(height) * double(t) / double(t + b));
        b = height - t;
    }

    // Everything now fits inside the rectangle, so it fits in int again.
    const int x[3] = { rect.x(), rect.x() + int(l), rect.x() + int(width - r) };
    const int w[3] = { int(l), int(width - l - r), int(r) };
    const int y[3] = { rect.y(), rect.y() + int(t), rect.y() + int(height - b) };
    const int h[3] = { int(t), int(height - t - b), int(b) };

    Pieces result;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            result[std::size_t(row * 3 + column)] = QRect(x[column], y[row], w[column], h[row]);
    }
    return result;
}

} // namespace qtctrl::base
