#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace bench {

// Measures how long the event loop of the thread it lives in stops: a precise timer that notes its
// own lateness. The longest lateness seen is the longest stall, to within the timer's period.
class StallMeter : public QObject {
public:
    explicit StallMeter(int periodMilliseconds = 2, QObject* parent = nullptr)
        : QObject(parent)
        , period(periodMilliseconds)
    {
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 gap = clock.nsecsElapsed() - last;
            last += gap;
            longest = std::max(longest, gap - qint64(period) * 1000000);
        });
    }

    void start()
    {
        longest = 0;
        clock.start();
        last = 0;
        timer.start(period);
    }
    void stop() { timer.stop(); }

    // The longest stall seen since start(), in milliseconds.
    double longestMilliseconds() const { return double(longest) / 1e6; }

private:
    const int period;
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

} // namespace bench
