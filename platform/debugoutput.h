#pragma once

#include "platform/types.h"

namespace platform {

// The debugger output: the process's standard error, unbuffered, as UTF-8. A null text is ignored.
void OutputDebugStringW(LPCWSTR text);

} // namespace platform
