// Repainting a text widget whose text did not change: PlainText against QLabel with the same text,
// font and size. Prints the median cost of one repaint() of a shown widget and of one render()
// into a pixmap, and their ratio. Run on a desktop (scripts/bench-kit.sh).
#include "qtctrl/font.h"
#include "qtctrl/plaintext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int iterations = 3000;

double medianNs(const std::function<void()>& step)
{
    for (int i = 0; i < 200; ++i) // warm caches: glyphs, the widget's pixmap, the backing store
        step();
    std::vector<qint64> samples;
    samples.reserve(iterations);
    QElapsedTimer timer;
    for (int i = 0; i < iterations; ++i) {
        timer.start();
        step();
        samples.push_back(timer.nsecsElapsed());
    }
    std::nth_element(samples.begin(), samples.begin() + iterations / 2, samples.end());
    return double(samples[iterations / 2]);
}

struct Pair {
    const char* name;
    QString text;
    bool wrap;
    QSize size;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QFont font = qtctrl::font::normal(10);
    const QString sentence
        = QStringLiteral("Don't forget to register! You're seconds away from meeting new friends!");
    const Pair cases[] = {
        { "one line", sentence, false, QSize(480, 24) },
        { "wrapped, 3 lines", sentence + QLatin1Char(' ') + sentence, true, QSize(240, 72) },
        { "rich, with a link",
            QStringLiteral(
                "Don't forget to <a href=\"vorneth://register\">register</a>! You're seconds away."),
            false, QSize(480, 24) },
    };

    bool ok = true;
    std::printf("%-20s %-9s %12s %12s %7s\n", "case", "how", "QLabel ns", "PlainText ns", "ratio");
    for (const Pair& c : cases) {
        QLabel label;
        label.setFont(font);
        label.setWordWrap(c.wrap);
        label.setText(c.text);
        label.setGeometry(QRect(QPoint(50, 50), c.size));
        qtctrl::PlainText text;
        text.setFont(font);
        text.setWordWrap(c.wrap);
        text.setText(c.text);
        text.setGeometry(QRect(QPoint(50, 150), c.size));
        label.show();
        text.show();
        if (!QTest::qWaitForWindowExposed(&label) || !QTest::qWaitForWindowExposed(&text))
            return 2;

        const double labelRepaint = medianNs([&] { label.repaint(); });
        const double textRepaint = medianNs([&] { text.repaint(); });
        QPixmap target(c.size);
        const double labelRender = medianNs([&] { label.render(&target); });
        const double textRender = medianNs([&] { text.render(&target); });

        const double repaintRatio = textRepaint / labelRepaint;
        const double renderRatio = textRender / labelRender;
        std::printf(
            "%-20s %-9s %12.0f %12.0f %7.2f\n", c.name, "repaint", labelRepaint, textRepaint, repaintRatio);
        std::printf(
            "%-20s %-9s %12.0f %12.0f %7.2f\n", c.name, "render", labelRender, textRender, renderRatio);
        ok = ok && repaintRatio <= 0.5 && renderRatio <= 0.5;
    }
    std::printf("%s\n", ok ? "PlainText at most half of QLabel in every case" : "PlainText TOO SLOW");
    return ok ? 0 : 1;
}
