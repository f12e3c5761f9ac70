#pragma once

#include <QApplication>
#include <QList>
#include <QWidget>

// Which tooltips are on screen: the kit's bubbles, or Qt's own tooltip label.
namespace testsupport {

// The kit's bubbles: tooltip windows that are not Qt's own tooltip label.
inline QList<QWidget*> bubbles()
{
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowType() == Qt::ToolTip && w->isVisible() && !w->inherits("QTipLabel"))
            found << w;
    }
    return found;
}

inline bool qtTipShown()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            return true;
    }
    return false;
}

} // namespace testsupport
