#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QPoint;
class QWidget;

namespace qtctrl {

class CustomToolTipPainter;

// Shows the widget's toolTip() in the kit's dark bubble instead of Qt's own tooltip.
// The painter is a child of the widget and lives as long as it.
CustomToolTipPainter* installCustomToolTipPainter(QWidget* widget);

// One dark bubble with a word-wrapped white text. It deletes itself once its window is hidden.
class ToolTip : public QObject {
    Q_OBJECT
public:
    explicit ToolTip(QWidget* parent = nullptr);
    ~ToolTip() override;

    void setText(const QString& text);
    void showAt(const QPoint& globalPos); // top-left a little under the given point
    void hide();

private:
    Q_DISABLE_COPY(ToolTip)
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qtctrl
