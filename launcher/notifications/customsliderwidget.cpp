#include "launcher/notifications/customsliderwidget.h"

// Placeholder until the card is built.
namespace notifications {
struct CustomSliderWidget::Private { };
CustomSliderWidget::CustomSliderWidget(const QString&, const QString&, const QPixmap&) { }
CustomSliderWidget::~CustomSliderWidget() = default;
void CustomSliderWidget::updateText(const QString&) { }
void CustomSliderWidget::paintEvent(QPaintEvent*) { }
} // namespace notifications
