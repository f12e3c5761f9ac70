#pragma once

namespace qtctrl::animation {

class BaseAnimated;

// One driver per process ticks every moving animation every 20 ms on the GUI thread.
// Create it before the first widget and destroy it after the last animated object is gone.
void createAnimationManager();
void destroyAnimationManager();

// Used by the animations themselves: only moving objects are registered, so an idle
// process runs no timer. Registering without a driver is refused (returns false).
bool registerAnimated(BaseAnimated* object);
void unregisterAnimated(BaseAnimated* object);

} // namespace qtctrl::animation
