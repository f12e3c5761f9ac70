#pragma once

#include "qtctrl/base/widgetstate.h"

#include <QTimer>
#include <QWidget>

class QMouseEvent;

namespace qtctrl {

// Button logic without a look: tracks hover, press and enabled state as a WidgetState,
// reports each change to stateChanged(), and emits clicked (repeatedly while held, on request).
class BaseButton : public QWidget {
    Q_OBJECT
public:
    explicit BaseButton(QWidget* parent = nullptr);
    ~BaseButton() override;

    bool isChecked() const;
    void setChecked(bool checked);
    bool isCheckable() const;
    void setCheckable(bool checkable);
    bool autoRepeat() const;
    void setAutoRepeat(bool autoRepeat);

    bool isDown() const;
    base::WidgetState state() const;
    void setVariant(int variant);

    void click();

Q_SIGNALS:
    void clicked(bool checked = false);
    void toggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

    // Called with every new state, and always with the first one.
    virtual void stateChanged(const base::WidgetState& state);

private:
    Q_DISABLE_COPY(BaseButton)
    void reportState(const base::WidgetState& state);
    void updateVisualState(const QMouseEvent* event = nullptr);
    void activate();

    QTimer autoRepeatTimer;
    bool pressed = false;
    bool hovered = false;
    bool autoRepeatEnabled = false;
    bool checkable = false;
    bool checked = false;
    bool checkedSet = false;
    base::WidgetState currentState;
    bool stateSet = false;
};

} // namespace qtctrl
