#include "launcher/system/autostart.h"
#include "platform/registry.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QtTest>

// The autostart entry as the desktop sees it: an XDG autostart file written through the
// platform layer, checked with desktop-file-validate and read back through the same registry key.
class tst_Autostart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { QVERIFY(testsupport::removeCredentials()); }
    void entry_data();
    void entry();
    void launcherNamesItself_data();
    void launcherNamesItself();
};

namespace {

const QString runKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

QString entryFile(const QString& name)
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/" + name + ".desktop";
}

bool validates(const QString& file)
{
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", { file });
    if (!validate.waitForFinished(30000))
        return false;
    const QByteArray output = validate.readAll();
    if (!output.isEmpty())
        qWarning() << output;
    return validate.exitCode() == 0 && output.isEmpty();
}

} // namespace

void tst_Autostart::entry_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/opt/vorneth/VornethLauncher" << QStringList()
                           << "\"/opt/vorneth/VornethLauncher\" ";
    QTest::newRow("blanks and arguments") << "/opt/My Apps/VornethLauncher" << QStringList { "--a", "b" }
                                          << "\"/opt/My Apps/VornethLauncher\" --a b";
    // A single substitution pass: the path's own %1/%2 must come through.
    QTest::newRow("percent signs") << "/opt/100% %1 %2/VornethLauncher" << QStringList()
                                   << "\"/opt/100% %1 %2/VornethLauncher\" ";
    QTest::newRow("dollar and backquote")
        << "/opt/$HOME/`id`/VornethLauncher" << QStringList() << "\"/opt/$HOME/`id`/VornethLauncher\" ";
}

void tst_Autostart::entry()
{
    QFETCH(QString, path);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    setAutostartEntry("VornethTest", path, true, arguments);
    QCOMPARE(platform::RegistryKey(runKey).value("VornethTest").toString(), expected);
    QVERIFY(validates(entryFile("VornethTest")));

    setAutostartEntry("VornethTest", path, false, arguments);
    QVERIFY(!QFile::exists(entryFile("VornethTest")));
    QVERIFY(platform::RegistryKey(runKey).value("VornethTest").isNull());
}

void tst_Autostart::launcherNamesItself_data()
{
    QTest::addColumn<QString>("why"); // what ends the run on its first tick
    QTest::addColumn<bool>("kept");
    QTest::newRow("main application running") << "running" << true;
    QTest::newRow("credentials stored") << "credentials" << false;
}

void tst_Autostart::launcherNamesItself()
{
    QFETCH(QString, why);
    QFETCH(bool, kept);

    // The launcher copied to a folder whose name a careless command line would break.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("My \"Vorneth\" $HOME 100% %2 `x`");
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + "/VornethLauncher";
    QVERIFY(QFile::copy(testsupport::launcherPath(), program));

    // An entry that names another place is rewritten at start.
    setAutostartEntry("VornethLauncher", "/elsewhere/VornethLauncher", true, {});

    testsupport::StandinServer server;
    if (why == "running")
        QVERIFY(server.start());
    else
        QVERIFY(testsupport::storeCredentials(1));

    QProcess launcher;
    launcher.start(program, QStringList());
    QVERIFY(launcher.waitForStarted());
    // The entry is written before the first tick, which then ends the run.
    QVERIFY(launcher.waitForFinished(30000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    QCOMPARE(QFile::exists(entryFile("VornethLauncher")), kept);
    if (!kept)
        return;
    QCOMPARE(platform::RegistryKey(runKey).value("VornethLauncher").toString(), "\"" + program + "\" ");
    QVERIFY(validates(entryFile("VornethLauncher")));
    QFile::remove(entryFile("VornethLauncher"));
}

QTEST_GUILESS_MAIN(tst_Autostart)
#include "tst_autostart.moc"
