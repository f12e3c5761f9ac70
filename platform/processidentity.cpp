/*
 * Holds the process's application identity in one string under a mutex, and copies environment
 * variables into the caller's UTF-16 buffers. A rejected identifier leaves the previous one in
 * place.
 */
#include "platform/processidentity.h"

#include <QByteArray>

#include <mutex>

namespace platform {

namespace {

std::mutex identityMutex;
QString identity;

} // namespace

HRESULT SetCurrentProcessExplicitAppUserModelID(LPCWSTR appId)
{
    if (!appId)
        return E_INVALIDARG;
    const QString value = QString::fromUtf16(appId);
    // Counts UTF-16 units: 128 pass, 129 do not.
    if (value.isEmpty() || value.size() > 128)
        return E_INVALIDARG;
    const std::lock_guard<std::mutex> lock(identityMutex);
    identity = value;
    return S_OK;
}

QString currentProcessExplicitAppUserModelId()
{
    const std::lock_guard<std::mutex> lock(identityMutex);
    return identity;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    if (!name)
        return 0;
    const QString value = qEnvironmentVariable(QString::fromUtf16(name).toLocal8Bit().constData());
    if (value.isEmpty())
        return 0;
    const auto length = static_cast<DWORD>(value.size());
    // For a five-unit value, size 5 returns 6 and writes nothing, while size 6 leaves room for the
    // terminator and returns 5.
    if (!buffer || size <= length)
        return length + 1;
    std::memcpy(buffer, value.utf16(), length * sizeof(WCHAR));
    buffer[length] = 0;
    return length;
}

} // namespace platform
