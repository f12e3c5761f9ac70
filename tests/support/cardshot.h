#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

namespace testsupport {

// The colour of the stripe down a reminder card's left edge, which nothing else on a test's screen has.
constexpr QRgb cardStripe = 0xff5ebaf9;

// Where the n-th card of the stack (from 0, the lowest) paints itself, in logical pixels: its
// window 7 px from the right of the available area and 10 above its bottom, the windows 10 px
// apart, each a 6 px shadow band around a 382 x 90 card.
QRect cardSlot(const QRect& area, int n);

// How much of a card has the stripe's colour: all of it (the test cards of a probe), or its left
// edge (the launcher's reminders, white beside it).
enum class CardPaint { Filled, Striped };

// What a screenshot shows wrong: each place must hold a card's pixels exactly up to its edges
// (places in logical pixels, the shot scaled by the output's scale), and the visible part of each
// empty place no card. Empty when all is as it should be.
QString cardProblems(const QImage& shot, const QVector<QRect>& places, qreal scale,
    const QVector<QRect>& empty = {}, CardPaint paint = CardPaint::Filled);

} // namespace testsupport
