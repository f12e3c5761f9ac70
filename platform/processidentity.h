#pragma once

// The process's explicit application identity and its environment.

#include "platform/types.h"

#include <QString>

namespace platform {

// E_INVALIDARG for a null or empty identifier, or one longer than 128 characters.
HRESULT SetCurrentProcessExplicitAppUserModelID(LPCWSTR appId);
// What the notifier names as the notification's desktop entry; empty until set.
QString currentProcessExplicitAppUserModelId();

// The variable's length without the terminator when it fits the buffer of `size` characters, the
// size needed (terminator included) when it does not, and 0 when it is unset or empty.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

} // namespace platform
