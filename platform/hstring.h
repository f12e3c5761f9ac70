#pragma once

// Runtime strings: references over the caller's own characters, valid while the caller keeps them.

#include "platform/types.h"

#include <QString>

namespace platform {

struct HSTRING__;
using HSTRING = HSTRING__*;

// The storage a reference lives in; the caller keeps it for as long as it uses the string.
struct HSTRING_HEADER {
    const void* reserved[4];
};

// E_INVALIDARG unless source[length] is the terminator; an empty text gives a null string.
HRESULT WindowsCreateStringReference(LPCWSTR source, UINT length, HSTRING_HEADER* header, HSTRING* string);
// A reference owns nothing: deleting it only ends its use.
HRESULT WindowsDeleteString(HSTRING string);
LPCWSTR WindowsGetStringRawBuffer(HSTRING string, UINT* length);

// For the layer's own objects.
QString toQString(HSTRING string);

} // namespace platform
