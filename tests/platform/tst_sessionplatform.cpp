#include "platform/sessionplatform.h"
#include "platform/waylandidle.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

Q_DECLARE_METATYPE(platform::WindowPlatform)
Q_DECLARE_METATYPE(platform::CompositorAnswer)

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
    void silentCompositor();
    void handedDownConnection_data();
    void handedDownConnection();

private:
    // The variables these tests set, as the test found them.
    const QList<QByteArray> variables { "QT_QPA_PLATFORM", "DISPLAY", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY",
        "QT_WAYLAND_SHELL_INTEGRATION", "WAYLAND_SOCKET" };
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

// prepareWindowPlatform() on a thread of its own, so that a probe that never ends fails the test
// instead of holding it.
struct Preparation {
    std::atomic<bool> done { false };
    platform::WindowPlatform choice = platform::WindowPlatform::Toolkit;
    qint64 ms = -1;
};

std::shared_ptr<Preparation> prepareInBackground()
{
    auto preparation = std::make_shared<Preparation>();
    std::thread([preparation] {
        QByteArray name("VornethLauncher");
        char* argv[] = { name.data(), nullptr };
        QElapsedTimer clock;
        clock.start();
        preparation->choice = platform::prepareWindowPlatform(1, argv);
        preparation->ms = clock.elapsed();
        preparation->done = true;
    }).detach();
    return preparation;
}

