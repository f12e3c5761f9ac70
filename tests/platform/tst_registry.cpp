#include "platform/files.h"
#include "platform/registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString runKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

QString autostartFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
}

// The Exec value of a Desktop Entry file, read by the rules of the Desktop Entry format itself:
// string escapes first, then the quoting rules, then %% as a literal percent sign.
QStringList execArguments(const QByteArray& file)
{
    QString exec;
    for (const QByteArray& line : file.split('\n')) {
        if (line.startsWith("Exec="))
            exec = QString::fromUtf8(line.mid(5));
    }
    QString unescaped;
    for (int i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            const QChar e = exec[++i];
            unescaped += e == 's' ? QChar(' ') : e == 'n' ? QChar('\n') : e == 't' ? QChar('\t') : e;
            if (e != 's' && e != 'n' && e != 't' && e != '\\')
                unescaped.insert(unescaped.size() - 1, '\\');
        } else {
            unescaped += exec[i];
        }
    }
    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (int i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (c == ' ') {
            if (inArgument)
                arguments += current;
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            inArgument = true;
            for (++i; i < unescaped.size() && unescaped[i] != '"'; ++i) {
                if (unescaped[i] == '\\' && QStringLiteral("\"`$\\").contains(unescaped[i + 1]))
                    ++i;
                current += unescaped[i];
            }
        } else {
            inArgument = true;
            current += c;
        }
    }
    if (inArgument)
        arguments += current;
    for (QString& argument : arguments)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

// A string value of the entry's main group with its escapes resolved (\s, \n, \t, \r, \\), as
// desktops read it; null when the key is missing.
QString stringValue(const QByteArray& file, const QByteArray& key)
{
    for (const QByteArray& line : file.split('\n')) {
        if (!line.startsWith(key + '='))
            continue;
        const QString raw = QString::fromUtf8(line.mid(key.size() + 1));
        QString value;
        for (int i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            const QChar e = raw[++i];
            value += e == 's' ? QChar(' ')
                : e == 'n'    ? QChar('\n')
                : e == 't'    ? QChar('\t')
                : e == 'r'    ? QChar('\r')
                              : e;
        }
        return value;
    }
    return QString();
}

// What a sign-in that starts autostart entries with dex makes of the autostart folder now: it names
// each entry it tries to start (whether or not its own Exec parser copes), and is silent about one
// it passes by.
QString autostartRun()
{
    QProcess dex;
    dex.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_DIRS", "/nonexistent"); // the system's own entries are not ours
    dex.setProcessEnvironment(environment);
    dex.start("dex", { "--autostart", "--dry-run", "--verbose" });
    if (!dex.waitForFinished(30000))
        return "dex did not finish";
    return QString::fromUtf8(dex.readAll());
}

QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files += it.next();
    files.sort();
    return files;
}

} // namespace

class tst_Registry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void autostartEntry_data();
    void autostartEntry();
    void removeDeletesEntry();
    void unchangedEntryIsNotRewritten();
    void nonFileIsLeftAlone_data();
    void nonFileIsLeftAlone();
    void desktopSwitchesSurviveRewrite_data();
    void desktopSwitchesSurviveRewrite();
    void relativeXdgFoldersAreIgnored_data();
    void relativeXdgFoldersAreIgnored();
    void applicationSettings();
    void otherPathsAreEmpty_data();
    void otherPathsAreEmpty();

private:
    QTemporaryDir programs;
};

void tst_Registry::init()
{
    QDir(autostartFolder()).removeRecursively();
}

void tst_Registry::autostartEntry_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain") << "bin" << QStringList();
    QTest::newRow("blanks") << "Program Files/Vorneth" << QStringList();
    QTest::newRow("double quote") << "say \"hi\"" << QStringList();
    QTest::newRow("single quote") << "it's" << QStringList();
    QTest::newRow("dollar") << "$HOME and ${PATH}" << QStringList();
    QTest::newRow("backquote") << "`touch pwned`" << QStringList();
    QTest::newRow("backslash") << "back\\slash\\" << QStringList();
    QTest::newRow("percent") << "100%u %f %%" << QStringList();
    QTest::newRow("second command") << "x\"; touch pwned; \"" << QStringList();
    QTest::newRow("all at once") << "a \"b\" $c `d` %e \\f ;g" << QStringList();
    QTest::newRow("arguments") << "bin" << QStringList { "--minimized", "two words" };
}

