/*
 * Keeps a desktop file as a list of raw lines and edits only the line a key needs, so everything
 * else goes back out as it was read. parse() fills the list and marks the main group with two
 * indexes, groupBegin and groupEnd, which every lookup depends on and every insertion or removal
 * must keep in step. Values pass through two separate layers: the string escapes, handled by
 * value() and setValue(), and the Exec quoting, handled by the two static argument functions. An
 * argument a$b is quoted as "a\$b", stored as "a\\$b", and comes back through value() and then
 * argumentsFromExec().
 */
#include "platform/desktopentry.h"

namespace platform {

namespace {

const QString groupHeader()
{
    return QStringLiteral("[Desktop Entry]");
}

bool isGroupHeader(const QString& line)
{
    return line.trimmed().startsWith(QLatin1Char('['));
}

bool needsBackslashInQuotes(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

} // namespace

DesktopEntry::DesktopEntry() = default;

// Lines are stored with any carriage return still on them; it is cut only from the copy used to
// compare, so toByteArray() gives CRLF files back with their line ends.
bool DesktopEntry::parse(const QByteArray& data)
{
    lines = QString::fromUtf8(data).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast(); // the final line feed ends the last line, it starts no new one
    groupBegin = groupEnd = -1;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (groupBegin < 0) {
            if (line.trimmed() == groupHeader())
                groupBegin = i;
        } else if (isGroupHeader(line)) {
            // The group stops at the next header of whatever name, so a second group with the same
            // header is not searched.
            groupEnd = i;
            break;
        }
    }
    if (groupBegin < 0) {
        lines.clear();
        return false;
    }
    if (groupEnd < 0)
        groupEnd = lines.size();
    return true;
}

// Each line gets a line feed, so input without a final one gains it here.
QByteArray DesktopEntry::toByteArray() const
{
    QByteArray out;
    for (const QString& line : lines) {
        out += line.toUtf8();
        out += '\n';
    }
    return out;
}

// The first match wins when a key is repeated. Names are compared whole, so Name does not find
// Name[de]; a line without '=' or with nothing before it is no entry.
int DesktopEntry::findKey(const QString& key) const
{
    if (groupBegin < 0)
        return -1;
    for (int i = groupBegin + 1; i < groupEnd; ++i) {
        const QString& line = lines.at(i);
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        if (line.left(equals).trimmed() == key)
            return i;
    }
    return -1;
}

bool DesktopEntry::contains(const QString& key) const
{
    return findKey(key) >= 0;
}

QString DesktopEntry::value(const QString& key) const
{
    const int i = findKey(key);
    if (i < 0)
        return QString();
    QString raw = lines.at(i).mid(lines.at(i).indexOf(QLatin1Char('=')) + 1);
    if (raw.endsWith(QLatin1Char('\r')))
        raw.chop(1);
    // Blanks after '=' are skipped before unescaping, so a leading blank written as \s survives.
    int start = 0;
    while (start < raw.size() && (raw.at(start) == QLatin1Char(' ') || raw.at(start) == QLatin1Char('\t')))
        ++start;
    return unescapeValue(raw.mid(start));
}

void DesktopEntry::setValue(const QString& key, const QString& value)
{
    const QString line = key + QLatin1Char('=') + escapeValue(value);
    const int i = findKey(key);
    if (i >= 0) {
        // The comparison is on resolved values, so a different spelling of the same value is not
        // rewritten. The parameter hides the method, hence this->.
        if (this->value(key) != value) // an unchanged value keeps its line as written
            lines[i] = line;
        return;
    }
    if (groupBegin < 0) {
        lines.prepend(groupHeader());
        groupBegin = 0;
        groupEnd = 1;
    }
    // After the group's last entry, so that a blank line before the next group stays where it is.
    int at = groupEnd;
    // With the header at 0, entries at 1 and 2, a blank at 3 and the next group at 4, the new line
    // goes in at 3 and groupEnd becomes 5. The bound keeps it below the header.
    while (at > groupBegin + 1 && lines.at(at - 1).trimmed().isEmpty())
        --at;
    lines.insert(at, line);
    ++groupEnd;
}

void DesktopEntry::remove(const QString& key)
{
    const int i = findKey(key);
    if (i < 0)
        return;
    lines.removeAt(i);
    --groupEnd;
}

// The argument 50% $x becomes "50%% \$x", and an empty one becomes "", which still counts when
// read back.
QString DesktopEntry::execFromArguments(const QStringList& arguments)
{
    QStringList quoted;
    for (const QString& argument : arguments) {
        QString q = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (needsBackslashInQuotes(c))
                q += QLatin1Char('\\');
            if (c == QLatin1Char('%'))
                q += QLatin1Char('%');
            q += c;
        }
        q += QLatin1Char('"');
        quoted += q;
    }
    return quoted.join(QLatin1Char(' '));
}

QStringList DesktopEntry::argumentsFromExec(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false; // something, if only an empty pair of quotes, makes an argument
    bool onlyFieldCodes = true;
    const int n = exec.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = exec.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            // A word made of field codes alone, such as %f, vanishes, while "" stays as an empty
            // argument and --file=%f becomes --file=.
            if (inArgument && !(onlyFieldCodes && current.isEmpty()))
                arguments += current;
            current.clear();
            inArgument = false;
            onlyFieldCodes = true;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            onlyFieldCodes = false;
            const QChar quote = c;
            ++i;
            for (; i < n && exec.at(i) != quote; ++i) {
                const QChar d = exec.at(i);
                // Inside double quotes a backslash escapes only the four characters above and is
                // otherwise literal; inside single quotes it is always literal.
                if (quote == QLatin1Char('"') && d == QLatin1Char('\\') && i + 1 < n
                    && needsBackslashInQuotes(exec.at(i + 1))) {
                    current += exec.at(++i);
                } else if (d == QLatin1Char('%') && i + 1 < n) {
                    if (exec.at(++i) == QLatin1Char('%'))
                        current += QLatin1Char('%');
                } else {
                    current += d;
                }
            }
            // Arguments already gathered are dropped too, so a caller never gets part of a
            // command.
            if (i >= n)
                return QStringList(); // unterminated quote
        } else if (c == QLatin1Char('%') && i + 1 < n) {
            if (exec.at(++i) == QLatin1Char('%')) {
                current += QLatin1Char('%');
                onlyFieldCodes = false;
            }
        } else if (c == QLatin1Char('\\') && i + 1 < n) {
            current += exec.at(++i);
            onlyFieldCodes = false;
        } else {
            current += c;
            onlyFieldCodes = false;
        }
    }
    if (inArgument && !(onlyFieldCodes && current.isEmpty()))
        arguments += current;
    return arguments;
}

QString DesktopEntry::escapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    // For a value of blanks alone this ends at -1 and each blank is escaped; blanks between words
    // stay plain.
    int lastNonBlank = value.size() - 1;
    while (lastNonBlank >= 0 && value.at(lastNonBlank) == QLatin1Char(' '))
        --lastNonBlank;
    bool leading = true;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char(' '))
            leading = false;
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && (leading || i > lastNonBlank))
            out += QStringLiteral("\\s"); // readers trim blanks at either end of a value
        else
            out += c;
    }
    return out;
}

// One pass from left to right, each escape consumed whole: \\n gives a backslash and an n, not a
// line feed. A lone backslash at the end is kept.
QString DesktopEntry::unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar e = value.at(++i);
        if (e == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (e == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (e == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (e == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (e == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else { // not a string escape: left for the Exec quoting rules
            out += c;
            out += e;
        }
    }
    return out;
}

} // namespace platform
