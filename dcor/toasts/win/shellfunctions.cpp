/*
 * Looks up system functions at run time and wraps the shell and string calls that native toasts
 * need. loadShellFunctions fills one process-wide table, and the other functions read it, so it
 * has to run before them. The shortcut and the process are given the same application identifier
 * here. A missing function surfaces as a failed result or an invalid string instead of a call
 * through null.
 */
#include "dcor/toasts/win/shellfunctions.h"

#include "platform/processidentity.h"
#include "platform/version.h"

#include <QDir>

namespace dcor::toasts::win {

using namespace platform;

namespace {

// A library that did not load and a function it does not export both give null, so users test the
// entry alone. The cast takes its signature from the table's field, which must match the real
// function.
template<typename F> void resolve(HMODULE module, const char* name, F*& entry)
{
    entry = module ? reinterpret_cast<F*>(GetProcAddress(module, name)) : nullptr;
}

} // namespace

ShellFunctions& shellFunctions()
{
    static ShellFunctions functions;
    return functions;
}

void loadShellFunctions()
{
    ShellFunctions& f = shellFunctions();
    // Guards only this step; the lookups below run again on every call and refill their entries.
    if (!f.dllDirectoryDone) {
        f.dllDirectoryDone = true;
        f.kernel32 = LoadLibraryW(u"KERNEL32.DLL");
        resolve(f.kernel32, "SetDllDirectoryW", f.setDllDirectoryW);
        // Libraries loaded from here on never come from the current directory.
        if (f.setDllDirectoryW)
            f.setDllDirectoryW(u"");
    }

    f.shell32 = LoadLibraryW(u"SHELL32.DLL");
    resolve(f.shell32, "SetCurrentProcessExplicitAppUserModelID", f.setCurrentProcessExplicitAppUserModelID);

    // On Windows 7, for example, the property function is looked up but the three runtime ones
    // stay null.
    const WinVersion version = windowsVersion();
    if (version >= WV_WINDOWS7) {
        f.propsys = LoadLibraryW(u"PROPSYS.DLL");
        resolve(f.propsys, "PropVariantToString", f.propVariantToString);
    }
    if (version >= WV_WINDOWS8) {
        f.combase = LoadLibraryW(u"COMBASE.DLL");
        resolve(f.combase, "RoGetActivationFactory", f.roGetActivationFactory);
        resolve(f.combase, "WindowsCreateStringReference", f.windowsCreateStringReference);
        resolve(f.combase, "WindowsDeleteString", f.windowsDeleteString);
    }
}

QString startMenuProgramsFolder()
{
    WCHAR buffer[2600] = {};
    if (GetEnvironmentVariableW(u"APPDATA", buffer, 2600) == 0)
        return QString();
    return QDir(QString::fromUtf16(buffer)).absolutePath()
        + QStringLiteral("/Microsoft/Windows/Start Menu/Programs/");
}

bool ensureShortcutAppUserModelId(const QString& shortcutPath, const QString& appUserModelId)
{
    const QString nativePath = QDir::toNativeSeparators(shortcutPath);
    // Points into nativePath, which must stay alive and unchanged while path is used.
    const auto* path = reinterpret_cast<LPCWSTR>(nativePath.utf16());
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
        return false;

    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(
            CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.putVoid())))
        return false;
    ComPtr<IPersistFile> file;
    // The link is loaded first, then asked for its property store, so the value read below is the
    // one in the file. Write access is requested because the same object may be saved back.
    if (FAILED(link.as(IID_IPersistFile, &file)) || FAILED(file->Load(path, STGM_READWRITE)))
        return false;
    ComPtr<IPropertyStore> store;
    if (FAILED(link.as(IID_IPropertyStore, &store)))
        return false;
    PROPVARIANT value;
    if (FAILED(store->GetValue(PKEY_AppUserModel_ID, &value)))
        return false;

    // Without the conversion function the values count as different, and the identifier is written
    // again.
    const auto toString = shellFunctions().propVariantToString;
    WCHAR current[260] = {};
    const bool same = toString && SUCCEEDED(toString(value, current, 260))
        && QString::fromUtf16(current) == appUserModelId;
    // Frees what GetValue returned before the same variable is reused for the new value.
    PropVariantClear(&value);
    if (same)
        return true;

    value.vt = VT_LPWSTR;
    // The extra character is the terminating null: an identifier of 11 characters takes 12 times
    // the size of WCHAR. The memory comes from CoTaskMemAlloc because PropVariantClear frees it
    // with the matching function.
    const auto size = static_cast<std::size_t>(appUserModelId.size() + 1) * sizeof(WCHAR);
    value.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(size));
    if (!value.pwszVal) {
        value.vt = VT_EMPTY;
        return false;
    }
    std::memcpy(value.pwszVal, appUserModelId.utf16(), size);
    const HRESULT written = store->SetValue(PKEY_AppUserModel_ID, value);
    PropVariantClear(&value);
    // SetValue changes only the store; Commit passes the change to the link object, which has to
    // happen before Save writes the file.
    if (FAILED(written) || FAILED(store->Commit()))
        return false;
    // IsDirty answers S_FALSE for an unchanged link, which is also a success code, hence the exact
    // comparison.
    if (file->IsDirty() == S_OK)
        file->Save(path, TRUE);
    return true;
}

HRESULT setCurrentProcessAppUserModelId(LPCWSTR appUserModelId)
{
    const auto set = shellFunctions().setCurrentProcessExplicitAppUserModelID;
    return set ? set(appUserModelId) : E_FAIL;
}

// Without the loaded function, result keeps its initial E_FAIL and isValid is false. The string
// uses the header stored in this object, which is why the object cannot be copied.
StringReference::StringReference(LPCWSTR text, UINT length)
{
    if (const auto create = shellFunctions().windowsCreateStringReference)
        result = create(text, length, &header, &string);
}

StringReference::StringReference(const QString& text)
    : StringReference(reinterpret_cast<LPCWSTR>(text.utf16()), static_cast<UINT>(text.size()))
{ }

// Deletes only a string that was really created.
StringReference::~StringReference()
{
    if (const auto remove = shellFunctions().windowsDeleteString; remove && isValid())
        remove(string);
}

} // namespace dcor::toasts::win
