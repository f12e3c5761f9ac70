#include "platform/registry.h"

#include "platform/desktopentry.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <optional>

namespace platform {

namespace {

// What a key maps onto.
class Store {
public:
    virtual ~Store() = default;
    virtual QVariant value(const QString& name, const QVariant& defaultValue) const = 0;
    virtual void setValue(const QString& name, const QVariant& value) = 0;
    virtual void remove(const QString& name) = 0;
};

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The program of a command line as the platform reads it: a quoted first word runs to the closing
// quote. A path here may itself hold quotes, so among the quotes that end a word the one that
// closes the path of an existing file wins.
QString takeProgram(const QString& line, int& i)
{
    const int n = line.size();
    if (i < n && line.at(i) == QLatin1Char('"')) {
        const int start = i + 1;
        int chosen = -1;
        for (int j = start; j < n; ++j) {
            if (line.at(j) != QLatin1Char('"') || (j + 1 < n && !isBlank(line.at(j + 1))))
                continue;
            if (chosen < 0)
                chosen = j;
            if (QFileInfo(line.mid(start, j - start)).isFile()) {
                chosen = j;
                break;
            }
        }
        if (chosen < 0)
            chosen = line.indexOf(QLatin1Char('"'), start);
        if (chosen < 0)
            chosen = n;
        i = qMin(chosen + 1, n);
        return line.mid(start, chosen - start);
    }
    const int start = i;
    while (i < n && !isBlank(line.at(i)))
        ++i;
    return line.mid(start, i - start);
}

// The arguments after the program, by the platform's rules for backslashes and quotes.
QStringList splitArguments(const QString& line, int i)
{
    QStringList arguments;
    const int n = line.size();
    for (;;) {
        while (i < n && isBlank(line.at(i)))
            ++i;
        if (i >= n)
            break;
        QString argument;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(line.at(i)))) {
            const QChar c = line.at(i);
            if (c == QLatin1Char('\\')) {
                int count = 0;
                for (; i < n && line.at(i) == QLatin1Char('\\'); ++i)
                    ++count;
                if (i < n && line.at(i) == QLatin1Char('"')) {
                    argument += QString(count / 2, QLatin1Char('\\'));
                    if (count % 2) {
                        argument += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    argument += QString(count, QLatin1Char('\\'));
                }
            } else if (c == QLatin1Char('"')) {
                if (quoted && i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
                    argument += QLatin1Char('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += c;
                ++i;
            }
        }
        arguments += argument;
    }
    return arguments;
}

QStringList splitCommandLine(const QString& line)
{
    int i = 0;
    while (i < line.size() && isBlank(line.at(i)))
        ++i;
    const QString program = takeProgram(line, i);
    if (program.isEmpty())
        return QStringList();
    return QStringList { program } + splitArguments(line, i);
}

// A value name becomes a file name: nothing that could leave the folder.
bool isUsableName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The Run key: one autostart entry per value.
class AutostartBackend : public Store {
public:
    QVariant value(const QString& name, const QVariant& defaultValue) const override
    {
        if (!isUsableName(name) || folder().isEmpty())
            return defaultValue;
        const std::optional<QByteArray> contents = readRegularFile(filePath(name), true);
        DesktopEntry entry;
        if (!contents || !entry.parse(*contents))
            return defaultValue;
        if (entry.contains(rawKey()))
            return entry.value(rawKey());
        // An entry written by someone else: its command, in the platform's form.
        QStringList parts;
        const QStringList arguments = DesktopEntry::argumentsFromExec(entry.value(QStringLiteral("Exec")));
        for (QString argument : arguments) {
            argument.replace(QLatin1Char('"'), QStringLiteral("\\\""));
            parts += QLatin1Char('"') + argument + QLatin1Char('"');
        }
        return parts.join(QLatin1Char(' '));
    }

    void setValue(const QString& name, const QVariant& value) override
    {
        if (!isUsableName(name) || folder().isEmpty())
            return;
        const QString path = filePath(name);
        // A link leads to someone's file, a FIFO would block: only a regular file of ours is written.
        const PathKind kind = pathKind(path, false);
        if (kind == PathKind::Other) {
            warnNotRegularFile(path, true);
            return;
        }
        const std::optional<QByteArray> current
            = kind == PathKind::RegularFile ? readRegularFile(path, false) : std::nullopt;
        DesktopEntry previous;
        if (current)
            previous.parse(*current);

        const QString data = value.toString();
        const QStringList arguments = splitCommandLine(data);
        DesktopEntry entry;
        entry.setValue(QStringLiteral("Type"), QStringLiteral("Application"));
        entry.setValue(QStringLiteral("Name"), name);
        // The desktop turns an entry off inside the file; the user's choice outlives the rewrite.
        const QString hidden = QStringLiteral("Hidden");
        const QString enabled = QStringLiteral("X-GNOME-Autostart-enabled");
        if (arguments.isEmpty())
            entry.setValue(hidden, QStringLiteral("true")); // nothing to start
        else if (previous.contains(hidden))
            entry.setValue(hidden, previous.value(hidden));
        if (!arguments.isEmpty()) {
            entry.setValue(QStringLiteral("Exec"), DesktopEntry::execFromArguments(arguments));
            // Once the program is gone (its package removed) the sign-in skips the entry instead
            // of failing to start it. A plain string: no Exec quoting, only the string escapes.
            entry.setValue(QStringLiteral("TryExec"), arguments.first());
        }
        entry.setValue(
            enabled, previous.contains(enabled) ? previous.value(enabled) : QStringLiteral("true"));
        entry.setValue(rawKey(), data);

        const QByteArray contents = entry.toByteArray();
        // Most starts write what is already there: leave it, and spare the sync to disk.
        if (current && *current == contents)
            return;
        QDir().mkpath(folder());
        replaceRegularFile(path, contents);
    }

    void remove(const QString& name) override
    {
        // Takes the name away, whatever it is; a link's target stays.
        if (isUsableName(name) && !folder().isEmpty())
            QFile::remove(filePath(name));
    }

private:
    // The value's data exactly as written, so that it reads back unchanged.
    static QString rawKey() { return QStringLiteral("X-Run-Command-Line"); }

    // Empty when the user has no configuration folder.
    static QString folder()
    {
        const QString configHome = configHomeFolder();
        return configHome.isEmpty() ? QString() : configHome + QStringLiteral("/autostart");
    }

    static QString filePath(const QString& name)
    {
        return folder() + QLatin1Char('/') + name + QStringLiteral(".desktop");
    }
};

// Software\<Organisation>\<Application>\<group...>: that application's own settings, in the file
// where its QSettings keeps them, read only when it is a regular file (a FIFO would block).
class SettingsBackend : public Store {
public:
    SettingsBackend(const QString& path, const QString& group)
        : settings(path, QSettings::NativeFormat)
    {
        if (!group.isEmpty())
            settings.beginGroup(group);
    }

    QVariant value(const QString& name, const QVariant& defaultValue) const override
    {
        return settings.value(name, defaultValue);
    }
    void setValue(const QString& name, const QVariant& value) override { settings.setValue(name, value); }
    void remove(const QString& name) override { settings.remove(name); }

private:
    QSettings settings;
};

std::unique_ptr<Store> settingsStore(
    const QString& organisation, const QString& application, const QString& group)
{
    // The one file a native-format QSettings of the user scope would read first, without the
    // organisation-wide and system-wide files behind it (fallbacks off), under the XDG rules.
    const QString configHome = configHomeFolder();
    if (configHome.isEmpty())
        return nullptr;
    const QString path = configHome + QLatin1Char('/') + organisation + QLatin1Char('/') + application
        + QStringLiteral(".conf");
    if (pathKind(path, true) == PathKind::Other) {
        warnNotRegularFile(path, false);
        return nullptr;
    }
    return std::make_unique<SettingsBackend>(path, group);
}

bool sameText(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<Store> storeFor(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.size() < 2 || !(sameText(parts.at(0), "HKEY_CURRENT_USER") || sameText(parts.at(0), "HKCU"))
        || !sameText(parts.at(1), "Software"))
        return nullptr;
    const QStringList rest = parts.mid(2);
    if (rest.size() == 4 && sameText(rest.at(0), "Microsoft") && sameText(rest.at(1), "Windows")
        && sameText(rest.at(2), "CurrentVersion") && sameText(rest.at(3), "Run"))
        return std::make_unique<AutostartBackend>();
    // The platform's own keys have no counterpart here.
    if (rest.size() < 2 || sameText(rest.at(0), "Microsoft"))
        return nullptr;
    for (const QString& part : rest) {
        // Each part names a folder or file under the user's configuration: keep them inside it.
        if (part.contains(QLatin1Char('/')) || part == QLatin1String(".") || part == QLatin1String(".."))
            return nullptr;
    }
    return settingsStore(rest.at(0), rest.at(1), rest.mid(2).join(QLatin1Char('/')));
}

} // namespace

class RegistryKey::Backend {
public:
    std::unique_ptr<Store> store; // null for a path with no counterpart here: an empty key
};

RegistryKey::RegistryKey(const QString& path)
    : d(std::make_unique<Backend>())
{
    d->store = storeFor(path);
}

RegistryKey::~RegistryKey() = default;

QVariant RegistryKey::value(const QString& name, const QVariant& defaultValue) const
{
    return d->store ? d->store->value(name, defaultValue) : defaultValue;
}

void RegistryKey::setValue(const QString& name, const QVariant& value)
{
    if (d->store)
        d->store->setValue(name, value);
}

void RegistryKey::remove(const QString& name)
{
    if (d->store)
        d->store->remove(name);
}

} // namespace platform
