#pragma once

#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <memory>
#include <sys/types.h>

namespace testsupport {

// A headless Wayland session of another user: the compositors refuse to run as root, and a session
// runs as its user anyway. Its home and runtime folder live outside the test's private tree, which
// that user cannot enter; everything is stopped and removed with the object.
class WaylandSession {
public:
    static constexpr uid_t uid = 65534; // nobody
    static constexpr gid_t gid = 65534;

    struct Options {
        bool xwayland = false; // an X server for X clients, as the session offers it
        int bottomBar = 0; // the height of a bar at the output's bottom, none at 0 (sway)
        QString scale = QStringLiteral("1"); // the output's scale (sway)
        QSize resolution { 1920, 1080 }; // the output's mode (sway)
        // Where each output lies in the layout, HEADLESS-1 (the toolkit's primary screen) first, all
        // of the same mode and scale; empty for one output where sway puts it (sway).
        QVector<QPoint> positions {};
        // The bar hosts status-notifier items (sway, with a bottom bar): the session then has a bus
        // of its own, which the bar and the clients share.
        bool tray = false;
    };

    WaylandSession();
    ~WaylandSession();

    // Starts sway (headless, no input devices, software rendering) and waits until it takes
    // clients. Returns an empty text when it runs, else why it cannot run here.
    QString startSway(const Options& options, int timeoutMs = 20000);

    // Starts KWin (virtual output, no X server) on a session bus of the user's own, with its
    // screenshot service open to every client there and its fake input to the session's clients,
    // and waits until it takes clients. Returns an empty text when it runs, else why it cannot run
    // here. It runs from a copy of its binary: the installed one carries a file capability that a
    // sandbox may refuse to another user.
    QString startKWin(int timeoutMs = 20000);

    // Starts mutter (headless, one virtual monitor, its X server only when asked) on a session bus
    // of the user's own, and waits until it takes clients and owns its idle monitor on that bus.
    // Returns an empty text when it runs, else why it cannot run here.
    QString startMutter(const Options& options, int timeoutMs = 20000);
    QString startMutter(int timeoutMs = 20000);

    // The command prefix that runs a program as the session's user.
    QStringList asUser() const;
    // A built program as the session's user may run it: itself where that user may read the build
    // tree, else a copy in the session's folder with the layer-shell module beside it as in the
    // build tree. A checkout in a folder only its owner enters lets that user start the program
    // but neither load the module nor let the compositor read where the program lies (KWin then
    // refuses it fake input, GNOME names its window "exe").
    QString userProgram(const QString& program) const;
    // What a client of the session gets: its runtime folder, WAYLAND_DISPLAY, XDG_SESSION_TYPE,
    // DISPLAY of the session's X server when there is one, and the session's bus (mutter's, or
    // sway's with a tray) or none.
    QProcessEnvironment clientEnvironment() const;
    // The session's bus, which the test's own user may join too; empty without one.
    QString busAddress() const { return m_busAddress; }
    // XWayland's display name; empty without it.
    QString x11Display() const { return m_x11Display; }

    // Which compositor runs: "sway", "kwin" or "mutter"; empty before one starts.
    QString compositor() const { return m_name; }

    // Runs swaymsg with these arguments to its end; true when sway carried the command out
    // (false on KWin).
    bool swaymsg(const QStringList& arguments) const;
    // What swaymsg with these arguments prints (a query's answer); empty when it failed.
    QByteArray swayQuery(const QStringList& arguments) const;

    // The compositor's output so far, for a failing test's message.
    QString log() const;

protected:
    QString makeFolders();
    // Starts the session's bus, which activates only the services named in m_activatable (none by
    // default); an empty text when it takes connections.
    QString startBus(const QDeadlineTimer& deadline);
    QProcessEnvironment compositorEnvironment() const;
    // Starts the compositor (sway, kwin, mutter) as the session's user, in its home.
    void startCompositor(
        const QString& name, const QProcessEnvironment& environment, const QStringList& command);
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_home;
    QString m_runtime;
    QString m_lsanOptions; // the leak checker's options, with suppressions the user may read
    QProcess m_bus;
    QString m_busAddress;
    mutable QProcess m_compositor;
    mutable QByteArray m_output;
    QString m_waylandDisplay;
    QString m_x11Display;
    QString m_x11Authority;
    QString m_ipcSocket;
    QString m_name;
    // D-Bus service files (from the system's folder) that the session's bus may activate, as a
    // desktop's own session bus does for its helpers.
    QStringList m_activatable;
    // What the desktop sets for the whole session: its programs and their clients get it.
    QProcessEnvironment m_desktop;
};

} // namespace testsupport
