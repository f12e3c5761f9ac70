#include "platform/sessionplatform.h"

#include <QtTest>

#include <vector>

Q_DECLARE_METATYPE(platform::WindowPlatform)

class tst_SessionPlatform : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void choice_data();
    void choice();
    void commandLine_data();
    void commandLine();
    void prepareReadsCommandLine_data();
    void prepareReadsCommandLine();
    void sessionEnvironment_data();
    void sessionEnvironment();

private:
    // The variables these tests set, as the test found them.
    const QList<QByteArray> variables { "QT_QPA_PLATFORM", "DISPLAY", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY",
        "QT_WAYLAND_SHELL_INTEGRATION" };
    QMap<QByteArray, QByteArray> saved;
};

namespace {

// The arguments as main() gets them, program name first; "live" stands for the test's X display.
struct Arguments {
    Arguments(const QStringList& list, const QByteArray& liveDisplay)
    {
        storage << QByteArray("VornethLauncher");
        for (const QString& argument : list)
            storage << (argument == QLatin1String("live") ? liveDisplay : argument.toLocal8Bit());
        for (QByteArray& argument : storage)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return int(storage.size()); }
    char** argv() { return pointers.data(); }

    QList<QByteArray> storage;
    std::vector<char*> pointers;
};

// Sets a variable; a null value unsets it, "live" stands for the test's X display.
void setVariable(const char* name, const QByteArray& value, const QByteArray& liveDisplay)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value == "live" ? liveDisplay : value);
}

} // namespace

void tst_SessionPlatform::init()
{
    for (const QByteArray& name : variables) {
        if (qEnvironmentVariableIsSet(name.constData()))
            saved.insert(name, qgetenv(name.constData()));
    }
}

void tst_SessionPlatform::cleanup()
{
    for (const QByteArray& name : variables) {
        if (saved.contains(name))
            qputenv(name.constData(), saved.value(name));
        else
            qunsetenv(name.constData());
    }
    saved.clear();
}

void tst_SessionPlatform::choice_data()
{
    using platform::WindowPlatform;
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<bool>("layerShell");
    QTest::addColumn<bool>("display");
    QTest::addColumn<QByteArray>("chosen");
    QTest::addColumn<bool>("chosenShell");
    QTest::addColumn<WindowPlatform>("expected");

    QTest::newRow("X11 session") << false << false << true << QByteArray() << false
                                 << WindowPlatform::Toolkit;
    QTest::newRow("layer shell, X server too")
        << true << true << true << QByteArray() << false << WindowPlatform::LayerShell;
    QTest::newRow("layer shell alone")
        << true << true << false << QByteArray() << false << WindowPlatform::LayerShell;
    QTest::newRow("no layer shell, X server")
        << true << false << true << QByteArray() << false << WindowPlatform::XWayland;
    QTest::newRow("neither") << true << false << false << QByteArray() << false << WindowPlatform::Compositor;
    // The user's platform stands, whatever the session offers.
    QTest::newRow("user chose X11 with a layer shell")
        << true << true << true << QByteArray("xcb") << false << WindowPlatform::Toolkit;
    QTest::newRow("user chose Wayland with an X server")
        << true << false << true << QByteArray("wayland") << false << WindowPlatform::Toolkit;
    QTest::newRow("user chose Wayland with a layer shell")
        << true << true << true << QByteArray("wayland") << false << WindowPlatform::LayerShell;
    QTest::newRow("user chose offscreen")
        << true << false << true << QByteArray("offscreen") << false << WindowPlatform::Toolkit;
    QTest::newRow("user chose a shell integration")
        << true << true << true << QByteArray() << true << WindowPlatform::Toolkit;
}

void tst_SessionPlatform::choice()
{
    QFETCH(bool, wayland);
    QFETCH(bool, layerShell);
    QFETCH(bool, display);
    QFETCH(QByteArray, chosen);
    QFETCH(bool, chosenShell);
    QFETCH(platform::WindowPlatform, expected);
    platform::SessionFacts facts;
    facts.waylandSession = wayland;
    facts.layerShell = layerShell;
    facts.xDisplay = display;
    facts.chosenPlatform = chosen;
    facts.chosenShell = chosenShell;
    QCOMPARE(platform::chooseWindowPlatform(facts), expected);
}

