/*
 * A small in-process COM runtime: a per-thread initialisation count gates CoCreateInstance, which
 * finds the class in a fixed table, creates the object and asks it for the wanted interface.
 */
#include "platform/com.h"

#include "platform/shelllink.h"

#include <cstdlib>

namespace platform {

// Implemented beside the interfaces it serves.
IUnknown* createShellLinkObject();

const IID IID_IUnknown = { 0x00000000, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };

namespace {

thread_local int initialisations = 0;

struct ClassEntry {
    const CLSID& clsid;
    // Returns a new object whose one reference belongs to the caller, or null when none could be
    // made.
    IUnknown* (*create)();
};

// Only the classes the system creates.
const ClassEntry classTable[] = {
    { CLSID_ShellLink, &createShellLinkObject },
};

} // namespace

HRESULT CoInitialize(void*)
{
    return ++initialisations == 1 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // A surplus call is ignored; a negative count would make the next CoInitialize answer S_FALSE
    // and upset the check in CoCreateInstance.
    if (initialisations > 0)
        --initialisations;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (initialisations == 0)
        return CO_E_NOTINITIALIZED;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    for (const ClassEntry& entry : classTable) {
        if (entry.clsid != clsid)
            continue;
        IUnknown* instance = entry.create();
        if (!instance)
            return E_OUTOFMEMORY;
        // Success adds a reference for the caller; on failure the Release below gives up the last
        // one.
        const HRESULT hr = instance->QueryInterface(riid, object);
        instance->Release(); // the interface asked for holds the only reference now
        return hr;
    }
    return REGDB_E_CLASSNOTREG;
}

void* CoTaskMemAlloc(std::size_t size)
{
    // malloc(0) may return null, so one byte is requested instead and null only means failure.
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* memory)
{
    std::free(memory);
}

} // namespace platform
