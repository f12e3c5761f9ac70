#pragma once

#include <QFont>

namespace qtctrl::font {

QFont normal(int pointSize); // "Roboto", style "Normal"
QFont light(int pointSize);  // "Roboto Light", style "Light"

} // namespace qtctrl::font
