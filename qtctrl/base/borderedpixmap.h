#pragma once

#include <QMargins>
#include <QPixmap>
#include <QRect>

#include <array>

class QPainter;

namespace qtctrl::base {

// A pixmap drawn as a nine-patch: the corners keep their size, the edges stretch along one
// direction and the centre along both, so one small image covers a rectangle of any size.
class BorderedPixmap {
public:
    // Top-left, top, top-right, left, centre, right, bottom-left, bottom, bottom-right.
    using Pieces = std::array<QRect, 9>;

    explicit BorderedPixmap(const QPixmap& pixmap = QPixmap());

    QPixmap pixmap() const { return m_pixmap; }
    QMargins borders() const { return QMargins(m_left, m_top, m_right, m_bottom); }
    const Pieces& sourceRects() const { return m_sourceRects; }

    // Negative borders become 0. Borders wider or taller than the pixmap are kept (with a
    // warning); only the pieces cut from the pixmap shrink to fit it.
    void setBorders(int left, int top, int right, int bottom);

    void draw(QPainter* painter, const QRect& target) const;

    // The nine pieces of a rectangle; borders that do not fit shrink in proportion to each other.
    static Pieces pieces(const QRect& rect, const QMargins& borders);

private:
    QPixmap m_pixmap;
    int m_left = 0;
    int m_top = 0;
    int m_right = 0;
    int m_bottom = 0;
    Pieces m_sourceRects;
};

} // namespace qtctrl::base
