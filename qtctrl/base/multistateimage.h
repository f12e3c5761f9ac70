#pragma once

#include "qtctrl/base/widgetstate.h"

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

class QPainter;

namespace qtctrl::base {

// An icon with one picture per visual state that cross-fades to each new state.
// The icon file is decoded once per path and shared by every image made from it.
class MultiStateImage : public QObject {
    Q_OBJECT
public:
    // Throws std::runtime_error when the icon file is malformed.
    explicit MultiStateImage(const QString& fileName);
    ~MultiStateImage() override;

    QSize size() const; // design size, DPI-scaled
    int stateCount() const; // number of variants
    WidgetState state() const; // the state shown, or being faded in

    void setState(const WidgetState& state);
    void animateToState(const WidgetState& state, int durationMs);

    void paint(QPainter* painter, const QRect& rect);

Q_SIGNALS:
    void repaintNeeded();

private:
    Q_DISABLE_COPY(MultiStateImage)
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qtctrl::base
