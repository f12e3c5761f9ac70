/*
 * Drives the registered animations from one coarse timer that runs only while something is
 * registered. The free functions forward to a single instance that the create and destroy calls
 * manage, and each timer event calls step() on the objects in order of registration. Objects may
 * come and go during a step, since the loop index is a member that removal adjusts.
 */
#include "qtctrl/animation/animationmanager.h"

#include "qtctrl/animation/baseanimated.h"

#include <QObject>
#include <QTimerEvent>
#include <QtDebug>

#include <algorithm>
#include <vector>

namespace qtctrl::animation {
namespace {

constexpr int tickIntervalMs = 20;

class AnimationManager : public QObject {
public:
    ~AnimationManager() override
    {
        if (timerId != 0)
            killTimer(timerId);
    }

    void registerAnimated(BaseAnimated* object)
    {
        objects.push_back(object);
        if (timerId == 0)
            timerId = startTimer(tickIntervalMs, Qt::CoarseTimer);
    }

    void unregisterAnimated(BaseAnimated* object)
    {
        const auto it = std::find(objects.begin(), objects.end(), object);
        if (it == objects.end())
            return;
        // Keeps a tick in progress on the object after the removed one: nothing skipped, nothing repeated.
        const int position = static_cast<int>(it - objects.begin());
        // With current at 2, removing position 1 sets current to 1; the loop's increment returns
        // it to 2, where the next object now sits. Outside a tick current is -1, so no position
        // matches.
        if (position <= current)
            --current;
        objects.erase(it);
        if (objects.empty() && timerId != 0) {
            killTimer(timerId);
            timerId = 0;
        }
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() != timerId)
            return;
        // Indexing rather than iterators: a step may unregister itself or register others.
        for (current = 0; current < static_cast<int>(objects.size()); ++current)
            objects[static_cast<size_t>(current)]->step();
        // Objects registered during the tick were stepped in it too, as the loop reads the size
        // anew each time.
        current = -1;
    }

private:
    int timerId = 0;
    int current = -1;
    std::vector<BaseAnimated*> objects;
};

AnimationManager* instance = nullptr;

} // namespace

void createAnimationManager()
{
    if (!instance)
        instance = new AnimationManager;
}

void destroyAnimationManager()
{
    delete instance;
    instance = nullptr;
}

bool registerAnimated(BaseAnimated* object)
{
    if (!instance) {
        qWarning("Animation driver not created; animation finishes at once");
        return false;
    }
    instance->registerAnimated(object);
    return true;
}

void unregisterAnimated(BaseAnimated* object)
{
    if (instance)
        instance->unregisterAnimated(object);
}

} // namespace qtctrl::animation
