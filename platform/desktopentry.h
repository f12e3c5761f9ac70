#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

// A Desktop Entry file (freedesktop.org), read and written so that lines this layer does not
// manage (comments, other keys, other groups) survive a rewrite untouched.
class DesktopEntry {
public:
    DesktopEntry();

    // False when the data has no [Desktop Entry] group; the entry is then empty.
    bool parse(const QByteArray& data);
    QByteArray toByteArray() const;

    bool contains(const QString& key) const;
    // The value of a key of the main group with the string escapes resolved; empty when missing.
    QString value(const QString& key) const;
    void setValue(const QString& key, const QString& value);
    void remove(const QString& key);

    // An Exec value for these arguments (program first): every argument quoted, so that no
    // blank, quote, $, backquote, backslash or % can split it, start a command or a field code.
    static QString execFromArguments(const QStringList& arguments);
    // The arguments of an Exec value (as value() returns it), field codes dropped and %% read
    // as %; empty when the value is malformed.
    static QStringList argumentsFromExec(const QString& exec);

    static QString escapeValue(const QString& value);
    static QString unescapeValue(const QString& value);

private:
    int findKey(const QString& key) const;

    QStringList lines;
    int groupBegin = -1; // line of the group header
    int groupEnd = -1; // first line after the group
};

} // namespace platform
