#pragma once

namespace qtctrl {

// What installCustomToolTipPainter() attaches to a widget; owned by that widget.
class CustomToolTipPainter {
public:
    virtual ~CustomToolTipPainter() = default;
};

} // namespace qtctrl
