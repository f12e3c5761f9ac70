#pragma once

namespace qtctrl::animation {

// Anything the animation driver ticks. The driver does not own it.
class BaseAnimated {
public:
    virtual ~BaseAnimated() = default;
    virtual void step() = 0;
};

} // namespace qtctrl::animation
