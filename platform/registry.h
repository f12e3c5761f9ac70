#pragma once

#include <QString>
#include <QVariant>

#include <memory>

namespace platform {

// A registry key of the current user, opened from its full path
// ("HKEY_CURRENT_USER\Software\..."), with the three operations the system performs on it.
//   ...\Software\Microsoft\Windows\CurrentVersion\Run  -> XDG autostart entries, one per value
//   ...\Software\<Organisation>\<Application>\<group>  -> that application's QSettings group
//   anything else                                       -> an empty key: reads give the default
// Changes reach the disk at the latest when the key is destroyed.
class RegistryKey {
public:
    explicit RegistryKey(const QString& path);
    ~RegistryKey();

    QVariant value(const QString& name, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& name, const QVariant& value);
    void remove(const QString& name);

private:
    class Backend;
    std::unique_ptr<Backend> d;
};

} // namespace platform