// The bytes waiting on a socket, up to its end; false when it is still open (nothing more comes now).
bool readToEnd(int fd, QByteArray* bytes)
{
    char buffer[256];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            bytes->append(buffer, int(got));
        else if (got == 0)
            return true;
        else if (errno != EINTR)
            return false;
    }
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
    using platform::CompositorAnswer;
    using platform::WindowPlatform;
    QTest::addColumn<bool>("wayland"); // XDG_SESSION_TYPE is wayland
    QTest::addColumn<QByteArray>("chosen"); // the user's platform list
    QTest::addColumn<QByteArray>("chosenShell"); // QT_WAYLAND_SHELL_INTEGRATION
    QTest::addColumn<CompositorAnswer>("compositor");
    QTest::addColumn<bool>("layerShell"); // the compositor offers one
    QTest::addColumn<bool>("layerShellPlugin");
    QTest::addColumn<bool>("display"); // an X server opens
    QTest::addColumn<WindowPlatform>("expected");
    QTest::addColumn<QByteArray>("starting"); // the entry the toolkit starts
    QTest::addColumn<QByteArray>("because"); // in the log's line; empty: no line

    const CompositorAnswer answered = CompositorAnswer::Answered;
    const QByteArray noLayerShell = "offers no layer shell";
    QTest::newRow("X11 session") << false << QByteArray() << QByteArray() << CompositorAnswer::None << false
                                 << false << true << WindowPlatform::Toolkit << QByteArray("xcb")
                                 << QByteArray();
    QTest::newRow("layer shell, X server too")
        << true << QByteArray() << QByteArray() << answered << true << true << true
        << WindowPlatform::LayerShell << QByteArray("wayland") << QByteArray("offers a layer shell");
    QTest::newRow("layer shell alone")
        << true << QByteArray() << QByteArray() << answered << true << true << false
        << WindowPlatform::LayerShell << QByteArray("wayland") << QByteArray("offers a layer shell");
    QTest::newRow("no layer shell, X server")
        << true << QByteArray() << QByteArray() << answered << false << true << true
        << WindowPlatform::XWayland << QByteArray("wayland") << noLayerShell;
    QTest::newRow("neither") << true << QByteArray() << QByteArray() << answered << false << true << false
                             << WindowPlatform::Compositor << QByteArray("wayland")
                             << QByteArray("offers no layer shell, and there is no X server");
    // The user's platform stands, whatever the session offers.
    QTest::newRow("user chose X11 with a layer shell")
        << true << QByteArray("xcb") << QByteArray() << answered << true << true << true
        << WindowPlatform::Toolkit << QByteArray("xcb") << QByteArray();
    QTest::newRow("user chose Wayland with an X server")
        << true << QByteArray("wayland") << QByteArray() << answered << false << true << true
        << WindowPlatform::Toolkit << QByteArray("wayland") << noLayerShell;
    QTest::newRow("user chose Wayland with a layer shell")
        << true << QByteArray("wayland") << QByteArray() << answered << true << true << true
        << WindowPlatform::LayerShell << QByteArray("wayland") << QByteArray("offers a layer shell");
    QTest::newRow("user chose offscreen")
        << true << QByteArray("offscreen") << QByteArray() << answered << false << true << true
        << WindowPlatform::Toolkit << QByteArray("offscreen") << QByteArray();
    // A list, as the toolkit reads it: the first entry that can start, names in any case, with
    // their arguments.
    QTest::newRow("X11 first, no X server")
        << true << QByteArray("xcb;wayland") << QByteArray() << answered << true << true << false
        << WindowPlatform::LayerShell << QByteArray("wayland") << QByteArray("offers a layer shell");
    QTest::newRow("X11 first, X server")
        << true << QByteArray("xcb;wayland") << QByteArray() << answered << true << true << true
        << WindowPlatform::Toolkit << QByteArray("xcb") << QByteArray();
    QTest::newRow("Wayland with arguments")
        << true << QByteArray("WAYLAND:option;xcb") << QByteArray() << answered << true << true << true
        << WindowPlatform::LayerShell << QByteArray("WAYLAND:option") << QByteArray("layer shell");
    QTest::newRow("Wayland first, silent compositor")
        << true << QByteArray("wayland;xcb") << QByteArray() << CompositorAnswer::Silent << false << true
        << true << WindowPlatform::Toolkit << QByteArray("xcb") << QByteArray();
    QTest::newRow("nothing starts") << true << QByteArray("xcb;wayland") << QByteArray()
                                    << CompositorAnswer::None << false << true << false
                                    << WindowPlatform::Toolkit << QByteArray() << QByteArray();
    // Where the layer shell cannot place the cards, the X server does, and the log says why.
    QTest::newRow("another shell integration, X server")
        << true << QByteArray() << QByteArray("xdg-shell") << answered << true << true << true
        << WindowPlatform::XWayland << QByteArray("wayland")
        << QByteArray("another shell integration (xdg-shell)");
    QTest::newRow("another shell integration alone")
        << true << QByteArray() << QByteArray("xdg-shell") << answered << true << true << false
        << WindowPlatform::Compositor << QByteArray("wayland")
        << QByteArray("another shell integration (xdg-shell), and there is no X server");
    QTest::newRow("the layer shell named by the user")
        << true << QByteArray() << QByteArray("layer-shell") << answered << true << true << true
        << WindowPlatform::LayerShell << QByteArray("wayland") << QByteArray("offers a layer shell");
    QTest::newRow("no layer-shell plugin, X server")
        << true << QByteArray() << QByteArray() << answered << true << false << true
        << WindowPlatform::XWayland << QByteArray("wayland")
        << QByteArray("layer-shell plugin (layer-shell-qt) is not installed");
    QTest::newRow("no layer-shell plugin alone")
        << true << QByteArray() << QByteArray() << answered << true << false << false
        << WindowPlatform::Compositor << QByteArray("wayland")
        << QByteArray("is not installed, and there is no X server");
    QTest::newRow("silent compositor, X server")
        << true << QByteArray() << QByteArray() << CompositorAnswer::Silent << false << true << true
        << WindowPlatform::XWayland << QByteArray("xcb") << QByteArray("did not answer within 5000 ms");
    QTest::newRow("silent compositor alone")
        << true << QByteArray() << QByteArray() << CompositorAnswer::Silent << false << true << false
        << WindowPlatform::Toolkit << QByteArray() << QByteArray();
    QTest::newRow("no compositor, X server")
        << true << QByteArray() << QByteArray() << CompositorAnswer::None << false << true << true
        << WindowPlatform::XWayland << QByteArray("xcb") << QByteArray("No Wayland compositor");
    // A connection handed down is the toolkit's: nobody asks it for a layer shell.
    QTest::newRow("handed down, X server")
        << true << QByteArray() << QByteArray() << CompositorAnswer::HandedDown << false << true << true
        << WindowPlatform::XWayland << QByteArray("wayland") << QByteArray("handed its connection down");
    QTest::newRow("handed down alone")
        << true << QByteArray() << QByteArray() << CompositorAnswer::HandedDown << false << true << false
        << WindowPlatform::Compositor << QByteArray("wayland") << QByteArray("handed its connection down");
}

