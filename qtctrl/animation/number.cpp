#include "qtctrl/animation/number.h"

#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/animation/baseanimated.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace qtctrl::animation {

class Number::Impl : public BaseAnimated {
public:
    Impl(Number* owner, double initial)
        : value(initial)
        , target(initial)
        , owner(owner)
    { }

    ~Impl() override
    {
        if (running)
            unregisterAnimated(this);
    }

    void step() override
    {
        const double length = static_cast<double>(clock.restart()) * speed / 1000.0;
        const double distance = std::abs(target - value);
        if (length < distance) {
            value += target > value ? length : -length;
            Q_EMIT owner->valueChanged();
        } else if (running) {
            finish();
        }
    }

    // Snaps to the target; the signals go last, as a handler may delete the Number.
    void finish()
    {
        unregisterAnimated(this);
        value = target;
        running = false;
        Number* const number = owner;
        Q_EMIT number->valueChanged();
        Q_EMIT number->finished();
    }

    bool running = false;
    double value;
    double target;
    double speed = 1.0;
    Number* owner;
    QElapsedTimer clock;
};

Number::Number(double initial)
    : d(std::make_unique<Impl>(this, initial))
{ }

Number::~Number() = default;

double Number::value() const
{
    return d->value;
}

bool Number::isRunning() const
{
    return d->running;
}

void Number::setValue(double value)
{
    // The target follows even when the value does not move, so a running animation ends here.
    d->target = value;
    if (value == d->value)
        return;
    d->value = value;
    Q_EMIT valueChanged();
}

void Number::animateTo(double target, int durationMs)
{
    if (target == d->target)
        return;
    d->target = target;
    // The speed is fixed here, so a new target's duration counts from this moment.
    d->speed = std::abs((target - d->value) * 1000.0 / std::max(durationMs, 1));
    if (d->running)
        return;
    d->running = true;
    d->clock.start();
    if (registerAnimated(d.get())) {
        Q_EMIT started();
        return;
    }
    // Without a driver nothing would ever step it: report a complete, instant animation.
    d->running = false;
    d->value = d->target;
    Q_EMIT started();
    Q_EMIT valueChanged();
    Q_EMIT finished();
}

void Number::stop()
{
    if (d->running)
        d->finish();
}

} // namespace qtctrl::animation
