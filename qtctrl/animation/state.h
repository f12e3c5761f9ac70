#pragma once

#include "qtctrl/base/widgetstate.h"

#include <QObject>

#include <memory>

namespace qtctrl::animation {

// A cross-fade between two widget states; progress runs from 0 (all "from") to 1 (all "to").
class State : public QObject {
    Q_OBJECT
public:
    struct Transition {
        base::WidgetState from;
        base::WidgetState to;
        double progress = 1.0;
    };

    explicit State(const base::WidgetState& initial = base::WidgetState());
    ~State() override;

    base::WidgetState state() const; // the state faded in, or already shown
    Transition transition() const;
    bool isRunning() const;

    void setState(const base::WidgetState& state);
    void animateToState(const base::WidgetState& state, int durationMs);

Q_SIGNALS:
    void changed();
    void started();
    void finished();

private:
    Q_DISABLE_COPY(State)
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qtctrl::animation