void tst_SessionPlatform::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("platformVariable"); // QT_QPA_PLATFORM; null: unset
    QTest::addColumn<QByteArray>("display"); // DISPLAY; null: unset; "live": the test's own
    QTest::addColumn<QByteArray>("refusal"); // empty: not refused

    const QByteArray noDisplay = "no X display to open (DISPLAY is not set)";
    const QByteArray deadDisplay = "cannot open the X display \":97\"";
    // The toolkit takes its options with one dash or two; the option beats the variable.
    for (const QString& dashes : { QStringLiteral("-"), QStringLiteral("--") }) {
        const QByteArray prefix = dashes.toLatin1();
        QTest::newRow(prefix + "platform xcb, no DISPLAY")
            << QStringList { dashes + "platform", "xcb" } << QByteArray("offscreen") << QByteArray()
            << noDisplay;
        QTest::newRow(prefix + "platform offscreen needs no display") << QStringList { dashes + "platform",
            "offscreen" } << QByteArray("xcb") << QByteArray() << QByteArray();
        QTest::newRow(prefix + "display of a dead server")
            << QStringList { dashes + "display", ":97" } << QByteArray("xcb") << QByteArray("live")
            << deadDisplay;
        QTest::newRow(prefix + "display of the live server") << QStringList { dashes + "display",
            "live" } << QByteArray("xcb") << QByteArray() << QByteArray();
    }
    // An option left without its value is none.
    QTest::newRow("platform without its value")
        << QStringList { "-platform" } << QByteArray("offscreen") << QByteArray() << QByteArray();
    QTest::newRow("display without its value")
        << QStringList { "-display" } << QByteArray("xcb") << QByteArray(":97") << deadDisplay;
    // Another option whose name begins alike, and one dash too many.
    QTest::newRow("platformtheme is another option")
        << QStringList { "-platformtheme", "xcb" } << QByteArray("offscreen") << QByteArray() << QByteArray();
    QTest::newRow("three dashes are no option")
        << QStringList { "---platform", "xcb" } << QByteArray("offscreen") << QByteArray() << QByteArray();
}

// What the toolkit will try, from its options and the environment, is tried first.
void tst_SessionPlatform::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, platformVariable);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, refusal);
    const QByteArray live = saved.value("DISPLAY");
    QVERIFY(!live.isEmpty());
    setVariable("QT_QPA_PLATFORM", platformVariable, live);
    setVariable("DISPLAY", display, live);
    qunsetenv("XDG_SESSION_TYPE");
    Arguments command(arguments, live);
    QCOMPARE(platform::unusableDisplay(command.argc(), command.argv()), refusal);
}

void tst_SessionPlatform::prepareReadsCommandLine_data()
{
    using platform::WindowPlatform;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<WindowPlatform>("expected");
    QTest::addColumn<QByteArray>("platformAfter"); // QT_QPA_PLATFORM afterwards; null: unset

    // No layer shell here (nobody listens on the Wayland socket), an X server: the session's X
    // server it is, unless the user chose a platform.
    QTest::newRow("no option") << QStringList() << WindowPlatform::XWayland << QByteArray("xcb");
    QTest::newRow("-platform wayland")
        << QStringList { "-platform", "wayland" } << WindowPlatform::Toolkit << QByteArray();
    QTest::newRow("--platform wayland")
        << QStringList { "--platform", "wayland" } << WindowPlatform::Toolkit << QByteArray();
}

void tst_SessionPlatform::prepareReadsCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(platform::WindowPlatform, expected);
    QFETCH(QByteArray, platformAfter);
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("QT_WAYLAND_SHELL_INTEGRATION");
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_DISPLAY", "vorneth-no-compositor");
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    Arguments command(arguments, QByteArray());
    QCOMPARE(platform::prepareWindowPlatform(command.argc(), command.argv()), expected);
    QCOMPARE(qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? qgetenv("QT_QPA_PLATFORM") : QByteArray(),
        platformAfter);
}

void tst_SessionPlatform::sessionEnvironment_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("sessionSets");
    QTest::newRow("unset by the session") << QByteArray("VORNETH_TEST_UNSET") << false;
    QTest::newRow("set by the session") << QByteArray("VORNETH_TEST_SET") << true;
}

// A variable set for this process alone is the session's again while a SessionEnvironment lives, and
// ours after; twice over, as the launcher may start more than one program.
void tst_SessionPlatform::sessionEnvironment()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, sessionSets);
    if (sessionSets)
        qputenv(name.constData(), "the session's");
    platform::setForThisProcess(name.constData(), "ours");
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(qgetenv(name.constData()), QByteArray("ours"));
        {
            const platform::SessionEnvironment session;
            QCOMPARE(qEnvironmentVariableIsSet(name.constData()), sessionSets);
            if (sessionSets)
                QCOMPARE(qgetenv(name.constData()), QByteArray("the session's"));
        }
    }
    QCOMPARE(qgetenv(name.constData()), QByteArray("ours"));
}

QTEST_GUILESS_MAIN(tst_SessionPlatform)
#include "tst_sessionplatform.moc"