void tst_Registry::autostartEntry()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, arguments);
    // A real program at the path: it records how it was started, so that a real launcher can be asked.
    const QString dir = programs.path() + '/' + folder;
    QVERIFY(QDir().mkpath(dir));
    const QString program = dir + "/VornethLauncher";
    const QString record = programs.path() + "/argv.txt";
    QFile::remove(record);
    {
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.toUtf8()
            + "'\n");
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    }
    QStringList quotedArguments;
    for (const QString& argument : arguments)
        quotedArguments += argument.contains(' ') ? '"' + argument + '"' : argument;
    const QString data = QString("\"%1\" %2").arg(program, quotedArguments.join(' '));

    platform::RegistryKey(runKey).setValue("VornethLauncher", data);

    const QString entryPath = autostartFolder() + "/VornethLauncher.desktop";
    QFile entry(entryPath);
    QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entryPath));
    const QByteArray contents = entry.readAll();
    QVERIFY(contents.startsWith("[Desktop Entry]\n"));
    QVERIFY(contents.contains("\nType=Application\n"));
    QVERIFY(contents.contains("\nName=VornethLauncher\n"));
    QVERIFY(contents.contains("\nX-GNOME-Autostart-enabled=true\n"));

    QCOMPARE(platform::RegistryKey(runKey).value("VornethLauncher").toString(), data);

    QProcess validate;
    validate.start("desktop-file-validate", { entryPath });
    QVERIFY(validate.waitForFinished());
    const QByteArray complaints = validate.readAllStandardOutput() + validate.readAllStandardError();
    QVERIFY2(validate.exitCode() == 0 && !complaints.contains("error"), complaints.constData());

    const QStringList expected = QStringList { program } + arguments;
    QCOMPARE(execArguments(contents), expected);
    // The program's path as a plain string, without the Exec quoting: desktops look for it before
    // they start the entry (GLib below refuses an entry whose TryExec it cannot find).
    QCOMPARE(stringValue(contents, "TryExec"), program);

    // GLib checks the program of an entry before it expands %%, so it cannot start one whose path has a %.
    if (!program.contains('%')) {
        QVERIFY(QProcess::execute("gio", { "launch", entryPath }) == 0);
        // The recorder writes its file once and whole; wait until it has.
        QTRY_VERIFY(QFileInfo(record).size() > 0);
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(recorded.readAll()), expected.join('\n') + '\n');
    }
    QVERIFY(!QFile::exists(QDir::currentPath() + "/pwned"));
    QVERIFY(!QFile::exists(dir + "/pwned"));

    // Once the program is gone (its package removed) the sign-in passes the entry by, instead of
    // trying to start what is not there. (dex reads string values without resolving their escapes,
    // so a path with a backslash is beyond it; GLib above reads those right.)
    if (program.contains('\\'))
        return;
    const QString present = autostartRun();
    QVERIFY2(present.contains(entryPath), qPrintable(present));
    QVERIFY(QFile::remove(program));
    const QString removed = autostartRun();
    QVERIFY2(!removed.contains(entryPath), qPrintable(removed));
}

void tst_Registry::removeDeletesEntry()
{
    const QString entryPath = autostartFolder() + "/VornethLauncher.desktop";
    platform::RegistryKey(runKey).setValue("VornethLauncher", "\"/opt/vorneth/VornethLauncher\" ");
    QVERIFY(QFile::exists(entryPath));

    {
        platform::RegistryKey key(runKey);
        key.remove("VornethLauncher");
        QVERIFY(!QFile::exists(entryPath));
        QCOMPARE(key.value("VornethLauncher", "none").toString(), QString("none"));
    }
    platform::RegistryKey(runKey).remove("VornethLauncher"); // removing what is gone is harmless
    QVERIFY(!QFile::exists(entryPath));
}

void tst_Registry::unchangedEntryIsNotRewritten()
{
    const QByteArray entryPath = QFile::encodeName(autostartFolder() + "/VornethLauncher.desktop");
    // Every write goes through a new file renamed into place, so the inode tells a rewrite.
    const auto inode = [&entryPath] {
        struct stat info = {};
        return ::stat(entryPath.constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };

    platform::RegistryKey(runKey).setValue("VornethLauncher", "\"/opt/vorneth/VornethLauncher\" ");
    const ino_t first = inode();
    QVERIFY(first != 0);
    platform::RegistryKey(runKey).setValue("VornethLauncher", "\"/opt/vorneth/VornethLauncher\" ");
    QCOMPARE(inode(), first);

    platform::RegistryKey(runKey).setValue("VornethLauncher", "\"/opt/moved/VornethLauncher\" ");
    QVERIFY(inode() != first);
    QCOMPARE(platform::RegistryKey(runKey).value("VornethLauncher").toString(),
        QString("\"/opt/moved/VornethLauncher\" "));
}

void tst_Registry::nonFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to the user's file") << "link";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("FIFO") << "fifo";
}

