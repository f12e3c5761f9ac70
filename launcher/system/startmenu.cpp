/*
 * Writes a Start menu shortcut to the running executable through the shell link COM object. The
 * paths are worked out first, so a missing APPDATA returns before COM is touched; after that,
 * failures of the COM steps do not change the result.
 */
#include "launcher/system/startmenu.h"

#include "platform/com.h"
#include "platform/shelllink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace {

// The pointer borrows the string's own buffer, so the QString must outlive its use and stay
// unmodified.
platform::LPCWSTR wide(const QString& text)
{
    return reinterpret_cast<platform::LPCWSTR>(text.utf16());
}

} // namespace

bool createStartMenuShortcut()
{
    using namespace platform;

    const QString appData = QProcessEnvironment::systemEnvironment().value(QStringLiteral("APPDATA"));
    if (appData.isEmpty())
        return false;

    const QString workingDirectory = QDir::cleanPath(QCoreApplication::applicationDirPath());
    const QString target = QDir::cleanPath(QCoreApplication::applicationFilePath());
    // One substitution pass, so a "%2" inside APPDATA stays as it is.
    const QString shortcutPath
        = QDir::cleanPath(QStringLiteral("%1/Microsoft/Windows/Start Menu/Programs/Vorneth/%2.lnk")
                              .arg(appData, QFileInfo(QCoreApplication::applicationFilePath()).baseName()));

    // S_FALSE, the answer when this thread is already initialised, is no failure: the code goes on
    // and still owes one CoUninitialize.
    if (FAILED(CoInitialize(nullptr)))
        return true;
    {
        // The inner block ends the lives of link and file, releasing both interfaces before
        // CoUninitialize runs.
        ComPtr<IShellLinkW> link;
        if (SUCCEEDED(CoCreateInstance(
                CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.putVoid()))) {
            link->SetPath(wide(target));
            link->SetDescription(u"VornethLauncher");
            link->SetWorkingDirectory(wide(workingDirectory));
            ComPtr<IPersistFile> file;
            // The Vorneth folder belongs to the installer: when it is missing the save fails, silently.
            if (SUCCEEDED(link.as(IID_IPersistFile, &file)))
                file->Save(wide(shortcutPath), TRUE);
        }
    }
    CoUninitialize();
    return true;
}
