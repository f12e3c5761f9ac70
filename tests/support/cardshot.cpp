/*
 * Judges a screenshot by a few pixels per card instead of comparing whole images. cardSlot() works
 * out where a card belongs; cardProblems() scales such places to the shot and adds a phrase for
 * each mismatch. It goes on after a mismatch, so a failing test shows the whole list at once.
 */
#include "tests/support/cardshot.h"

#include <QColor>

namespace testsupport {

QRect cardSlot(const QRect& area, int n)
{
    // right() and bottom() are the last column and row, so 1 is added to reach the edge. In a 1920
    // x 1080 area at the origin, card 0 is at (1525,974) and card 1 is 112 higher, at (1525,862).
    const int windowBottom = area.bottom() + 1 - 10 - n * (102 + 10);
    const int windowRight = area.right() + 1 - 7;
    return QRect(windowRight - 394 + 6, windowBottom - 102 + 6, 382, 90);
}

QString cardProblems(const QImage& shot, const QVector<QRect>& places, qreal scale,
    const QVector<QRect>& empty, CardPaint paint)
{
    if (shot.isNull())
        return QStringLiteral("no screenshot; ");
    QString seen;
    for (const QRect& slot : places) {
        // The edges are rounded, not the size, so places that touch still touch at a fractional
        // scale: at 1.25 columns 1525 to 1906 become 1906 to 2383.
        const QRect r(QPoint(qRound(slot.left() * scale), qRound(slot.top() * scale)),
            QPoint(qRound((slot.right() + 1) * scale) - 1, qRound((slot.bottom() + 1) * scale) - 1));
        // The card's own pixels reach its edges, and stop there.
        QVector<QPoint> inside { r.topLeft(), r.bottomLeft() };
        QVector<QPoint> outside { r.topLeft() - QPoint(1, 0), r.topLeft() - QPoint(0, 1),
            r.bottomLeft() + QPoint(0, 1) };
        if (paint == CardPaint::Filled) {
            inside << r.topRight() << r.bottomRight();
            outside << r.bottomRight() + QPoint(1, 0) << r.bottomRight() + QPoint(0, 1);
        }
        for (const QPoint& point : inside) {
            if (shot.pixel(point) != cardStripe)
                seen += QStringLiteral("(%1,%2) is %3, not the card; ")
                            .arg(point.x())
                            .arg(point.y())
                            .arg(QColor(shot.pixel(point)).name());
        }
        for (const QPoint& point : outside) {
            if (shot.pixel(point) == cardStripe)
                seen += QStringLiteral("(%1,%2) is the card's colour; ").arg(point.x()).arg(point.y());
        }
    }
    // No card where none belongs; a place that reaches past the output counts with what is left.
    for (const QRect& slot : empty) {
        const QRect scaled(QPoint(qRound(slot.left() * scale), qRound(slot.top() * scale)),
            QPoint(qRound((slot.right() + 1) * scale) - 1, qRound((slot.bottom() + 1) * scale) - 1));
        const QRect visible = scaled.intersected(shot.rect());
        if (visible.isEmpty())
            continue;
        const QPoint centre = visible.center();
        // The middle for a card painted all over, the left edge for a striped one.
        if (shot.pixel(centre) == cardStripe || shot.pixel(visible.topLeft()) == cardStripe
            || shot.pixel(visible.left(), centre.y()) == cardStripe
            || shot.pixel(visible.bottomLeft()) == cardStripe)
            seen += QStringLiteral("a card is at (%1,%2); ").arg(centre.x()).arg(centre.y());
    }
    return seen;
}

} // namespace testsupport
