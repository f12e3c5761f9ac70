/*
 * Registers programs to start at logon by writing values under the current user's Run key;
 * setAutostart passes the launcher's own path to setAutostartEntry.
 */
#include "launcher/system/autostart.h"

#include "platform/registry.h"

#include <QCoreApplication>
#include <QDir>

void setAutostartEntry(
    const QString& name, const QString& programPath, bool enable, const QStringList& arguments)
{
    platform::RegistryKey run(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    if (enable) {
        // One substitution pass: a path that itself contains "%2" must come through unchanged.
        const QString command
            = QStringLiteral("\"%1\" %2")
                  .arg(QDir::toNativeSeparators(programPath), arguments.join(QLatin1Char(' ')));
        // Quotes keep a path with spaces in one piece. Arguments are joined unquoted: -a and -b
        // give "path" -a -b.
        run.setValue(name, command);
    } else {
        run.remove(name);
    }
}

void setAutostart(bool enable)
{
    setAutostartEntry(
        QStringLiteral("VornethLauncher"), QCoreApplication::applicationFilePath(), enable, QStringList());
}
