// Processor time the animation driver costs per 20 ms tick while N numbers move at once.
// Plain timing: each run lasts a fixed half second of wall time, so only the processor time says anything.
#include "qtctrl/animation/animationmanager.h"
#include "qtctrl/animation/baseanimated.h"
#include "qtctrl/animation/number.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>

#include <ctime>
#include <memory>
#include <vector>

namespace {

// Registered with the same driver as the numbers, so its step count gives the number of ticks in a
// run.
class TickCounter : public qtctrl::animation::BaseAnimated {
public:
    void step() override { ++ticks; }
    int ticks = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qtctrl::animation::createAnimationManager();
    QTextStream out(stdout);
    out << "numbers  ticks  cpu-us/tick  cpu-ns/step\n";

    for (const int count : { 1, 10, 100, 1000, 10000 }) {
        std::vector<std::unique_ptr<qtctrl::animation::Number>> numbers;
        // Counts down as numbers finish; the last one quits the loop, which ends the run.
        int running = count;
        QEventLoop loop;
        TickCounter counter;
        qtctrl::animation::registerAnimated(&counter);
        for (int i = 0; i < count; ++i) {
            numbers.push_back(std::make_unique<qtctrl::animation::Number>(0.0));
            QObject::connect(numbers.back().get(), &qtctrl::animation::Number::finished, &loop, [&] {
                if (--running == 0)
                    loop.quit();
            });
        }
        // std::clock() measures processor time of the whole process, so idle waits between ticks
        // add nothing. It starts after the numbers are built, leaving their construction out.
        const std::clock_t cpuStart = std::clock();
        for (auto& number : numbers)
            number->animateTo(1.0, 500);
        loop.exec();
        const double cpuUs = double(std::clock() - cpuStart) * 1e6 / CLOCKS_PER_SEC;
        // The counter is local to this pass, so it must leave the driver before it is destroyed.
        qtctrl::animation::unregisterAnimated(&counter);

        // At least 1, to keep the divisions below defined.
        const int ticks = qMax(1, counter.ticks);
        // With 5000 us over 25 ticks and 100 numbers, the row shows 200.0 us per tick and 2000.0
        // ns per step. The width returns to 0 before the newline, which would otherwise be padded
        // too.
        out << qSetFieldWidth(7) << count << qSetFieldWidth(7) << ticks << qSetFieldWidth(13)
            << QString::number(cpuUs / ticks, 'f', 1) << qSetFieldWidth(13)
            << QString::number(cpuUs * 1000.0 / ticks / count, 'f', 1) << qSetFieldWidth(0) << '\n';
        out.flush();
    }
    qtctrl::animation::destroyAnimationManager();
    return 0;
}
