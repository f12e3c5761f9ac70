#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

// The virtual desktop as a user's tools see it: windows through xwininfo, input through xdotool.
namespace testsupport {

struct Window {
    QString id;
    QRect geometry;
};

// Runs a desktop tool to its end and returns what it printed.
QString runTool(const QString& program, const QStringList& arguments);

// The viewable windows of a process, with their places on the screen.
QList<Window> viewableWindows(qint64 pid);

// The tray host's panel that run-desktop --tray starts: 200 x 32 pixels in the top right corner.
extern const QRect trayPanel;

// Where the process's tray icon sits in that panel; an empty rectangle while it is not docked.
QRect dockedIcon(qint64 pid);

// A reminder card's window at 96 DPI: the 382 x 90 card inside its 6-pixel shadow band.
extern const QSize cardWindowSize;

// The process's viewable card windows.
QList<Window> cardWindows(qint64 pid);

// xdotool with these arguments (mousemove, click, key ...).
void xdotool(const QStringList& arguments);

// The root window's _NET_WORKAREA, as a window manager with a panel sets it; an empty rectangle
// removes it, so the whole screen counts as available again.
void setWorkArea(const QRect& area);

// A screenshot of the whole screen, or of one rectangle of it, as PNG.
void screenshot(const QString& fileName, const QRect& area = QRect());

} // namespace testsupport
