#pragma once

#include "platform/activation.h"
#include "platform/loader.h"
#include "platform/shelllink.h"

#include <QString>

namespace dcor::toasts::win {

// The system functions the native toasts need, looked up at run time so that the program starts
// where they are missing. Process-wide, filled by loadShellFunctions, never released; a null entry
// fails whatever step needs it.
struct ShellFunctions {
    platform::BOOL (*setDllDirectoryW)(platform::LPCWSTR) = nullptr;
    platform::HRESULT (*setCurrentProcessExplicitAppUserModelID)(platform::LPCWSTR) = nullptr;
    platform::HRESULT (*propVariantToString)(const platform::PROPVARIANT&, platform::LPWSTR, platform::UINT)
        = nullptr;
    platform::HRESULT (*roGetActivationFactory)(platform::HSTRING, platform::REFIID, void**) = nullptr;
    platform::HRESULT (*windowsCreateStringReference)(
        platform::LPCWSTR, platform::UINT, platform::HSTRING_HEADER*, platform::HSTRING*)
        = nullptr;
    platform::HRESULT (*windowsDeleteString)(platform::HSTRING) = nullptr;

    platform::HMODULE kernel32 = nullptr;
    platform::HMODULE shell32 = nullptr;
    platform::HMODULE propsys = nullptr;
    platform::HMODULE combase = nullptr;
    bool dllDirectoryDone = false;
};

ShellFunctions& shellFunctions();

// Takes the current directory out of the library search path (once per process), then looks up
// what this Windows version offers.
void loadShellFunctions();
// "<APPDATA>/Microsoft/Windows/Start Menu/Programs/", or empty when APPDATA is unset.
QString startMenuProgramsFolder();
// Whether the shortcut exists and carries the identifier; rewrites it only when it differs.
bool ensureShortcutAppUserModelId(const QString& shortcutPath, const QString& appUserModelId);
platform::HRESULT setCurrentProcessAppUserModelId(platform::LPCWSTR appUserModelId);

// A runtime string over characters the caller keeps alive, released when it goes out of scope.
class StringReference {
public:
    StringReference(platform::LPCWSTR text, platform::UINT length);
    explicit StringReference(const QString& text);
    ~StringReference();

    // The loaded function was missing or refused the text.
    bool isValid() const { return platform::SUCCEEDED(result); }
    platform::HSTRING get() const { return string; }

private:
    Q_DISABLE_COPY(StringReference)
    platform::HSTRING_HEADER header {};
    platform::HSTRING string = nullptr;
    platform::HRESULT result = platform::E_FAIL;
};

} // namespace dcor::toasts::win
