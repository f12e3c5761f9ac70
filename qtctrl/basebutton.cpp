/*
 * Turns mouse, key, focus, hover and enabled events into one widget state and into clicks. The
 * handlers change the pressed and hovered flags first and then call updateVisualState(), which
 * derives the visual from them, passes it to reportState() and starts or stops the repeat timer.
 * reportState() drops repeats and hands real changes to stateChanged(). A release inside the
 * button or an activating key goes through activate(), which toggles first and emits clicked
 * afterwards.
 */
#include "qtctrl/basebutton.h"

#include "qtctrl/accessibility.h"
#include "qtctrl/tooltip.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>

#include <atomic>

namespace qtctrl {
namespace {

constexpr int firstRepeatDelayMs = 500;
constexpr int repeatIntervalMs = 100;

std::atomic<int> buttonCounter { 0 };

} // namespace

BaseButton::BaseButton(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("BaseButton") + QString::number(++buttonCounter));
    accessibility::install();
    installCustomToolTipPainter(this);
    // The first timeout comes after 500 ms and shortens the interval for the next ones: a button
    // held for 750 ms clicks at 500, 600 and 700 ms.
    connect(&autoRepeatTimer, &QTimer::timeout, this, [this] {
        Q_EMIT clicked(checked);
        autoRepeatTimer.setInterval(repeatIntervalMs);
    });
    setFocusPolicy(Qt::NoFocus);
}

BaseButton::~BaseButton() = default;

bool BaseButton::isChecked() const
{
    return checkable && checked;
}

void BaseButton::setChecked(bool value)
{
    if (!checkable)
        return;
    // Until checkedSet is true even the initial value passes, so a first setChecked(false) still
    // emits toggled.
    if (checkedSet && value == checked)
        return;
    checked = value;
    checkedSet = true;
    Q_EMIT toggled(value);
}

bool BaseButton::isCheckable() const
{
    return checkable;
}

void BaseButton::setCheckable(bool value)
{
    if (value == checkable)
        return;
    checkable = value;
    // Together with the guard in setChecked() this keeps checked false whenever the button is not
    // checkable.
    checked = false;
}

bool BaseButton::autoRepeat() const
{
    return autoRepeatEnabled;
}

void BaseButton::setAutoRepeat(bool value)
{
    autoRepeatEnabled = value;
}

bool BaseButton::isDown() const
{
    return currentState.visual == base::WidgetState::Pressed;
}

base::WidgetState BaseButton::state() const
{
    return currentState;
}

void BaseButton::setVariant(int variant)
{
    reportState({ variant, currentState.visual });
}

void BaseButton::click()
{
    if (!isEnabled())
        return;
    // The visual returns to normal before the signals go out, so their receivers do not see a
    // pressed button.
    reportState({ currentState.variant, base::WidgetState::Normal });
    setChecked(!isChecked());
    Q_EMIT clicked(checked);
}

void BaseButton::activate()
{
    setChecked(!isChecked());
    Q_EMIT clicked(isChecked());
}

void BaseButton::reportState(const base::WidgetState& state)
{
    // The default state equals variant 0 with the normal visual; without stateSet a first report
    // of just that would be swallowed.
    if (stateSet && state == currentState)
        return;
    currentState = state;
    stateSet = true;
    stateChanged(state);
}

void BaseButton::updateVisualState(const QMouseEvent* event)
{
    int visual = base::WidgetState::Normal;
    if (!isEnabled()) {
        visual = base::WidgetState::Disabled;
    } else if (pressed) {
        // Callers without a mouse event use the global cursor position. Dragging a held button
        // outside its rectangle shows hover, and dragging back shows pressed again.
        const QPoint pos = event ? event->pos() : mapFromGlobal(QCursor::pos());
        visual = rect().contains(pos) ? base::WidgetState::Pressed : base::WidgetState::Hover;
    } else if (hovered) {
        visual = base::WidgetState::Hover;
    }
    reportState({ currentState.variant, visual });

    if (autoRepeatEnabled && pressed && isEnabled() && underMouse()) {
        // Mouse moves during a hold come through here too; restarting a running timer would push
        // the next click back each time.
        if (!autoRepeatTimer.isActive())
            autoRepeatTimer.start(firstRepeatDelayMs);
    } else {
        autoRepeatTimer.stop();
    }
}

void BaseButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressed = true;
    updateVisualState(event);
}

void BaseButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    updateVisualState(event);
}

void BaseButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A press cancelled by disabling or hiding the button must not click on the later release.
    const bool wasPressed = pressed;
    pressed = false;
    updateVisualState(event);
    if (wasPressed && rect().contains(event->pos()))
        activate();
}

void BaseButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activate();
        break;
    default:
        QWidget::keyPressEvent(event);
        break;
    }
}

void BaseButton::focusInEvent(QFocusEvent* event)
{
    updateVisualState();
    event->accept();
}

void BaseButton::focusOutEvent(QFocusEvent* event)
{
    updateVisualState();
    event->accept();
}

void BaseButton::enterEvent(QEvent* /*event*/)
{
    hovered = true;
    updateVisualState();
}

void BaseButton::leaveEvent(QEvent* /*event*/)
{
    hovered = false;
    updateVisualState();
}

void BaseButton::hideEvent(QHideEvent* /*event*/)
{
    pressed = false;
    updateVisualState();
}

void BaseButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        pressed = false;
        updateVisualState();
    }
    QWidget::changeEvent(event);
}

void BaseButton::stateChanged(const base::WidgetState& /*state*/) { }

} // namespace qtctrl
