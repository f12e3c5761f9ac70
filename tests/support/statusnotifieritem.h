#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace testsupport {

// One top-level entry of an item's exported menu.
struct MenuEntry {
    int id = 0;
    QVariantMap properties;
};

// Calls a method on this bus and waits for its answer with the event loop running (at most 15 s);
// an invalid message when none came.
QDBusMessage callAndWait(const QDBusConnection& bus, const QString& service, const QString& path,
    const QString& interface, const QString& method, const QVariantList& arguments = {});

// A property of the status-notifier item at service and path; invalid when it cannot be read.
QVariant itemProperty(
    const QDBusConnection& bus, const QString& service, const QString& path, const QString& name);

// The top-level entries of the item's exported menu, in order; empty when it cannot be read.
QList<MenuEntry> itemMenu(const QDBusConnection& bus, const QString& service, const QString& path);

// The item that the process pid registered with the watcher on this bus, as its service and path;
// false when the watcher lists none of its. Items are listed as "service/path", as "service@/path"
// (GNOME's extension, for an item on a unique name) or as a service alone at the usual path.
bool registeredItemOf(const QDBusConnection& bus, qint64 pid, QString* service, QString* path);

// Sends "clicked" for the entry with this label through the item's exported menu, as a panel does
// when the user picks it there; false when no entry has the label or the item does not answer.
bool clickMenuEntry(
    const QDBusConnection& bus, const QString& service, const QString& path, const QString& label);

} // namespace testsupport
