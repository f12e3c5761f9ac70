/*
 * Implements shell link objects that live in memory and are read from and written to Desktop Entry
 * files, along with the PROPVARIANT helpers and the file attribute query. A caller gets an object
 * from createShellLinkObject() and moves between its interfaces with QueryInterface; they all work
 * on the same fields and one dirty flag. Load fills the fields, the setters change them, and Save
 * merges them into the entry last loaded or saved. The application identity takes one step more:
 * SetValue holds it back until Commit, so a Save before Commit still writes the earlier identity.
 */
#include "platform/shelllink.h"

#include "platform/desktopentry.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <atomic>
#include <new>
#include <optional>

namespace platform {

const CLSID CLSID_ShellLink
    = { 0x00021401, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
const IID IID_IShellLinkW
    = { 0x000214F9, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
const IID IID_IPersistFile
    = { 0x0000010B, 0x0000, 0x0000, { 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46 } };
const IID IID_IPropertyStore
    = { 0x886D8EEB, 0x8CF2, 0x4446, { 0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99 } };
const PROPERTYKEY PKEY_AppUserModel_ID
    = { { 0x9F4C2855, 0x9F79, 0x4B39, { 0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3 } }, 5 };

IUnknown* createShellLinkObject();

namespace {

// The text must end in a zero unit, since no length is passed; the result is a copy.
QString fromWide(LPCWSTR text)
{
    return QString::fromUtf16(text);
}

// Both parts must match: the format id names a family of properties, the pid one member of it.
bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b)
{
    return a.fmtid == b.fmtid && a.pid == b.pid;
}

const QString keyType()
{
    return QStringLiteral("Type");
}
const QString keyName()
{
    return QStringLiteral("Name");
}
const QString keyComment()
{
    return QStringLiteral("Comment");
}
const QString keyExec()
{
    return QStringLiteral("Exec");
}
const QString keyPath()
{
    return QStringLiteral("Path");
}
const QString keyAppId()
{
    return QStringLiteral("X-AppUserModel-ID");
}

// A shell link kept as a Desktop Entry: the target is Exec, the working directory Path, the
// description Name and Comment, the application identity X-AppUserModel-ID.
class ShellLink final : public RefCounted<IShellLinkW, IPersistFile, IPropertyStore> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // IUnknown is answered through IShellLinkW every time, because COM callers compare
        // IUnknown pointers to tell whether two interfaces belong to the same object.
        if (riid == IID_IUnknown || riid == IID_IShellLinkW)
            *object = static_cast<IShellLinkW*>(this);
        else if (riid == IID_IPersistFile)
            *object = static_cast<IPersistFile*>(this);
        else if (riid == IID_IPropertyStore)
            *object = static_cast<IPropertyStore*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // The pointer handed out carries its own reference, which the caller releases.
        AddRef();
        return S_OK;
    }

    HRESULT SetPath(LPCWSTR path) override { return set(target, path); }
    HRESULT SetDescription(LPCWSTR text) override { return set(description, text); }
    HRESULT SetWorkingDirectory(LPCWSTR directory) override { return set(workingDirectory, directory); }

    // S_FALSE is a success code too, so callers must compare with S_OK rather than test for
    // failure.
    HRESULT IsDirty() override { return dirty ? S_OK : S_FALSE; }

    HRESULT Load(LPCWSTR fileName, DWORD) override
    {
        if (!fileName)
            return E_INVALIDARG;
        const QString path = fromWide(fileName);
        // Read only as a regular file: a FIFO at the path would block until someone writes to it.
        const std::optional<QByteArray> contents = readRegularFile(path, true);
        // The folder is checked before the file, so that a missing folder and a missing file give
        // different errors.
        if (!contents) {
            if (!QFileInfo(path).absoluteDir().exists())
                return STG_E_PATHNOTFOUND;
            switch (pathKind(path, true)) {
            case PathKind::Missing:
                return STG_E_FILENOTFOUND;
            case PathKind::Other:
                warnNotRegularFile(path, false);
                return E_ACCESSDENIED;
            case PathKind::RegularFile:
                return E_ACCESSDENIED;
            }
        }
        // Parsed into a local first: a file that cannot be read or parsed leaves the fields, the
        // current file and the dirty flag as they were.
        DesktopEntry parsed;
        if (!parsed.parse(*contents))
            return E_FAIL;
        entry = parsed;
        // Only the first argument of Exec becomes the target; without an Exec line the list is
        // empty and value(0) gives an empty string.
        target = DesktopEntry::argumentsFromExec(entry.value(keyExec())).value(0);
        description = entry.contains(keyComment()) ? entry.value(keyComment()) : entry.value(keyName());
        workingDirectory = entry.value(keyPath());
        appUserModelId = entry.value(keyAppId());
        // An identity set but not committed belonged to the previous content and is dropped.
        pendingAppUserModelId.reset();
        currentFile = path;
        dirty = false;
        return S_OK;
    }

    HRESULT Save(LPCWSTR fileName, BOOL remember) override
    {
        // A null name means the file last loaded or remembered; before there is one, the path is
        // empty and the call is refused.
        const QString path = fileName ? fromWide(fileName) : currentFile;
        if (path.isEmpty())
            return E_INVALIDARG;

        // Works on a copy, so a failed write leaves the entry and the dirty flag untouched.
        DesktopEntry out = entry;
        out.setValue(keyType(), QStringLiteral("Application"));
        if (!description.isEmpty())
            out.setValue(keyName(), description);
        else if (!out.contains(keyName())) // a Desktop Entry needs a name
            out.setValue(keyName(), QFileInfo(path).completeBaseName());
        setOrRemove(out, keyComment(), description);
        setOrRemove(
            out, keyExec(), target.isEmpty() ? QString() : DesktopEntry::execFromArguments({ target }));
        setOrRemove(out, keyPath(), workingDirectory);
        setOrRemove(out, keyAppId(), appUserModelId);

        // The folder is the caller's to make: a missing one fails the save, as it does on the platform.
        // A link or FIFO at the path is left as it is, never written through.
        if (!replaceRegularFile(path, out.toByteArray()))
            return QFileInfo(path).absoluteDir().exists() ? E_ACCESSDENIED : STG_E_PATHNOTFOUND;
        // Saving a copy elsewhere without remember leaves the object tied to its old file and
        // still dirty if it was. A null name always passes this test, as path is then currentFile.
        if (remember || path == currentFile) {
            entry = out;
            currentFile = path;
            dirty = false;
        }
        return S_OK;
    }

    // An unknown key or an absent identity is no error: the call succeeds with an empty variant.
    // An uncommitted identity is already visible here. The old content of the variant is
    // overwritten without being freed, so the caller clears it beforehand and releases the
    // returned string with PropVariantClear.
    HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override
    {
        if (!value)
            return E_POINTER;
        *value = PROPVARIANT();
        if (!(key == PKEY_AppUserModel_ID))
            return S_OK;
        const QString id = pendingAppUserModelId.value_or(appUserModelId);
        if (id.isEmpty())
            return S_OK;
        return InitPropVariantFromString(reinterpret_cast<LPCWSTR>(id.utf16()), value);
    }

    HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT& value) override
    {
        if (!(key == PKEY_AppUserModel_ID))
            return E_INVALIDARG;
        // An empty variant asks for removal: the pending value is then an empty string, distinct
        // from no pending value, and after Commit the next Save drops the key.
        if (value.vt == VT_EMPTY)
            pendingAppUserModelId = QString();
        else if (value.vt == VT_LPWSTR && value.pwszVal)
            pendingAppUserModelId = fromWide(value.pwszVal);
        else
            return E_INVALIDARG;
        return S_OK;
    }