void tst_SessionPlatform::choice()
{
    QFETCH(bool, wayland);
    QFETCH(QByteArray, chosen);
    QFETCH(QByteArray, chosenShell);
    QFETCH(platform::CompositorAnswer, compositor);
    QFETCH(bool, layerShell);
    QFETCH(bool, layerShellPlugin);
    QFETCH(bool, display);
    QFETCH(platform::WindowPlatform, expected);
    QFETCH(QByteArray, starting);
    QFETCH(QByteArray, because);
    platform::SessionFacts facts;
    facts.waylandSession = wayland;
    facts.chosenPlatform = chosen;
    facts.chosenShell = chosenShell;
    facts.waylandPlugin = true;
    facts.compositor = compositor;
    facts.layerShell = layerShell;
    facts.layerShellPlugin = layerShellPlugin;
    facts.xDisplay = display;
    QCOMPARE(platform::startingPlatform(facts), starting);
    const platform::WindowPlatform choice = platform::chooseWindowPlatform(facts);
    QCOMPARE(choice, expected);
    const QByteArray note = platform::explainWindowPlatform(facts, choice);
    if (because.isEmpty())
        QCOMPARE(note, QByteArray());
    else
        QVERIFY2(note.contains(because), note.constData());
    // Never a compositor without a layer shell where it has one.
    if (layerShell)
        QVERIFY2(!note.contains("no layer shell"), note.constData());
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
    // Given twice, the last counts, as the toolkit reads it.
    QTest::newRow("platform twice, offscreen last")
        << QStringList { "-platform", "xcb", "-platform", "offscreen" } << QByteArray() << QByteArray()
        << QByteArray();
    QTest::newRow("platform twice, xcb last") << QStringList { "-platform", "offscreen", "--platform", "xcb" }
                                              << QByteArray() << QByteArray() << noDisplay;
    QTest::newRow("display twice, the dead one last") << QStringList { "-display", "live", "-display", ":97" }
                                                      << QByteArray("xcb") << QByteArray() << deadDisplay;
    QTest::newRow("display twice, the live one last") << QStringList { "-display", ":97", "-display", "live" }
                                                      << QByteArray("xcb") << QByteArray() << QByteArray();
    // A value is no option of its own: "-platform" as the value of -platform.
    QTest::newRow("platform as the value")
        << QStringList { "-platform", "-platform", "xcb" } << QByteArray() << QByteArray() << QByteArray();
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

// A compositor's socket that takes connections and never answers, beside a working X server: the
// probe gives up after its time, and the launcher goes on to X. A real listening socket: the kernel
// takes the connection, nobody reads it.
void tst_SessionPlatform::silentCompositor()
{
    const QByteArray path = qgetenv("XDG_RUNTIME_DIR") + "/vorneth-silent-compositor";
    QVERIFY(!qgetenv("XDG_RUNTIME_DIR").isEmpty());
    ::unlink(path.constData());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QVERIFY(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 8) == 0);
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("QT_WAYLAND_SHELL_INTEGRATION");
    qunsetenv("WAYLAND_SOCKET");
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_DISPLAY", path);
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));

    const std::shared_ptr<Preparation> preparation = prepareInBackground();
    // Bounded: it ends (however loaded the machine, well within this), and not before its five
    // seconds (a coarse timer may end 5 % early).
    QTRY_VERIFY_WITH_TIMEOUT(preparation->done, 20000);
    QVERIFY2(preparation->ms >= 4750, qPrintable(QString::number(preparation->ms)));
    QCOMPARE(preparation->choice, platform::WindowPlatform::XWayland);
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("xcb"));
    QVERIFY2(platform::windowPlatformNote().contains("did not answer"),
        platform::windowPlatformNote().constData());
    // It asked (the registry and a sync, 12 bytes each), and hung up when it gave up.
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    QVERIFY(connection >= 0);
    QByteArray asked;
    QVERIFY2(readToEnd(connection, &asked), "the probe's connection is still open");
    QCOMPARE(asked.size(), 24);
    ::close(connection);
    ::close(listener);
    ::unlink(path.constData());
}

