#include "dcor/toasts/custom/container.h"

#include "platform/windowplacement.h"
#include "qtctrl/base/shadowpainter.h"
#include "qtctrl/dpi.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <memory>

namespace dcor::toasts::custom {

class ContainerPrivate : public QWidget {
public:
    ContainerPrivate(QWidget* widget, const ContainerSettings& settings, Container* q);
    ~ContainerPrivate() override;

    void placeAt(int right, int bottom);
    void prolong();
    // Where the window is. A layer surface's place is the compositor's to know: the toolkit reports
    // it at the output's corner, so the rectangle the window was last given stands for it there.
    QRect currentRect() const;

    Container* const q;
    qtctrl::base::ShadowPainter shadow;
    std::unique_ptr<QTimer> displayTimer;
    QPropertyAnimation fadeInAnimation;
    QPropertyAnimation fadeOutAnimation;
    QPropertyAnimation slideAnimation;
    QPropertyAnimation moveAnimation;
    QVector<QMetaObject::Connection> connections;
    bool hoverFlag = false;
    QPointer<QWidget> widget;
    const ContainerSettings settings;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Fades back to full opacity from wherever the window is now.
    void fadeIn();

    QGraphicsOpacityEffect* const opacity;
    QMetaObject::Connection widgetGone;
    bool placed = false;
    bool closed = false;
    QRect givenRect; // the last place given to the window, at rest or a step of a move
};

ContainerPrivate::ContainerPrivate(QWidget* widget, const ContainerSettings& settings, Container* q)
    // Not even a click may take the keyboard: on X, Qt itself activates a clicked window that
    // accepts focus.
    : QWidget(nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint
            | Qt::WindowDoesNotAcceptFocus)
    , q(q)
    , displayTimer(std::make_unique<QTimer>())
    , widget(widget)
    , settings(settings)
    , opacity(new QGraphicsOpacityEffect(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_QuitOnClose, false);
    // A card must never take the keyboard from the window the user types in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Qt shows tooltips only in the active window, and this one never is.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setMouseTracking(true);

    widget->setParent(this);
    widgetGone = connect(widget, &QObject::destroyed, this, [this] { close(); });

    const int marginX = qtctrl::dpi::scaleX(settings.shadowMargin);
    const int marginY = qtctrl::dpi::scaleY(settings.shadowMargin);
    setFixedSize(widget->width() + 2 * marginX, widget->height() + 2 * marginY);

    shadow.setBlurRadius(qtctrl::dpi::scaleX(3));
    shadow.setColor(QColor(0, 0, 0, 180));

    opacity->setOpacity(1.0);
    setGraphicsEffect(opacity);

    fadeInAnimation.setTargetObject(opacity);
    fadeInAnimation.setPropertyName("opacity");
    fadeInAnimation.setEndValue(1.0);
    fadeInAnimation.setDuration(settings.fadeInDuration);

    fadeOutAnimation.setTargetObject(opacity);
    fadeOutAnimation.setPropertyName("opacity");
    fadeOutAnimation.setStartValue(1.0);
    fadeOutAnimation.setEndValue(0.0);
    fadeOutAnimation.setDuration(settings.fadeOutDuration);

    slideAnimation.setTargetObject(widget);
    slideAnimation.setPropertyName("pos");
    slideAnimation.setDuration(settings.slideDuration);

    moveAnimation.setTargetObject(this);
    moveAnimation.setPropertyName("geometry");
    moveAnimation.setDuration(settings.moveDuration);
    moveAnimation.setEasingCurve(QEasingCurve::InQuad);
    // Where a window cannot place itself (a layer surface), each step of the move goes to the
    // compositor as well.
    connections << connect(
        &moveAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            givenRect = value.toRect();
            if (platform::windowplacement::place(windowHandle(), givenRect))
                update();
        });

    displayTimer->setSingleShot(true);
    displayTimer->setInterval(settings.displayDuration);
    // A coarse timer may fire a few per cent early; the display time is a promise to the reader.
    displayTimer->setTimerType(Qt::PreciseTimer);

    connections << connect(displayTimer.get(), &QTimer::timeout, this, [this] {
        if (hoverFlag)
            return;
        fadeOutAnimation.setCurrentTime(0);
        fadeOutAnimation.start();
    });
    connections << connect(&fadeOutAnimation, &QAbstractAnimation::finished, this, [this] { close(); });
    // The shadow band follows the sliding card.
    connections << connect(&slideAnimation, &QVariantAnimation::valueChanged, this, [this] { repaint(); });
    // Display time starts when the slide ends, so a card is never read while it moves.
    connections << connect(&slideAnimation, &QAbstractAnimation::stateChanged, this,
        [this](QAbstractAnimation::State, QAbstractAnimation::State oldState) {
            if (oldState == QAbstractAnimation::Running)
                displayTimer->start();
        });
}