// Whatever stands at the entry's path that is not a regular file is the user's: it is neither
// written through nor replaced, and the refusal is logged. Removal still takes the name away.
void tst_Registry::nonFileIsLeftAlone()
{
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(autostartFolder()));
    const QString entryPath = autostartFolder() + "/VornethLauncher.desktop";
    const QString target = programs.path() + "/users-own.desktop";
    QFile::remove(target);
    const QByteArray usersOwn = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n";
    if (kind == "link") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(usersOwn);
    }
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(entryPath).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(target, entryPath));

    QTest::ignoreMessage(
        QtWarningMsg, qPrintable("Not writing \"" + entryPath + "\": it is not a regular file"));
    platform::RegistryKey(runKey).setValue("VornethLauncher", "\"/opt/vorneth/VornethLauncher\" ");

    QFileInfo entry(entryPath);
    if (kind == "fifo") {
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(entryPath).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
    } else {
        QCOMPARE(entry.symLinkTarget(), target);
    }
    if (kind == "link") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), usersOwn);
    } else {
        QVERIFY(!QFileInfo::exists(target));
    }
    QCOMPARE(QDir(autostartFolder())
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { "VornethLauncher.desktop" });

    platform::RegistryKey(runKey).remove("VornethLauncher");
    struct stat info = {};
    QCOMPARE(::lstat(QFile::encodeName(entryPath).constData(), &info), -1);
    QCOMPARE(QFileInfo::exists(target), kind == "link");
}

void tst_Registry::desktopSwitchesSurviveRewrite_data()
{
    QTest::addColumn<QByteArray>("switches"); // lines the user's desktop wrote into the entry
    QTest::newRow("switched off") << QByteArray("X-GNOME-Autostart-enabled=false\n");
    QTest::newRow("hidden") << QByteArray("Hidden=true\n");
    QTest::newRow("both") << QByteArray("Hidden=true\nX-GNOME-Autostart-enabled=false\n");
    QTest::newRow("switched on again") << QByteArray("Hidden=false\nX-GNOME-Autostart-enabled=true\n");
}

// Desktops turn an autostart entry off inside the file; a start that rewrites the entry (here:
// from another place) must not turn the launcher back on.
void tst_Registry::desktopSwitchesSurviveRewrite()
{
    QFETCH(QByteArray, switches);
    const QString entryPath = autostartFolder() + "/VornethLauncher.desktop";
    platform::RegistryKey(runKey).setValue("VornethLauncher", "\"/opt/old/VornethLauncher\" ");
    {
        QFile file(entryPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        text.replace("X-GNOME-Autostart-enabled=true\n", "");
        text += switches;
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    platform::RegistryKey(runKey).setValue("VornethLauncher", "\"/opt/new/VornethLauncher\" ");
    QFile file(entryPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("\nExec=\"/opt/new/VornethLauncher\"\n"), text.constData());
    for (const QByteArray& line : switches.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(text.contains('\n' + line + '\n'), text.constData());
    }
    const bool switchedOn = !switches.contains("X-GNOME-Autostart-enabled=false");
    QCOMPARE(text.contains("X-GNOME-Autostart-enabled=true"), switchedOn);
    QCOMPARE(text.count("X-GNOME-Autostart-enabled="), 1);
    QVERIFY(text.count("Hidden=") <= 1);

    // Credentials found: the entry goes, switches or not.
    platform::RegistryKey(runKey).remove("VornethLauncher");
    QVERIFY(!QFile::exists(entryPath));
}

void tst_Registry::relativeXdgFoldersAreIgnored_data()
{
    QTest::addColumn<QByteArray>("configHome"); // null: unset
    QTest::addColumn<QByteArray>("home"); // null: unset
    QTest::addColumn<QString>("expected"); // relative to the test's home; "<account>": the account's
    QTest::newRow("absolute") << QByteArray("$HOME/elsewhere") << QByteArray("$HOME") << "elsewhere";
    QTest::newRow("relative") << QByteArray("relative/config") << QByteArray("$HOME") << ".config";
    QTest::newRow("empty") << QByteArray("") << QByteArray("$HOME") << ".config";
    QTest::newRow("unset") << QByteArray() << QByteArray("$HOME") << ".config";
    QTest::newRow("HOME unset") << QByteArray() << QByteArray() << "<account>";
    QTest::newRow("HOME relative") << QByteArray() << QByteArray("relative/home") << "<account>";
}

// By the XDG Base Directory rules a relative value is ignored; without HOME the account's home
// folder serves. The files go there, never under the current folder or /.config.
void tst_Registry::relativeXdgFoldersAreIgnored()
{
    QFETCH(QByteArray, configHome);
    QFETCH(QByteArray, home);
    QFETCH(QString, expected);
    const QByteArray testHome = qgetenv("HOME");
    const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir workingDir;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workingDir.path()));
    configHome.replace("$HOME", testHome);
    home.replace("$HOME", testHome);
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", testHome);
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
        QDir::setCurrent(previous);
    });
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
    if (home.isNull())
        qunsetenv("HOME");
    else
        qputenv("HOME", home);

    if (expected == "<account>") {
        // The account's real home: the folder is checked, nothing is written into it.
        const QString accountHome = QFile::decodeName(::getpwuid(::geteuid())->pw_dir);
        QCOMPARE(platform::configHomeFolder(), accountHome + "/.config");
        return;
    }
    const QString folder = QString::fromUtf8(testHome) + '/' + expected;
    const QString entryPath = folder + "/autostart/VornethTest.desktop";
    const bool existed = QFileInfo::exists(folder + "/autostart");
    platform::RegistryKey(runKey).setValue("VornethTest", "\"/opt/vorneth/VornethLauncher\" ");
    const bool written = QFile::exists(entryPath);
    platform::RegistryKey(runKey).remove("VornethTest");
    if (!existed)
        QDir(folder + "/autostart").removeRecursively();
    QVERIFY2(written, qPrintable(entryPath));
    QCOMPARE(filesUnder(workingDir.path()), QStringList());
    QVERIFY(!QFileInfo::exists("/.config/autostart/VornethTest.desktop"));
}

