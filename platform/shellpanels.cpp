#include "platform/shellpanels.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QHash>

#include <algorithm>
#include <iterator>

namespace platform {

namespace {

const QString plasmaShell = QStringLiteral("org.kde.plasmashell");

// Read-only: a line a panel, "x y width height" of its screen, its edge, its thickness and whether
// it hides. The shell's scripting interface is the one place that tells where its panels are.
const QString panelScript = QStringLiteral(
    "print(panels().map(function (p) { var g = screenGeometry(p.screen);"
    " return [g.x, g.y, g.width, g.height, p.location, p.height, p.hiding].join(' '); }).join('\\n'));");

bool edgeOf(const QString& location, Qt::Edge* edge)
{
    static const QHash<QString, Qt::Edge> edges { { QStringLiteral("top"), Qt::TopEdge },
        { QStringLiteral("bottom"), Qt::BottomEdge }, { QStringLiteral("left"), Qt::LeftEdge },
        { QStringLiteral("right"), Qt::RightEdge } };
    const auto found = edges.constFind(location);
    if (found == edges.constEnd())
        return false;
    *edge = *found;
    return true;
}

} // namespace

ShellPanels::ShellPanels(QObject* parent)
    : QObject(parent)
{
    refresh();
}

ShellPanels::~ShellPanels() = default;

QMargins ShellPanels::room(const QRect& output) const
{
    QMargins margins;
    for (const Panel& panel : panels) {
        if (panel.output != output)
            continue;
        switch (panel.edge) {
        case Qt::TopEdge:
            margins.setTop(qMax(margins.top(), panel.thickness));
            break;
        case Qt::BottomEdge:
            margins.setBottom(qMax(margins.bottom(), panel.thickness));
            break;
        case Qt::LeftEdge:
            margins.setLeft(qMax(margins.left(), panel.thickness));
            break;
        case Qt::RightEdge:
            margins.setRight(qMax(margins.right(), panel.thickness));
            break;
        }
    }
    return margins;
}

void ShellPanels::refresh()
{
    // One question at a time; a refresh meanwhile asks once more when the answer is in, so the
    // newest state is what stays.
    if (pending) {
        askAgain = true;
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(plasmaShell, QStringLiteral("/PlasmaShell"),
        QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
    call << panelScript;
    // Not started by the question: no shell, no panels (an error, which leaves no room).
    call.setAutoStartService(false);
    pending = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        pending = nullptr;
        const QDBusPendingReply<QString> reply = *call;
        // No shell running is no news.
        const bool noShell = reply.error().type() == QDBusError::ServiceUnknown
            || reply.error().name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
        if (reply.isError() && !noShell)
            qDebug() << "The desktop shell did not tell where its panels are:" << reply.error().message();
        take(reply.isError() ? QVector<Panel>() : parse(reply.value()));
        if (askAgain) {
            askAgain = false;
            refresh();
        }
    });
}

QVector<ShellPanels::Panel> ShellPanels::parse(const QString& answer)
{
    QVector<Panel> parsed;
    for (const QString& line : answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() != 7)
            continue;
        // Only a panel always shown keeps its room; one that hides or lets windows cover it does not.
        if (fields.at(6) != QLatin1String("none"))
            continue;
        bool ok[5] {};
        const QRect output(fields.at(0).toInt(&ok[0]), fields.at(1).toInt(&ok[1]), fields.at(2).toInt(&ok[2]),
            fields.at(3).toInt(&ok[3]));
        Panel panel { output, Qt::BottomEdge, fields.at(5).toInt(&ok[4]) };
        if (std::find(std::begin(ok), std::end(ok), false) != std::end(ok)
            || !edgeOf(fields.at(4), &panel.edge))
            continue;
        // Never more than half the screen: what is left is still somewhere to show a card.
        const int across
            = panel.edge == Qt::TopEdge || panel.edge == Qt::BottomEdge ? output.height() : output.width();
        if (output.isEmpty() || panel.thickness <= 0 || panel.thickness > across / 2)
            continue;
        parsed << panel;
    }
    return parsed;
}

void ShellPanels::take(const QVector<Panel>& answer)
{
    const auto same = [](const Panel& one, const Panel& other) {
        return one.output == other.output && one.edge == other.edge && one.thickness == other.thickness;
    };
    if (std::equal(answer.begin(), answer.end(), panels.begin(), panels.end(), same))
        return;
    panels = answer;
    emit changed();
}

} // namespace platform
