/*
 * Fades between two widget states by driving one Number from 0 to 1 and relaying its signals.
 * setState makes both ends equal and jumps to 1. animateToState picks the picture to fade from,
 * rewinds to 0 and lets the Number run.
 */
#include "qtctrl/animation/state.h"

#include "qtctrl/animation/number.h"

namespace qtctrl::animation {

class State::Impl {
public:
    Impl(State* owner, const base::WidgetState& initial)
        : owner(owner)
        , progress(1.0)
        , from(initial)
        , to(initial)
    { }

    State* owner;
    Number progress;
    base::WidgetState from;
    base::WidgetState to;
};

State::State(const base::WidgetState& initial)
    : d(std::make_unique<Impl>(this, initial))
{
    connect(&d->progress, &Number::valueChanged, this, &State::changed);
    connect(&d->progress, &Number::started, this, &State::started);
    connect(&d->progress, &Number::finished, this, &State::finished);
}

State::~State() = default;

base::WidgetState State::state() const
{
    return d->to;
}

State::Transition State::transition() const
{
    return { d->from, d->to, d->progress.value() };
}

bool State::isRunning() const
{
    return d->progress.isRunning();
}

void State::setState(const base::WidgetState& state)
{
    if (state == d->from && state == d->to)
        return;
    // Both ends change before setValue, whose signal reaches the changed handlers at once; they
    // must already see the new state.
    d->from = state;
    d->to = state;
    d->progress.setValue(1.0);
    Q_EMIT changed();
}

void State::animateToState(const base::WidgetState& state, int durationMs)
{
    if (state == d->to)
        return;
    // Before the first step (progress still 0) the old picture has not appeared yet: keep fading from the one
    // shown.
    if (d->progress.value() > 0.0)
        d->from = d->to;
    d->to = state;
    // The rewind also moves the Number's target to 0. At rest the target is 1, and animateTo(1.0)
    // would return early without starting.
    d->progress.setValue(0.0);
    d->progress.animateTo(1.0, durationMs);
}

} // namespace qtctrl::animation
