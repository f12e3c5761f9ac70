/*
 * Gives a button its look by drawing a multi-state image. A state change arrives in
 * stateChanged(), which starts an animation on the image; the image's repaint signal schedules an
 * update, and paintEvent() draws into a stored rectangle. Setters and resizing recompute that
 * rectangle, so painting itself does no geometry.
 */
#include "qtctrl/iconedbutton.h"

#include "qtctrl/base/multistateimage.h"

#include <QPainter>
#include <QRect>

namespace qtctrl {
namespace {

constexpr int defaultAnimationDurationMs = 200;

} // namespace

class IconedButton::Impl {
public:
    Impl(IconedButton* owner, const QString& iconPath)
        : owner(owner)
        , image(iconPath)
        , iconRect(owner->rect())
    { }

    void updateIconRect()
    {
        const QRect widgetRect = owner->rect();
        // One side of zero or less is enough to count as empty; the offsets then have no effect.
        if (iconSize.isEmpty()) {
            iconRect = widgetRect;
            return;
        }
        // A 24-pixel icon in a 40-pixel button with offset 3 starts at 3 + 16 / 2 = 11. An icon
        // wider than the button gets a negative start and hangs over both sides.
        const int x = offsetX + (widgetRect.width() - iconSize.width()) / 2;
        const int y = offsetY + (widgetRect.height() - iconSize.height()) / 2;
        iconRect = QRect(QPoint(x, y), iconSize);
    }

    IconedButton* owner;
    base::MultiStateImage image;
    QSize iconSize { 0, 0 };
    QRect iconRect;
    int offsetX = 0;
    int offsetY = 0;
    int animationDuration = defaultAnimationDurationMs;
};

IconedButton::IconedButton(const QString& iconPath, QWidget* parent)
    : BaseButton(parent)
    , d(std::make_unique<Impl>(this, iconPath))
{
    setFixedSize(d->image.size());
    // A hidden widget gets its resize event only when shown; the rectangle must be right before that.
    d->updateIconRect();
    setFocusPolicy(Qt::NoFocus);
    connect(&d->image, &base::MultiStateImage::repaintNeeded, this, qOverload<>(&QWidget::update));
}

IconedButton::~IconedButton() = default;

QSize IconedButton::imageSize() const
{
    return d->image.size();
}

int IconedButton::stateCount() const
{
    return d->image.stateCount();
}

void IconedButton::setIconSize(const QSize& size)
{
    d->iconSize = size;
    d->updateIconRect();
    update();
}

void IconedButton::setIconOffsetX(int offset)
{
    d->offsetX = offset;
    d->updateIconRect();
    update();
}

void IconedButton::setIconOffsetY(int offset)
{
    d->offsetY = offset;
    d->updateIconRect();
    update();
}

void IconedButton::setAnimationDuration(int durationMs)
{
    // Zero is kept as a duration of its own; just negative values select the default.
    d->animationDuration = durationMs < 0 ? defaultAnimationDurationMs : durationMs;
}

int IconedButton::animationDuration() const
{
    return d->animationDuration;
}

void IconedButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    d->image.paint(&painter, d->iconRect);
}

void IconedButton::resizeEvent(QResizeEvent* event)
{
    d->updateIconRect();
    BaseButton::resizeEvent(event);
}

void IconedButton::stateChanged(const base::WidgetState& state)
{
    d->image.animateToState(state, d->animationDuration);
}

} // namespace qtctrl