    HRESULT Commit() override
    {
        if (pendingAppUserModelId) {
            // The same identity again leaves the link clean, so its file is not rewritten.
            if (*pendingAppUserModelId != appUserModelId) {
                appUserModelId = *pendingAppUserModelId;
                dirty = true;
            }
            pendingAppUserModelId.reset();
        }
        return S_OK;
    }

private:
    // Private, so that an object ends through its reference count and not by a delete or a scope
    // outside.
    ~ShellLink() override = default;

    HRESULT set(QString& field, LPCWSTR text)
    {
        // Null is refused and leaves the field alone; an empty string is valid and clears it.
        if (!text)
            return E_INVALIDARG;
        const QString value = fromWide(text);
        if (value != field) {
            field = value;
            dirty = true;
        }
        return S_OK;
    }

    // An empty value takes the line out of the file instead of leaving a key with nothing after
    // it.
    static void setOrRemove(DesktopEntry& out, const QString& key, const QString& value)
    {
        if (value.isEmpty())
            out.remove(key);
        else
            out.setValue(key, value);
    }

    QString target;
    QString description;
    QString workingDirectory;
    QString appUserModelId;
    std::optional<QString> pendingAppUserModelId; // set, not yet committed
    DesktopEntry entry; // the file as last loaded or saved: lines we do not manage survive a save
    QString currentFile;
    bool dirty = false;
};

} // namespace

