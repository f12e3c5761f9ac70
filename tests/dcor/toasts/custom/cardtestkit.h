#pragma once

// Shared by the container and centre tests: a plain card of the launcher's size, a clock, and the
// virtual desktop's work area.

#include "dcor/toasts/basecustomnotificationwidget.h"

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace cardtest {

// One clock for every timestamp a test compares, in milliseconds with a fraction.
inline double now()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(clock.nsecsElapsed()) / 1e6;
}

template<typename T> struct Sample {
    double time;
    T value;
};

// A card of the launcher's size that paints itself in one colour and logs where it went.
class Card : public dcor::toasts::BaseCustomNotificationWidget {
public:
    explicit Card(QColor colour = QColor(0x2b, 0x6c, 0xb0), std::function<void()> onShow = {})
        : colour(colour)
        , onShow(std::move(onShow))
    {
        setFixedSize(382, 90);
    }

    void updateText(const QString& value) override
    {
        text = value;
        update();
    }

    std::vector<Sample<QPoint>> moves;
    double hiddenAt = -1;
    QString text = QStringLiteral("Card");

protected:
    void moveEvent(QMoveEvent* event) override
    {
        moves.push_back({ now(), event->pos() });
        BaseCustomNotificationWidget::moveEvent(event);
    }

    void showEvent(QShowEvent* event) override
    {
        if (onShow)
            onShow();
        BaseCustomNotificationWidget::showEvent(event);
    }

    void hideEvent(QHideEvent* event) override
    {
        if (hiddenAt < 0)
            hiddenAt = now();
        BaseCustomNotificationWidget::hideEvent(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colour);
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(16, 0, 0, 0), Qt::AlignVCenter, text);
    }

private:
    const QColor colour;
    const std::function<void()> onShow;
};

// The opacity effect through which the card's window fades.
inline QGraphicsOpacityEffect* fadeOf(QWidget* card)
{
    return qobject_cast<QGraphicsOpacityEffect*>(card->window()->graphicsEffect());
}

// Every opacity the card's window passes through, with its time.
struct OpacityLog {
    explicit OpacityLog(QWidget* card)
    {
        QObject::connect(
            fadeOf(card), &QGraphicsOpacityEffect::opacityChanged, fadeOf(card), [this](qreal value) {
                samples.push_back({ now(), value });
            });
    }

    // The first fade below full opacity after `since`; -1 while there is none.
    double fadeStartAfter(double since) const
    {
        for (const auto& sample : samples) {
            if (sample.time > since && sample.value < 1.0)
                return sample.time;
        }
        return -1;
    }

    std::vector<Sample<qreal>> samples;
};

// A precise timer of the test's own that beats every few milliseconds. A timer of the code under
// test can fire late by no more than the longest gap between two beats around its due time, which
// is how long the event loop (or the whole process) was held up there.
class Heartbeat {
public:
    Heartbeat()
    {
        beats.push_back(now());
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { beats.push_back(now()); });
        timer.start(5);
    }

    // The longest gap between two beats that overlaps [from, to].
    double longestGap(double from, double to) const
    {
        double longest = 0;
        for (size_t i = 1; i < beats.size(); ++i) {
            if (beats[i] >= from && beats[i - 1] <= to)
                longest = std::max(longest, beats[i] - beats[i - 1]);
        }
        // Still waiting for the next beat.
        if (!beats.empty() && beats.back() <= to)
            longest = std::max(longest, now() - beats.back());
        return longest;
    }

private:
    QTimer timer;
    std::vector<double> beats;
};

// Sets the root window's _NET_WORKAREA, as a panel's window manager would, and waits for Qt to
// follow it. A null rectangle removes the property.
inline bool setWorkArea(const QRect& area)
{
    QStringList arguments { QStringLiteral("-root") };
    if (area.isNull()) {
        arguments << QStringLiteral("-remove") << QStringLiteral("_NET_WORKAREA");
    } else {
        arguments << QStringLiteral("-f") << QStringLiteral("_NET_WORKAREA") << QStringLiteral("32c")
                  << QStringLiteral("-set") << QStringLiteral("_NET_WORKAREA")
                  << QStringLiteral("%1, %2, %3, %4")
                         .arg(area.x())
                         .arg(area.y())
                         .arg(area.width())
                         .arg(area.height());
    }
    if (QProcess::execute(QStringLiteral("xprop"), arguments) != 0)
        return false;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect expected = area.isNull() ? screen->geometry() : area;
    return QTest::qWaitFor([&] { return screen->availableGeometry() == expected; }, 5000);
}

// Gives the X server's only output a mode of this size through RandR, as a change of resolution
// does, and waits for Qt to follow it. The virtual server knows only its first size; others are
// added as modes first (their timings mean nothing to it).
inline bool setScreenSize(const QSize& size)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen->geometry().size() == size)
        return true;
    const auto xrandr = [](const QStringList& arguments) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("xrandr"), arguments);
        return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    };
    const QString mode = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    const auto timings = [](int length) {
        return QStringList { QString::number(length), QString::number(length + 1),
            QString::number(length + 2), QString::number(length + 3) };
    };
    // Fails harmlessly when the mode exists already.
    xrandr(QStringList { QStringLiteral("--newmode"), mode, QStringLiteral("60") } + timings(size.width())
        + timings(size.height()));
    if (!xrandr({ QStringLiteral("--addmode"), QStringLiteral("screen"), mode })
        || !xrandr({ QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--mode"), mode }))
        return false;
    return QTest::qWaitFor([&] { return screen->availableGeometry() == QRect(QPoint(), size); }, 5000);
}

// Moves the real pointer through the X server's test extension, as a mouse would; Qt then sees
// the crossing and the motion.
inline bool movePointer(const QPoint& to)
{
    return QProcess::execute(QStringLiteral("xdotool"),
               { QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()) })
        == 0;
}

// What the X server says has the keyboard focus.
inline WId xFocus()
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), { QStringLiteral("getwindowfocus") });
    if (!xdotool.waitForFinished(5000))
        return 0;
    return WId(xdotool.readAllStandardOutput().trimmed().toULongLong());
}

} // namespace cardtest
