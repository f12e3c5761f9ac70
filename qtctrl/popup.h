#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>

#include <memory>

class QWidget;

namespace qtctrl {

// A frameless translucent window around one content widget, with an optional soft shadow.
class Popup : public QObject {
    Q_OBJECT
public:
    explicit Popup(QWidget* parent = nullptr);
    ~Popup() override;

    void setToolTipWindow(bool on);
    void setBackgroundColor(const QColor& color);
    void setWidget(QWidget* widget); // takes ownership; the previous content widget is deleted
    void setContentSize(const QSize& size);
    void showAt(const QPoint& globalPos); // where the content's top-left goes
    void hide();
    void setShadowEnabled(bool enabled);

Q_SIGNALS:
    void visibleChanged(bool visible);
    void mouseEntered();
    void mouseLeaved();

private:
    Q_DISABLE_COPY(Popup)
    class Impl;
    QPointer<Impl> d; // a window: deleted by us or, first, by its parent widget
};

} // namespace qtctrl
