#include "qtctrl/tooltip.h"

#include "qtctrl/customtooltippainter.h"

namespace qtctrl {

// The bubble itself is not built yet: installing is harmless and Qt's own tooltip still shows.
CustomToolTipPainter* installCustomToolTipPainter(QWidget*)
{
    return nullptr;
}

} // namespace qtctrl
