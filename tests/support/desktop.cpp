/*
 * Inspects and drives an X11 desktop through command-line tools, starting a process for each step.
 * viewableWindows() lists the windows of a process; dockedIcon() and cardWindows() pick from that
 * list by place or size alone. Exit codes are dropped, so a tool that cannot start looks like one
 * that found nothing.
 */
#include "tests/support/desktop.h"

#include <QProcess>
#include <QRegularExpression>

namespace testsupport {

QString runTool(const QString& program, const QStringList& arguments)
{
    // The wait ends after ten seconds. A tool still running then is killed as the QProcess goes
    // out of scope, and what it has printed so far is returned.
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QList<Window> viewableWindows(qint64 pid)
{
    QList<Window> windows;
    const QStringList ids = runTool(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid) })
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const QString info = runTool(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        // A window closed since the search has no map state to report and is skipped here as well.
        if (!info.contains(QLatin1String("Map State: IsViewable")))
            continue;
        // Reads the number after a label, negative for a place off the screen, 0 when the label is
        // absent. The match is case-sensitive, so "Width" passes over "Border width".
        const auto number = [&info](const char* label) {
            const QRegularExpression pattern(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"));
            return pattern.match(info).captured(1).toInt();
        };
        windows.append({ id,
            QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                number("Height")) });
    }
    return windows;
}

const QRect trayPanel(1720, 0, 200, 32);

QRect dockedIcon(qint64 pid)
{
    for (const Window& window : viewableWindows(pid)) {
        if (trayPanel.contains(window.geometry))
            return window.geometry;
    }
    return {};
}

const QSize cardWindowSize(394, 102);

QList<Window> cardWindows(qint64 pid)
{
    QList<Window> cards;
    for (const Window& window : viewableWindows(pid)) {
        if (window.geometry.size() == cardWindowSize)
            cards << window;
    }
    return cards;
}

void xdotool(const QStringList& arguments)
{
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

void setWorkArea(const QRect& area)
{
    if (area.isNull()) {
        QProcess::execute(QStringLiteral("xprop"),
            { QStringLiteral("-root"), QStringLiteral("-remove"), QStringLiteral("_NET_WORKAREA") });
        return;
    }
    QProcess::execute(QStringLiteral("xprop"),
        { QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_WORKAREA"),
            QStringLiteral("32c"), QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"),
            QStringLiteral("%1, %2, %3, %4")
                .arg(area.x())
                .arg(area.y())
                .arg(area.width())
                .arg(area.height()) });
}

void screenshot(const QString& fileName, const QRect& area)
{
    QStringList arguments { QStringLiteral("-window"), QStringLiteral("root") };
    // The default QRect is not valid and means the whole screen. A 394 x 102 area at (1519,968)
    // becomes 394x102+1519+968.
    if (area.isValid())
        arguments
            << QStringLiteral("-crop")
            << QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
    QProcess::execute(QStringLiteral("import"), arguments << fileName);
}

} // namespace testsupport
