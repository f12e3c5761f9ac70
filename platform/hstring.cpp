/*
 * Turns a header supplied by the caller into a string handle: creating one writes a tag address,
 * the text pointer and the length into the header, and the handle is the header's own address.
 * Reading compares the tag before using the other slots.
 */
#include "platform/hstring.h"

namespace platform {

namespace {

// Tells a header made by WindowsCreateStringReference from stray memory.
const char referenceTag = 0;

} // namespace

HRESULT WindowsCreateStringReference(LPCWSTR source, UINT length, HSTRING_HEADER* header, HSTRING* string)
{
    if (!header || !string)
        return E_INVALIDARG;
    *string = nullptr;
    if (length == 0)
        return S_OK;
    // Reads one unit past the text, so source must hold length + 1 units: for "Run" with length 3,
    // source[3] must be 0.
    if (!source || source[length] != 0)
        return E_INVALIDARG;
    header->reserved[0] = &referenceTag;
    header->reserved[1] = source;
    header->reserved[2] = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(length));
    header->reserved[3] = nullptr;
    *string = reinterpret_cast<HSTRING>(header);
    return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string)
{
    Q_UNUSED(string)
    return S_OK;
}

LPCWSTR WindowsGetStringRawBuffer(HSTRING string, UINT* length)
{
    const auto* header = reinterpret_cast<const HSTRING_HEADER*>(string);
    // The null handle of an empty text ends here too, and reads as "" with length 0.
    if (!header || header->reserved[0] != &referenceTag) {
        if (length)
            *length = 0;
        return u"";
    }
    if (length)
        *length = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(header->reserved[2]));
    return static_cast<LPCWSTR>(header->reserved[1]);
}

QString toQString(HSTRING string)
{
    UINT length = 0;
    const LPCWSTR data = WindowsGetStringRawBuffer(string, &length);
    return QString::fromUtf16(data, static_cast<int>(length));
}

} // namespace platform
