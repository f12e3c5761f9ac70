#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace bench {

// A profile under HOME whose Start-menu shortcut exists, named by APPDATA: what the native
// notifications need before they can be used.
inline bool prepareNativeProfile()
{
    const QString appData = qEnvironmentVariable("HOME") + QStringLiteral("/appdata");
    const QString folder = appData + QStringLiteral("/Microsoft/Windows/Start Menu/Programs/Vorneth");
    QDir().mkpath(folder);
    qputenv("APPDATA", appData.toUtf8());
    QFile shortcut(folder + QStringLiteral("/VornethLauncher.lnk"));
    if (!shortcut.open(QIODevice::WriteOnly))
        return false;
    shortcut.write("[Desktop Entry]\nType=Application\nName=VornethLauncher\nExec=true\n");
    return true;
}

} // namespace bench
