/*
 * Writes a widget state to a debug stream as text, turning the numeric visual into its name.
 */
#include "qtctrl/base/widgetstate.h"

#include <QDebug>

namespace qtctrl::base {

QDebug operator<<(QDebug debug, const WidgetState& state)
{
    debug << "State(" << state.variant << ", ";
    switch (state.visual) {
    case WidgetState::Normal:
        debug << "normal";
        break;
    case WidgetState::Hover:
        debug << "hover";
        break;
    case WidgetState::Pressed:
        debug << "pressed";
        break;
    case WidgetState::Disabled:
        debug << "disabled";
        break;
    // Any other number prints no name, so the closing bracket follows the comma item directly.
    default:
        break;
    }
    debug << ")";
    return debug;
}

} // namespace qtctrl::base
