#pragma once

// The shell link object, backed by a Desktop Entry file at exactly the path the caller saves to.

#include "platform/com.h"

namespace platform {

extern const CLSID CLSID_ShellLink;
extern const IID IID_IShellLinkW;
extern const IID IID_IPersistFile;
extern const IID IID_IPropertyStore;

struct IShellLinkW : IUnknown {
    virtual HRESULT SetPath(LPCWSTR path) = 0;
    virtual HRESULT SetDescription(LPCWSTR description) = 0;
    virtual HRESULT SetWorkingDirectory(LPCWSTR directory) = 0;
};

struct IPersistFile : IUnknown {
    // S_OK when changed since the last Load or Save, S_FALSE otherwise.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCWSTR fileName, DWORD mode) = 0;
    virtual HRESULT Save(LPCWSTR fileName, BOOL remember) = 0;
};

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
extern const PROPERTYKEY PKEY_AppUserModel_ID;

constexpr WORD VT_EMPTY = 0;
constexpr WORD VT_LPWSTR = 31;

struct PROPVARIANT {
    WORD vt = VT_EMPTY;
    LPWSTR pwszVal = nullptr; // allocated with CoTaskMemAlloc when vt is VT_LPWSTR
};

HRESULT InitPropVariantFromString(LPCWSTR text, PROPVARIANT* value);
HRESULT PropVariantClear(PROPVARIANT* value);
// Copies a string value into buffer (of size characters, terminated); E_INVALIDARG when empty.
HRESULT PropVariantToString(const PROPVARIANT& value, LPWSTR buffer, UINT size);

struct IPropertyStore : IUnknown {
    virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;
    virtual HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT& value) = 0;
    virtual HRESULT Commit() = 0;
};

constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_READWRITE = 0x2;

// Whether a file or folder exists at the path.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
DWORD GetFileAttributesW(LPCWSTR path);

} // namespace platform
