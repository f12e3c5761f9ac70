/*
 * Joins a shared, decoded icon to a state animation of its own. Progress changes ask for a
 * repaint, and paint then reads the animation to choose between one picture and a blend of two.
 */
#include "qtctrl/base/multistateimage.h"

#include "qtctrl/animation/state.h"
#include "qtctrl/base/multistateicon.h"
#include "qtctrl/dpi.h"

namespace qtctrl::base {

class MultiStateImage::Impl {
public:
    Impl(MultiStateImage* owner, const QString& fileName)
        : owner(owner)
        , icon(MultiStateIcon::load(fileName))
    { }

    MultiStateImage* owner;
    // Shared by path, including the cached renderings inside: images that alternate between two
    // sizes of one picture make it render again each time.
    std::shared_ptr<MultiStateIcon> icon;
    animation::State animation;
};

MultiStateImage::MultiStateImage(const QString& fileName)
    : d(std::make_unique<Impl>(this, fileName))
{
    connect(&d->animation, &animation::State::changed, this, &MultiStateImage::repaintNeeded);
}

MultiStateImage::~MultiStateImage() = default;

QSize MultiStateImage::size() const
{
    return dpi::scale(d->icon->designSize());
}

int MultiStateImage::stateCount() const
{
    return d->icon->variantCount();
}

WidgetState MultiStateImage::state() const
{
    return d->animation.state();
}

void MultiStateImage::setState(const WidgetState& state)
{
    d->animation.setState(state);
}

void MultiStateImage::animateToState(const WidgetState& state, int durationMs)
{
    d->animation.animateToState(state, durationMs);
}

void MultiStateImage::paint(QPainter* painter, const QRect& rect)
{
    if (rect.isEmpty())
        return;
    // The Number clears its running flag before its last change signal, so the final repaint takes
    // the plain branch.
    if (d->animation.isRunning()) {
        const animation::State::Transition t = d->animation.transition();
        d->icon->paintTransition(painter, rect, t.from, t.to, t.progress);
    } else {
        d->icon->paint(painter, rect, d->animation.state());
    }
}

} // namespace qtctrl::base
