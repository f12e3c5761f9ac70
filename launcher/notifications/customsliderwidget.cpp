#include "launcher/notifications/customsliderwidget.h"

#include "qtctrl/dpi.h"
#include "qtctrl/font.h"
#include "qtctrl/iconedbutton.h"
#include "qtctrl/plaintext.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QTimer>

namespace notifications {
namespace {

int stripeWidth()
{
    static const int width = qtctrl::dpi::scaleX(12);
    return width;
}

QColor textColor()
{
    return QColor(0, 0, 0, 180);
}

// To assistive technology the card is an alert: named by its title, described by its message.
QAccessibleInterface* accessibleCard(const QString& className, QObject* object)
{
    if (className == QLatin1String("notifications::CustomSliderWidget"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

struct CustomSliderWidget::Private {
    explicit Private(CustomSliderWidget* owner)
        : owner(owner)
    { }

    CustomSliderWidget* const owner;
    QLabel* titleLabel = nullptr;
    qtctrl::PlainText* text = nullptr;
    QLabel* iconLabel = nullptr;
    qtctrl::IconedButton* closeButton = nullptr;

    // An Arabic reminder reads from the right: its lines start at the right edge and its closing
    // punctuation lands on the left, which a left-to-right paragraph gets wrong.
    void setText(const QString& value)
    {
        text->setTextDirection(value.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        text->setText(value);
        owner->setAccessibleDescription(value);
    }
};

CustomSliderWidget::CustomSliderWidget(
    const QString& title, const QString& text, const QPixmap& icon, const QString& closeText)
    : d(std::make_unique<Private>(this))
{
    using qtctrl::dpi::scale;
    using qtctrl::dpi::scaleX;
    using qtctrl::dpi::scaleY;

    setFixedWidth(scaleX(382));
    setFixedHeight(scaleY(90));
    // The card sits in a window that is never activated; Qt shows tooltips only in active
    // windows unless asked to, and the cross's tooltip is the one hint the card gives.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleCard);
        return true;
    }();
    Q_UNUSED(accessible)
    setAccessibleName(title);

    d->iconLabel = new QLabel(this);
    d->iconLabel->setFixedSize(scale(QSize(44, 44)));
    d->iconLabel->move(scale(QPoint(25, 13)));
    d->iconLabel->setPixmap(icon);

    if (!title.isEmpty()) {
        d->titleLabel = new QLabel(this);
        d->titleLabel->setFixedHeight(scaleY(16));
        d->titleLabel->move(scale(QPoint(82, 18)));
        d->titleLabel->setFont(qtctrl::font::normal(10));
        // A label guesses rich text from the first tag it finds; a title is shown as it is written.
        d->titleLabel->setTextFormat(Qt::PlainText);
        d->titleLabel->setText(title);
        QPalette palette = d->titleLabel->palette();
        palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(textColor(), Qt::SolidPattern));
        d->titleLabel->setPalette(palette);
    }

    d->text = new qtctrl::PlainText(this);
    d->text->setFixedHeight(scaleY(48));
    d->text->move(scale(QPoint(82, 36)));
    d->text->setFont(qtctrl::font::light(10));
    d->text->setTextColor(textColor());
    d->text->setFixedWidth(scaleX(285));
    d->text->setWordWrap(true);
    d->setText(text);

    d->closeButton = new qtctrl::IconedButton(QStringLiteral(":/images/cross-icon"), this);
    d->closeButton->setFixedSize(scale(QSize(20, 20)));
    d->closeButton->setIconSize(d->closeButton->imageSize());
    // The tooltip names the cross to assistive technology as well.
    d->closeButton->setToolTip(closeText);

    // Closing reports the card as dismissed (the base class), never as clicked.
    connect(d->closeButton, &qtctrl::IconedButton::clicked, this, &QWidget::close);

    QTimer::singleShot(
        0, this, [this] { d->closeButton->move(width() - d->closeButton->width() - scaleX(5), scaleY(5)); });
}

CustomSliderWidget::~CustomSliderWidget() = default;

void CustomSliderWidget::updateText(const QString& text)
{
    // Setting the same text would still rebuild and repaint the text widget.
    if (d->text->text() != text)
        d->setText(text);
}

void CustomSliderWidget::showEvent(QShowEvent* event)
{
    dcor::toasts::BaseCustomNotificationWidget::showEvent(event);
    // A screen reader announces the reminder as it appears, without the card taking the focus.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void CustomSliderWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, stripeWidth(), height()), QColor(QStringLiteral("#5ebaf9")));
    painter.fillRect(rect().adjusted(stripeWidth(), 0, 0, 0), Qt::white);
}

} // namespace notifications
