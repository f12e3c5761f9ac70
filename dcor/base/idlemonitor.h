#pragma once

#include <QObject>

#include <memory>

namespace dcor::base {
class IdleMonitorPrivate;

// Tells whether the user has left keyboard and mouse alone for longer than a threshold,
// polling the time of the last input once a second.
class IdleMonitor : public QObject {
    Q_OBJECT
public:
    // A threshold of 0 switches monitoring off.
    explicit IdleMonitor(unsigned int threshold, QObject* parent = nullptr);
    ~IdleMonitor() override;

    bool isIdle() const;
    unsigned int threshold() const;
    // Restarts monitoring and reports "not idle" at once, whatever the state was.
    void setThreshold(unsigned int threshold);

Q_SIGNALS:
    void idleStateChanged(bool isIdle, QPrivateSignal);

private:
    Q_DISABLE_COPY(IdleMonitor)
    std::unique_ptr<IdleMonitorPrivate> d;
    friend class IdleMonitorPrivate;
};

// Whole seconds since the user's last keyboard or mouse input.
unsigned int idleSeconds();

} // namespace dcor::base
