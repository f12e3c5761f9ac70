#include "qtctrl/tooltip.h"

#include "qtctrl/customtooltippainter.h"

#include <QWidget>

namespace qtctrl {

// The bubble itself is not built yet: installing is harmless and Qt's own tooltip still shows.
CustomToolTipPainter* installCustomToolTipPainter(QWidget*)
{
    return nullptr;
}

class ToolTip::Impl { };

ToolTip::ToolTip(QWidget* parent)
    : QObject(parent)
{ }

ToolTip::~ToolTip() = default;

void ToolTip::setText(const QString&) { }

void ToolTip::showAt(const QPoint&) { }

void ToolTip::hide() { }

} // namespace qtctrl