ContainerPrivate::~ContainerPrivate()
{
    // Before the members go: a running animation reports its stop while it is destroyed, and the
    // hosted widget reports its destruction while the base class deletes it.
    for (const QMetaObject::Connection& connection : qAsConst(connections))
        disconnect(connection);
    disconnect(widgetGone);
}

void ContainerPrivate::placeAt(int right, int bottom)
{
    // Closed is final: a re-stack before the deferred deletion must not bring the window back.
    if (closed)
        return;
    const QRect area = platform::windowplacement::availableArea();
    // On an area narrower than the window its left part stays in view, where the icon and the
    // title are.
    const int x = qMax(right - width(), area.left());
    const int y = bottom - height();
    // No room: the top would reach into what the screen reserves above the available area. Such a
    // window waits rather than being pushed down over the ones below or past the area's bottom.
    if (y <= area.top())
        return;

    if (isVisible()) {
        moveAnimation.stop();
        moveAnimation.setStartValue(currentRect());
        moveAnimation.setEndValue(QRect(x, y, width(), height()));
        moveAnimation.setCurrentTime(0);
        moveAnimation.start();
    } else {
        move(x, y);
    }

    if (!isVisible()) {
        // The platform window exists before it is shown, so that the placement can prepare it.
        create();
        platform::windowplacement::prepare(windowHandle());
        // A tooltip that would land in the middle of the screen is better not shown at all.
        if (!platform::windowplacement::placesTooltips())
            QCoreApplication::instance()->installEventFilter(this);
        givenRect = QRect(x, y, width(), height());
        platform::windowplacement::place(windowHandle(), givenRect);
        const QPoint start(width(), qtctrl::dpi::scaleY(settings.shadowMargin));
        const QPoint end(
            qtctrl::dpi::scaleX(settings.shadowMargin), qtctrl::dpi::scaleY(settings.shadowMargin));
        if (widget)
            widget->move(start);
        placed = true;
        show();
        slideAnimation.setStartValue(start);
        slideAnimation.setEndValue(end);
        slideAnimation.start();
    }
}

void ContainerPrivate::prolong()
{
    // A card still waiting for room has not been read yet; its display time begins after its slide.
    if (!placed || closed)
        return;
    if (!displayTimer->isActive())
        fadeIn();
    displayTimer->start();
}

void ContainerPrivate::fadeIn()
{
    if (fadeOutAnimation.state() == QAbstractAnimation::Running)
        fadeOutAnimation.pause();
    fadeInAnimation.stop();
    fadeInAnimation.setStartValue(opacity->opacity());
    fadeInAnimation.start();
}

bool ContainerPrivate::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        hoverFlag = true;
        if (fadeOutAnimation.state() == QAbstractAnimation::Running) {
            fadeIn();
            fadeOutAnimation.stop();
        }
        Q_EMIT q->hovered();
        break;
    case QEvent::Leave:
        hoverFlag = false;
        displayTimer->start();
        Q_EMIT q->unhovered();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool ContainerPrivate::eventFilter(QObject* watched, QEvent* event)
{
    // Any widget of this window, those the card makes later included.
    if (event->type() == QEvent::ToolTip && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == this)
        return true;
    return QWidget::eventFilter(watched, event);
}

void ContainerPrivate::paintEvent(QPaintEvent*)
{
    const int marginX = qtctrl::dpi::scaleX(settings.shadowMargin);
    const int marginY = qtctrl::dpi::scaleY(settings.shadowMargin);
    const int widgetX = widget ? widget->x() : marginX;
    const QRect outer(widgetX - marginX, 0, width(), height());
    const QRect inner = outer.adjusted(marginX, marginY, -marginX, -marginY);

    QPainterPath band;
    band.setFillRule(Qt::OddEvenFill);
    band.addRect(outer);
    band.addRect(inner);

    QPainter painter(this);
    painter.setClipPath(band, Qt::ReplaceClip);
    shadow.paint(&painter, outer);
}

void ContainerPrivate::closeEvent(QCloseEvent* event)
{
    event->accept();
    closed = true;
    // A card that never came on screen gets no hide event when its window closes: it is told it
    // is closed, so that whoever keeps it learns that it has ended.
    if (!isVisible() && widget) {
        QCloseEvent closing;
        QCoreApplication::sendEvent(widget, &closing);
    }
    q->deleteLater();
}

Container::Container(QWidget* widget, const ContainerSettings& settings)
    : d(new ContainerPrivate(widget, settings, this))
{ }

Container::~Container()
{
    delete d;
}

void Container::placeAt(int right, int bottom)
{
    d->placeAt(right, bottom);
}

void Container::prolong()
{
    d->prolong();
}

bool Container::isHovered() const
{
    return d->hoverFlag;
}

QRect ContainerPrivate::currentRect() const
{
    return platform::windowplacement::usesLayerShell() ? givenRect : geometry();
}

QRect Container::geometry() const
{
    return d->currentRect();
}

bool Container::close()
{
    return d->close();
}

} // namespace dcor::toasts::custom
