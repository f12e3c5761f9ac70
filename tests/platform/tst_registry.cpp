#include "platform/registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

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
