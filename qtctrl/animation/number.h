#pragma once

#include <QObject>

#include <memory>

namespace qtctrl::animation {

// A double moving linearly towards a target, stepped by the animation driver.
class Number : public QObject {
    Q_OBJECT
public:
    explicit Number(double initial = 0.0);
    ~Number() override;

    double value() const;
    bool isRunning() const;

    // Jumps to v; a running animation is not stopped, its next step finishes it.
    void setValue(double value);
    // Moves to target over durationMs (0 or less: finish on the next tick), counted from now.
    void animateTo(double target, int durationMs);
    void stop();

Q_SIGNALS:
    void valueChanged();
    void started();
    void finished();

private:
    Q_DISABLE_COPY(Number)
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qtctrl::animation
