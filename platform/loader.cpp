/*
 * Answers run-time library lookups from a constant table: LoadLibraryW returns a pointer to the
 * matching table entry as the handle, and GetProcAddress searches that entry's exports. One record
 * under a mutex counts the calls and holds the modules marked missing. The mark is checked only at
 * load, so a handle obtained earlier keeps working.
 */
#include "platform/loader.h"

#include "platform/activation.h"
#include "platform/hstring.h"
#include "platform/processidentity.h"
#include "platform/shelllink.h"

#include <QSet>
#include <QString>

#include <mutex>

namespace platform {

struct ModuleHandle {
    const char16_t* name;
    struct Export {
        const char* name;
        FARPROC address;
    };
    // Refers to an array it does not own. That array lives as long as the table because the
    // entries are brace-initialized in place; a list assigned later would dangle.
    std::initializer_list<Export> exports;
};

namespace {

// Drops the signature so that different functions fit one table; a caller must cast the address
// back to the function's exact type before calling it.
template<typename F> FARPROC address(F* function)
{
    return reinterpret_cast<FARPROC>(function);
}

// Only the functions the system looks up at run time.
const ModuleHandle modules[] = {
    { u"KERNEL32.DLL", { { "SetDllDirectoryW", address(&SetDllDirectoryW) } } },
    { u"SHELL32.DLL",
        { { "SetCurrentProcessExplicitAppUserModelID",
            address(&SetCurrentProcessExplicitAppUserModelID) } } },
    { u"PROPSYS.DLL", { { "PropVariantToString", address(&PropVariantToString) } } },
    { u"COMBASE.DLL",
        {
            { "RoGetActivationFactory", address(&RoGetActivationFactory) },
            { "WindowsCreateStringReference", address(&WindowsCreateStringReference) },
            { "WindowsDeleteString", address(&WindowsDeleteString) },
        } },
};

struct Seams {
    std::mutex mutex;
    QSet<QString> missing;
    QHash<QString, int> loads;
    int setDllDirectoryCalls = 0;
};

Seams& seams()
{
    static Seams instance;
    return instance;
}

QString key(LPCWSTR name)
{
    // Table names, load counts and missing marks all meet on this upper-case form. No extension is
    // added, so "kernel32.dll" matches but "kernel32" does not.
    return name ? QString::fromUtf16(name).toUpper() : QString();
}

} // namespace

HMODULE LoadLibraryW(LPCWSTR fileName)
{
    const QString wanted = key(fileName);
    {
        Seams& s = seams();
        const std::lock_guard<std::mutex> lock(s.mutex);
        // Counted before any lookup, so failed loads count as well.
        ++s.loads[wanted];
        if (s.missing.contains(wanted))
            return nullptr;
    }
    for (const ModuleHandle& module : modules) {
        if (key(module.name) == wanted)
            return &module;
    }
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* procName)
{
    if (!module || !procName)
        return nullptr;
    for (const ModuleHandle::Export& entry : module->exports) {
        // Unlike module names, export names must match in case.
        if (std::strcmp(entry.name, procName) == 0)
            return entry.address;
    }
    return nullptr;
}

BOOL SetDllDirectoryW(LPCWSTR)
{
    Seams& s = seams();
    const std::lock_guard<std::mutex> lock(s.mutex);
    ++s.setDllDirectoryCalls;
    return TRUE;
}

void setModuleMissingForTesting(LPCWSTR fileName, bool missing)
{
    Seams& s = seams();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (missing)
        s.missing.insert(key(fileName));
    else
        s.missing.remove(key(fileName));
}

int setDllDirectoryCallCountForTesting()
{
    Seams& s = seams();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return s.setDllDirectoryCalls;
}

int loadLibraryCallCountForTesting(LPCWSTR fileName)
{
    Seams& s = seams();
    const std::lock_guard<std::mutex> lock(s.mutex);
    // A name never loaded gives 0.
    return s.loads.value(key(fileName));
}

} // namespace platform
