#pragma once

#include <QMetaType>
#include <QtGlobal>

class QDebug;

namespace qtctrl::base {

// What a control shows: which group of four pictures (variant) and which picture of it (visual).
struct WidgetState {
    enum Visual : qint32 { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

    qint32 variant = 0;
    qint32 visual = Normal;
};

inline bool operator==(const WidgetState& a, const WidgetState& b)
{
    return a.variant == b.variant && a.visual == b.visual;
}

inline bool operator!=(const WidgetState& a, const WidgetState& b)
{
    return !(a == b);
}

// "State(" variant ", " visual-name ")", each a separate item in the stream's spacing mode.
QDebug operator<<(QDebug debug, const WidgetState& state);

} // namespace qtctrl::base

Q_DECLARE_METATYPE(qtctrl::base::WidgetState)
