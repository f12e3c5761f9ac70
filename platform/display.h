#pragma once

#include <QByteArray>

namespace platform {

// Whether the X display of this name (empty: the one DISPLAY names) can be opened now.
bool canOpenXDisplay(const QByteArray& name);

} // namespace platform
