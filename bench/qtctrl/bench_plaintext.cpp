// Repainting a text widget whose text did not change: PlainText against QLabel with the same text,
// font and size. Prints the median cost of one repaint() of a shown widget, of its paintEvent alone
// inside that repaint, and of one render() into a pixmap, and their ratios; an empty widget's
// repaint shows what every repaint pays besides the widget (the backing store and the flush to the
// X server). The limit (PlainText at most half of QLabel) holds for the widget's own share: its
// paintEvent and its render. The whole repaint is printed for reference only: there the flush that
// both pay dominates. Run on a desktop (scripts/bench-kit.sh).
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

// Median of a measurement that returns nanoseconds.
double median(const std::function<qint64()>& measure)
{
    for (int i = 0; i < 200; ++i) // warm caches: glyphs, the widget's pixmap, the backing store
        measure();
    std::vector<qint64> samples;
    samples.reserve(iterations);
    for (int i = 0; i < iterations; ++i)
        samples.push_back(measure());
    std::nth_element(samples.begin(), samples.begin() + iterations / 2, samples.end());
    return double(samples[iterations / 2]);
}

double medianNs(const std::function<void()>& step)
{
    return median([&] {
        QElapsedTimer timer;
        timer.start();
        step();
        return timer.nsecsElapsed();
    });
}

// The widget with its paintEvent timed: the widget's own share of a repaint.
template<class Widget> class Timed : public Widget {
public:
    qint64 lastPaintNs = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QElapsedTimer timer;
        timer.start();
        Widget::paintEvent(event);
        lastPaintNs = timer.nsecsElapsed();
    }
};

template<class Widget> double paintEventNs(Timed<Widget>& widget)
{
    return median([&] {
        widget.lastPaintNs = -1;
        widget.repaint();
        return widget.lastPaintNs;
    });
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
    std::printf("%-20s %-11s %12s %12s %7s\n", "case", "how", "QLabel ns", "PlainText ns", "ratio");
    for (const Pair& c : cases) {
        Timed<QLabel> label;
        label.setFont(font);
        label.setWordWrap(c.wrap);
        label.setText(c.text);
        label.setGeometry(QRect(QPoint(50, 50), c.size));
        Timed<qtctrl::PlainText> text;
        text.setFont(font);
        text.setWordWrap(c.wrap);
        text.setText(c.text);
        text.setGeometry(QRect(QPoint(50, 150), c.size));
        QWidget empty;
        empty.setGeometry(QRect(QPoint(50, 250), c.size));
        label.show();
        text.show();
        empty.show();
        if (!QTest::qWaitForWindowExposed(&label) || !QTest::qWaitForWindowExposed(&text)
            || !QTest::qWaitForWindowExposed(&empty))
            return 2;

        const double emptyRepaint = medianNs([&] { empty.repaint(); });
        const double labelRepaint = medianNs([&] { label.repaint(); });
        const double textRepaint = medianNs([&] { text.repaint(); });
        const double labelPaint = paintEventNs(label);
        const double textPaint = paintEventNs(text);
        QPixmap target(c.size);
        const double labelRender = medianNs([&] { label.render(&target); });
        const double textRender = medianNs([&] { text.render(&target); });

        const double paintRatio = textPaint / labelPaint;
        const double renderRatio = textRender / labelRender;
        std::printf("%-20s %-11s %12.0f %12.0f %7.2f   (an empty widget: %.0f)\n", c.name, "repaint",
            labelRepaint, textRepaint, textRepaint / labelRepaint, emptyRepaint);
        std::printf(
            "%-20s %-11s %12.0f %12.0f %7.2f\n", c.name, "paintEvent", labelPaint, textPaint, paintRatio);
        std::printf(
            "%-20s %-11s %12.0f %12.0f %7.2f\n", c.name, "render", labelRender, textRender, renderRatio);
        ok = ok && paintRatio <= 0.5 && renderRatio <= 0.5;
    }
    std::printf("%s\n",
        ok ? "PlainText paints in at most half of QLabel's time in every case" : "PlainText TOO SLOW");
    return ok ? 0 : 1;
}
