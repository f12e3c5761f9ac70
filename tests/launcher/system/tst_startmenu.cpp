/*
 * Checks the Start menu shortcut in two ways: by calling createStartMenuShortcut() inside the test
 * program, and by running the real launcher and looking at what it left behind. Each data row gets
 * a new temporary profile, and both tests build their folders and expected paths from it. The
 * in-process test passes the profile through this process's own APPDATA, while the launcher test
 * puts it only in the child's environment.
 */
#include "launcher/system/startmenu.h"
#include "tests/support/program.h"
#include "tests/support/standin.h"

#include <QtTest>

// The shortcut file the platform layer writes for the shell link, in a roaming profile made up
// under the test's temporary home.
class tst_StartMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    // The "no APPDATA" row sets nothing itself, so a value left by the row before would reach it.
    void cleanup() { qunsetenv("APPDATA"); }
    void inProcess_data();
    void inProcess();
    void launcher_data();
    void launcher();

private:
    // Usable only once init() has made the profile, as it dereferences the pointer.
    QString programs() const { return profile->path() + "/Microsoft/Windows/Start Menu/Programs"; }
    std::unique_ptr<QTemporaryDir> profile;
};

void tst_StartMenu::init()
{
    // Replacing the old directory object also deletes its tree, so a shortcut from an earlier row
    // cannot satisfy a later one.
    profile = std::make_unique<QTemporaryDir>();
    QVERIFY(profile->isValid());
}

void tst_StartMenu::inProcess_data()
{
    QTest::addColumn<QString>("appData"); // "profile": the test's profile; null: unset
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("written");
    QTest::newRow("folder exists") << "profile" << true << true << true;
    // A missing Vorneth folder counts as success with nothing written.
    QTest::newRow("folder missing") << "profile" << false << true << false;
    QTest::newRow("no APPDATA") << QString() << true << false << false;
    // An empty string is not a null one: this row sets APPDATA to nothing, where the row above
    // leaves it unset.
    QTest::newRow("empty APPDATA") << "" << true << false << false;
}

void tst_StartMenu::inProcess()
{
    QFETCH(QString, appData);
    QFETCH(bool, folder);
    QFETCH(bool, result);
    QFETCH(bool, written);

    if (folder)
        QVERIFY(QDir().mkpath(programs() + "/Vorneth"));
    else
        QVERIFY(QDir().mkpath(programs()));
    if (appData == "profile")
        qputenv("APPDATA", profile->path().toUtf8());
    else if (!appData.isNull())
        qputenv("APPDATA", appData.toUtf8());

    QCOMPARE(createStartMenuShortcut(), result);
    // Named after this program, as the launcher's is after itself.
    const QString shortcut = programs() + "/Vorneth/tst_startmenu.lnk";
    QCOMPARE(QFile::exists(shortcut), written);
    // The call must not create the folder: in the "folder missing" row it has to be absent still.
    QCOMPARE(QFileInfo::exists(programs() + "/Vorneth"), folder);
    if (!written)
        return;
    QFile file(shortcut);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Target, description and working directory, each exactly where the link keeps it.
    QCOMPARE(QString::fromUtf8(file.readAll()),
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=VornethLauncher\n"
        "Comment=VornethLauncher\n"
        "Exec=\""
            + QCoreApplication::applicationFilePath()
            + "\"\n"
              "Path="
            + QCoreApplication::applicationDirPath() + "\n");

    // An existing shortcut is written over, not duplicated.
    QVERIFY(createStartMenuShortcut());
    QCOMPARE(QDir(programs() + "/Vorneth").entryList(QDir::Files), QStringList { "tst_startmenu.lnk" });
}

void tst_StartMenu::launcher_data()
{
    QTest::addColumn<QByteArray>("doNotCreate");
    QTest::addColumn<bool>("written");
    QTest::newRow("by default") << QByteArray() << true;
    QTest::newRow("switched off") << QByteArray("1") << false;
    QTest::newRow("only 1 switches off") << QByteArray("true") << true;
}

void tst_StartMenu::launcher()
{
    QFETCH(QByteArray, doNotCreate);
    QFETCH(bool, written);
    QVERIFY(QDir().mkpath(programs() + "/Vorneth"));

    // Quits on its first tick; the shortcut is written before.
    testsupport::StandinServer server;
    QVERIFY(server.start());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("APPDATA", profile->path());
    // A null value leaves the variable out of the child's environment, which is the "by default"
    // row.
    if (!doNotCreate.isNull())
        environment.insert("VNLITE_DO_NOT_CREATE_SHORTCUT_IN_START_MENU", QString::fromLatin1(doNotCreate));
    const testsupport::ProgramResult result
        = testsupport::runProgram(testsupport::launcherPath(), {}, environment, 30000);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QString shortcut = programs() + "/Vorneth/VornethLauncher.lnk";
    QCOMPARE(QFile::exists(shortcut), written);
    if (!written)
        return;
    QFile file(shortcut);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const QFileInfo launcher(testsupport::launcherPath());
    // The newlines at both ends make each match a whole line, so a longer path that merely starts
    // with the expected one fails.
    for (const QString& line : { "\nExec=\"" + launcher.absoluteFilePath() + "\"\n",
             "\nPath=" + launcher.absolutePath() + "\n", QString("\nComment=VornethLauncher\n") })
        QVERIFY2(text.contains(line), qPrintable(text));
}

QTEST_GUILESS_MAIN(tst_StartMenu)
#include "tst_startmenu.moc"
