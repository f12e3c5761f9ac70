// Costs of the drop shadow, printed as medians of the CPU time of many runs with their ratios:
//  1. the blur of a 1024 x 1024 alpha plane at sigma 3 and sigma 20 (the box passes do not grow
//     with the radius);
//  2. the same plane through Qt's own blur, directly and as QGraphicsBlurEffect rendered by a
//     QGraphicsScene, at a Qt radius of sigma and of 3 sigma (where Qt's exponential falls to
//     about the same level a Gaussian of sigma reaches at 3 sigma);
//  3. painting a shadow again at the same size, at a new size, and after a setter change.
// Run on a desktop (scripts/bench-kit.sh).
#include "qtctrl/base/shadowpainter.h"

#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

// Qt's own blur, exported by QtWidgets for its effects; the same code QGraphicsBlurEffect runs.
void qt_blurImage(QImage& blurImage, qreal radius, bool quality, int transposed = 0);

using qtctrl::base::ShadowPainter;

namespace {

// CPU time of this thread: other processes on a shared machine do not count against a step.
qint64 threadNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Medians of steps sampled in turn, so that the load of a shared machine weighs on all alike.
std::vector<double> mediansNs(int iterations, const std::vector<std::function<void()>>& steps)
{
    for (int i = 0; i < std::max(3, iterations / 10); ++i) {
        for (const auto& step : steps)
            step();
    }
    std::vector<std::vector<qint64>> samples(steps.size());
    for (int i = 0; i < iterations; ++i) {
        // Each step takes its turn at going first: whatever the first of a round pays (a cold
        // cache, a fresh allocation) is shared out evenly.
        for (std::size_t turn = 0; turn < steps.size(); ++turn) {
            const std::size_t s = (turn + std::size_t(i)) % steps.size();
            const qint64 start = threadNs();
            steps[s]();
            samples[s].push_back(threadNs() - start);
        }
    }
    std::vector<double> result;
    for (auto& list : samples) {
        std::nth_element(list.begin(), list.begin() + iterations / 2, list.end());
        result.push_back(double(list[std::size_t(iterations / 2)]));
    }
    return result;
}

constexpr int side = 1024;

// A shadow-like mask: an opaque rectangle with a margin of transparency, as a Grayscale8 image
// whose bytes are the alpha plane, so both blurs work on exactly the same 8-bit data.
QImage plane()
{
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(0);
    for (int y = 100; y < side - 100; ++y)
        std::fill_n(image.scanLine(y) + 100, side - 200, uchar(255));
    return image;
}

void line(const char* what, double ns, const char* ratioName = nullptr, double ratio = 0)
{
    if (ratioName)
        std::printf("  %-52s %10.3f ms   %s %.2f\n", what, ns / 1e6, ratioName, ratio);
    else
        std::printf("  %-52s %10.3f ms\n", what, ns / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QImage source = plane();

    std::printf("Blur of a %d x %d alpha plane\n", side, side);
    const int sigmas[2] = { 3, 20 };
    const int stride = int(source.bytesPerLine());
    const std::size_t bytes = std::size_t(source.sizeInBytes());
    std::vector<uchar> planes[2] = { std::vector<uchar>(bytes), std::vector<uchar>(bytes) };
    auto ourBlur = [&](int i) {
        return [&, i] {
            std::memcpy(planes[i].data(), source.constBits(), bytes);
            ShadowPainter::blurPlane(planes[i].data(), stride, side, side, sigmas[i]);
        };
    };
    const std::vector<double> ours = mediansNs(60, { ourBlur(0), ourBlur(1) });
    line("box passes, sigma 3", ours[0]);
    line("box passes, sigma 20", ours[1], "sigma 20 / sigma 3", ours[1] / ours[0]);

    // Qt's blur, each beside ours at the same sigma; both include a copy of the plane.
    for (int i = 0; i < 2; ++i) {
        const int sigma = sigmas[i];
        for (const int factor : { 1, 3 }) {
            const double radius = sigma * factor;
            QImage image = source.copy();
            // Fast mode is what QGraphicsBlurEffect uses by default; it halves the image first
            // from a radius of 4 on.
            const std::vector<double> pair
                = mediansNs(40, { ourBlur(i), [&] {
                                     std::memcpy(image.bits(), source.constBits(), bytes);
                                     qt_blurImage(image, radius, false);
                                 } });
            char what[96];
            std::snprintf(what, sizeof what, "qt_blurImage, sigma %d, Qt radius %g", sigma, radius);
            line(what, pair[1], "ours / Qt", pair[0] / pair[1]);
        }
    }

    // The public road: a blur effect on a pixmap item, the scene rendered into an image.
    const QPixmap pixmap = QPixmap::fromImage(source.convertToFormat(QImage::Format_Alpha8));
    for (int i = 0; i < 2; ++i) {
        const int sigma = sigmas[i];
        for (const int factor : { 1, 3 }) {
            QGraphicsScene scene;
            auto* item = scene.addPixmap(pixmap);
            auto* effect = new QGraphicsBlurEffect;
            effect->setBlurRadius(sigma * factor);
            item->setGraphicsEffect(effect);
            QImage target(side, side, QImage::Format_ARGB32_Premultiplied);
            const std::vector<double> pair = mediansNs(20,
                { ourBlur(i), [&] {
                     target.fill(Qt::transparent);
                     QPainter painter(&target);
                     scene.render(&painter, QRectF(target.rect()), QRectF(0, 0, side, side));
                     // The effect keeps its result while nothing
                     // changes; a new radius forces a new blur.
                     effect->setBlurRadius(
                         effect->blurRadius() == sigma * factor ? sigma * factor + 0.001 : sigma * factor);
                 } });
            char what[96];
            std::snprintf(
                what, sizeof what, "QGraphicsBlurEffect, sigma %d, Qt radius %d", sigma, sigma * factor);
            line(what, pair[1], "ours / Qt", pair[0] / pair[1]);
        }
    }

    std::printf("Painting a shadow around a 382 x 90 card into a 1024 x 768 image\n");
    QImage canvas(1024, 768, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    ShadowPainter shadow;
    shadow.setColor(QColor(0, 0, 0, 180));
    const QRect card(100, 100, 394, 102);
    int grow = 0;
    int alpha = 0;
    const std::vector<double> costs = mediansNs(5000,
        { [&] { shadow.paint(&painter, card); },
            [&] {
                grow = 1 - grow;
                shadow.paint(&painter, card.adjusted(0, 0, grow, grow));
            },
            [&] {
                alpha = alpha == 180 ? 181 : 180;
                shadow.setColor(QColor(0, 0, 0, alpha));
                shadow.paint(&painter, card);
            } });
    line("again at the same size", costs[0]);
    line("at a new size", costs[1], "new size / same size", costs[1] / costs[0]);
    line("after a setter change (rebuild)", costs[2], "rebuild / same size", costs[2] / costs[0]);
    return 0;
}
