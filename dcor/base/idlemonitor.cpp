/*
 * Polls the time since the last input once a second and turns it into an idle flag; a poll signals
 * only when the flag flips. The private object owns the timer and the flag and emits through its
 * public owner. A new threshold restarts or stops the polling and clears the flag.
 */
#include "dcor/base/idlemonitor.h"

#include "platform/input.h"

#include <QTimer>

#include <cstdint>

namespace dcor::base {

class IdleMonitorPrivate : public QObject {
public:
    IdleMonitorPrivate(IdleMonitor* q, unsigned int threshold)
        : q(q)
        , threshold(threshold)
        , timer(new QTimer(this))
    {
        connect(timer, &QTimer::timeout, this, [this] { poll(); });
        if (threshold != 0)
            timer->start(pollInterval);
    }

    void poll()
    {
        // Whole seconds, compared strictly: with a threshold of 60, 60.9 s still counts as active
        // and 61 s as idle.
        const bool nowIdle = idleSeconds() > threshold;
        if (nowIdle == idle)
            return;
        // Stored before the signal, so a slot calling isIdle() sees the new state.
        idle = nowIdle;
        Q_EMIT q->idleStateChanged(idle, IdleMonitor::QPrivateSignal());
    }

    IdleMonitor* const q;
    std::uint32_t threshold;
    bool idle = false;
    QTimer* const timer;
    int pollInterval = 1000;
};

IdleMonitor::IdleMonitor(unsigned int threshold, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<IdleMonitorPrivate>(this, threshold))
{ }

// Defaulted here because unique_ptr needs the complete IdleMonitorPrivate to delete it.
IdleMonitor::~IdleMonitor() = default;

bool IdleMonitor::isIdle() const
{
    return d->idle;
}

unsigned int IdleMonitor::threshold() const
{
    return d->threshold;
}

void IdleMonitor::setThreshold(unsigned int threshold)
{
    d->threshold = threshold;
    if (threshold != 0)
        d->timer->start(d->pollInterval);
    else
        d->timer->stop();
    // With the flag cleared, the next poll reports idle again if the user is still away.
    d->idle = false;
    Q_EMIT idleStateChanged(false, QPrivateSignal());
}

unsigned int idleSeconds()
{
    platform::LASTINPUTINFO info { sizeof(platform::LASTINPUTINFO), 0 };
    // A failed call leaves dwTime at the current tick: 0 idle seconds.
    info.dwTime = platform::GetTickCount();
    platform::GetLastInputInfo(&info);
    // Unsigned 32-bit difference: right across the tick counter's wrap-around.
    const platform::DWORD elapsed = platform::GetTickCount() - info.dwTime;
    return elapsed / 1000u;
}

} // namespace dcor::base