IUnknown* createShellLinkObject()
{
    // The cast picks one of several IUnknown bases, the same one QueryInterface gives. When memory
    // runs out the result is null.
    return static_cast<IShellLinkW*>(new (std::nothrow) ShellLink);
}

HRESULT InitPropVariantFromString(LPCWSTR text, PROPVARIANT* value)
{
    if (!value)
        return E_INVALIDARG;
    *value = PROPVARIANT();
    if (!text)
        return E_INVALIDARG;
    std::size_t length = 0;
    while (text[length])
        ++length;
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    // The terminator is copied as well: "abc" has length 3 and takes 4 units. The type is set only
    // after the allocation succeeded, so a failed call leaves an empty variant.
    std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
    value->vt = VT_LPWSTR;
    value->pwszVal = copy;
    return S_OK;
}

HRESULT PropVariantClear(PROPVARIANT* value)
{
    if (!value)
        return E_INVALIDARG;
    // A string is the one content freed here. The reset afterwards makes a second clear harmless,
    // as the pointer is gone.
    if (value->vt == VT_LPWSTR)
        CoTaskMemFree(value->pwszVal);
    *value = PROPVARIANT();
    return S_OK;
}

// The size counts characters, terminator included. With size 4, "abc" fits, while "abcd" leaves
// "abc" in the buffer and returns the error.
HRESULT PropVariantToString(const PROPVARIANT& value, LPWSTR buffer, UINT size)
{
    if (!buffer || size == 0)
        return E_INVALIDARG;
    // The buffer holds a valid empty string even when the variant has no text.
    buffer[0] = 0;
    if (value.vt != VT_LPWSTR || !value.pwszVal)
        return E_INVALIDARG;
    UINT i = 0;
    for (; i + 1 < size && value.pwszVal[i]; ++i)
        buffer[i] = value.pwszVal[i];
    buffer[i] = 0;
    // A cut text is never taken for the whole one.
    return value.pwszVal[i] ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

DWORD GetFileAttributesW(LPCWSTR path)
{
    if (!path)
        return INVALID_FILE_ATTRIBUTES;
    const QFileInfo info(fromWide(path));
    // Links are followed, so a link whose target is gone counts as missing.
    if (!info.exists())
        return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = info.isDir() ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // FILE_ATTRIBUTE_NORMAL is valid only alone, so it gives way to the read-only flag; a
    // directory keeps its flag and gains this one.
    if (!info.isWritable())
        attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
    return attributes;
}

} // namespace platform