void tst_Registry::applicationSettings()
{
    const QString credsKey
        = "HKEY_CURRENT_USER\\Software\\Q.Z.K.\\Vorneth NG\\common_settings\\core\\users\\creds";
    const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Q.Z.K./Vorneth NG.conf";
    QFile::remove(file);

    // What the main application writes, read through the key.
    {
        QSettings app("Q.Z.K.", "Vorneth NG");
        app.beginGroup("common_settings");
        app.beginWriteArray("core/users/creds");
        for (int i = 0; i < 2; ++i) {
            app.setArrayIndex(i);
            app.setValue("name", QString("user%1").arg(i));
        }
        app.endArray();
    }
    QCOMPARE(platform::RegistryKey(credsKey).value("size", "0").toInt(), 2);

    // And the other way round, into the same file.
    platform::RegistryKey(credsKey).setValue("size", 5);
    QFile conf(file);
    QVERIFY(conf.open(QIODevice::ReadOnly));
    const QByteArray text = conf.readAll();
    QVERIFY2(text.contains("[common_settings]\n"), text.constData());
    QVERIFY2(text.contains("core\\users\\creds\\size=5\n"), text.constData());

    platform::RegistryKey(credsKey).remove("size");
    QCOMPARE(platform::RegistryKey(credsKey).value("size", "0").toString(), QString("0"));
}

void tst_Registry::otherPathsAreEmpty_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("other hive") << "HKEY_LOCAL_MACHINE\\Software\\Q.Z.K.\\Vorneth NG";
    QTest::newRow("platform key")
        << "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";
    QTest::newRow("organisation only") << "HKEY_CURRENT_USER\\Software\\Q.Z.K.";
    QTest::newRow("outside software") << "HKEY_CURRENT_USER\\Environment";
    QTest::newRow("climbing out") << "HKEY_CURRENT_USER\\Software\\..\\..\\escape";
    QTest::newRow("slash in a part") << "HKEY_CURRENT_USER\\Software\\a/../../b\\c";
    QTest::newRow("no hive") << "Software\\Q.Z.K.\\Vorneth NG";
    QTest::newRow("empty") << "";
}

void tst_Registry::otherPathsAreEmpty()
{
    QFETCH(QString, path);
    QTemporaryDir workingDir;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workingDir.path()));
    const QString home = QDir::homePath();
    const QStringList before = filesUnder(home);

    {
        platform::RegistryKey key(path);
        key.setValue("size", 3);
        QCOMPARE(key.value("size", "default").toString(), QString("default"));
        key.remove("size");
    }

    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(filesUnder(workingDir.path()), QStringList());
    QCOMPARE(filesUnder(home), before);
}

QTEST_GUILESS_MAIN(tst_Registry)
#include "tst_registry.moc"
