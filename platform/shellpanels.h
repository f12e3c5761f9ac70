#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QVector>

class QDBusPendingCallWatcher;

namespace platform {

// The room the desktop shell's own panels keep along the outputs' edges, where the compositor does
// not count it for layer surfaces: Plasma's panels reserve theirs through a protocol of KWin's own,
// so a layer surface that keeps clear of every exclusive zone still lies over them. Asked of the
// shell itself when constructed and whenever refresh() is called, as it tells nobody when a panel
// changes; nothing while no such shell runs.
class ShellPanels : public QObject {
    Q_OBJECT
public:
    explicit ShellPanels(QObject* parent = nullptr);
    ~ShellPanels() override;

    // The room that panels always shown keep at each edge of the output with this geometry, in
    // the shell's logical coordinates.
    QMargins room(const QRect& output) const;

    // Asks the shell again; changed() follows when its answer differs.
    void refresh();

Q_SIGNALS:
    void changed();

private:
    struct Panel {
        QRect output;
        Qt::Edge edge;
        int thickness;
    };
    static QVector<Panel> parse(const QString& answer);
    void take(const QVector<Panel>& answer);

    QDBusPendingCallWatcher* pending = nullptr;
    bool askAgain = false;
    QVector<Panel> panels;
};

} // namespace platform
