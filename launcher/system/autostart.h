#pragma once

#include <QString>
#include <QStringList>

// Writes (enable) or removes the autostart value `name` that starts programPath with arguments.
void setAutostartEntry(
    const QString& name, const QString& programPath, bool enable, const QStringList& arguments);

// The launcher's own entry, naming the executable that runs now.
void setAutostart(bool enable);