void tst_SessionPlatform::handedDownConnection_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("xServer");
    QTest::newRow("the probe, X server") << QStringLiteral("probe") << true;
    QTest::newRow("the probe alone") << QStringLiteral("probe") << false;
    QTest::newRow("the idle source") << QStringLiteral("idle") << false;
}

// Started as a compositor starts a client: a connected socket in WAYLAND_SOCKET, no WAYLAND_DISPLAY.
// That connection is the toolkit's: neither the probe nor the idle source writes on it, closes it
// or takes it from the environment; where the toolkit will not take it (the launcher runs on X), no
// program the launcher starts inherits it either. The compositor's end is the test's.
void tst_SessionPlatform::handedDownConnection()
{
    QFETCH(QString, user);
    QFETCH(bool, xServer);
    int pair[2];
    QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    const int compositorEnd = pair[0];
    const int handedDown = pair[1];
    ::fcntl(compositorEnd, F_SETFD, FD_CLOEXEC);
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("QT_WAYLAND_SHELL_INTEGRATION");
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_SOCKET", QByteArray::number(handedDown));
    if (!xServer)
        qunsetenv("DISPLAY");

    if (user == QLatin1String("probe")) {
        const std::shared_ptr<Preparation> preparation = prepareInBackground();
        QTRY_VERIFY_WITH_TIMEOUT(preparation->done, 20000);
        QCOMPARE(preparation->choice,
            xServer ? platform::WindowPlatform::XWayland : platform::WindowPlatform::Compositor);
        QVERIFY2(platform::windowPlatformNote().contains("handed its connection down"),
            platform::windowPlatformNote().constData());
        // On X it is nobody's: out of the environment, and closed in the programs it starts.
        QCOMPARE(qEnvironmentVariableIsSet("WAYLAND_SOCKET"), !xServer);
        QCOMPARE(::fcntl(handedDown, F_GETFD) & FD_CLOEXEC, xServer ? FD_CLOEXEC : 0);
    } else {
        platform::WaylandIdleSource source;
        // Nothing to connect to by name; the handed-down connection is not for it.
        QTRY_COMPARE_WITH_TIMEOUT(source.state(), platform::WaylandIdleSource::State::Unavailable, 20000);
        QCOMPARE(qgetenv("WAYLAND_SOCKET"), QByteArray::number(handedDown));
    }
    QVERIFY2(::fcntl(handedDown, F_GETFD) != -1, "the handed-down connection was closed");
    QByteArray written;
    QVERIFY2(!readToEnd(compositorEnd, &written), "the handed-down connection was closed");
    QCOMPARE(written, QByteArray());
    ::close(handedDown);
    ::close(compositorEnd);
}

QTEST_GUILESS_MAIN(tst_SessionPlatform)
#include "tst_sessionplatform.moc"
