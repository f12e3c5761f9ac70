/*
 * Puts one content widget into a frameless translucent window and reports when that window is
 * shown, hidden, entered or left. The public object forwards to the window, which holds the state
 * and whose layout margins are the room where the shadow is painted. Target point and content size
 * meet in place(), which turns them into the window's geometry.
 */
#include "qtctrl/popup.h"

#include "qtctrl/base/shadowpainter.h"
#include "qtctrl/dpi.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>

namespace qtctrl {
namespace {

// The bit that tells a tooltip window from a popup window.
constexpr Qt::WindowFlags toolTipBit = Qt::WindowFlags(0x4);

} // namespace

class Popup::Impl : public QFrame {
public:
    Impl(Popup* owner, QWidget* parent)
        : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
        , owner(owner)
        , layout(new QHBoxLayout(this))
    {
        setAttribute(Qt::WA_TranslucentBackground);
        layout->setContentsMargins(dpi::scale(QMargins(10, 10, 10, 10)));
        shadow.setBlurRadius(dpi::scaleX(3));
        shadow.setColor(QColor(0, 0, 0, 150));
    }

    // Works back from the content to the window: the origin moves up and left by the margins and
    // the size grows by them on both sides. Unscaled, a 50 by 20 content at (100, 100) with
    // margins of 10 gives a 70 by 40 window at (90, 90).
    void place()
    {
        const QMargins m = layout->contentsMargins();
        QSize size = contentSize;
        if (!size.isValid())
            size = widget ? widget->sizeHint() : QSize(0, 0); // nobody sized the content yet
        setGeometry(QRect(target - QPoint(m.left(), m.top()), size.grownBy(m)));
    }

    Popup* const owner;
    QPoint target;
    QSize contentSize;
    QPointer<QWidget> widget;
    QHBoxLayout* const layout;
    base::ShadowPainter shadow;
    // Each side is below the layout's 10, so the rectangle given to the shadow stays inside the
    // window.
    QMargins shadowMargins = dpi::scale(QMargins(6, 4, 6, 8));
    bool shadowEnabled = true;
    QColor backgroundColor = Qt::white;
    double cornerRadius = dpi::scaleX(0);

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect content = rect().marginsRemoved(layout->contentsMargins());
        const QRect shadowRect = content.marginsAdded(shadowMargins);

        // Clear mode wipes old pixels to full transparency, which blending a transparent colour
        // over them would not do. The mode must be restored, or the shadow and the background
        // would erase as well.
        const auto mode = painter.compositionMode();
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(shadowRect, Qt::transparent);
        painter.setCompositionMode(mode);

        if (shadowEnabled)
            shadow.paint(&painter, shadowRect);

        painter.setPen(backgroundColor);
        painter.setBrush(backgroundColor);
        painter.setClipRect(content);
        painter.drawRoundedRect(content, cornerRadius, cornerRadius);
    }

    void showEvent(QShowEvent* event) override
    {
        Q_EMIT owner->visibleChanged(true);
        QFrame::showEvent(event);
    }

    void hideEvent(QHideEvent* event) override
    {
        Q_EMIT owner->visibleChanged(false);
        QFrame::hideEvent(event);
    }

    void enterEvent(QEvent* event) override
    {
        Q_EMIT owner->mouseEntered();
        QFrame::enterEvent(event);
    }

    void leaveEvent(QEvent* event) override
    {
        Q_EMIT owner->mouseLeaved();
        QFrame::leaveEvent(event);
    }
};

Popup::Popup(QWidget* parent)
    : QObject(parent)
    , d(new Impl(this, parent))
{ }

Popup::~Popup()
{
    delete d.data();
}

void Popup::setToolTipWindow(bool on)
{
    const Qt::WindowFlags flags = d->windowFlags();
    // Qt::Popup is 0x9 and Qt::ToolTip 0xd, so dropping 0x4 turns the second back into the first.
    // setWindowFlags() hides a visible window, so call this before showAt().
    d->setWindowFlags(on ? flags | Qt::ToolTip : (flags & ~toolTipBit) | Qt::Popup);
}

void Popup::setBackgroundColor(const QColor& color)
{
    d->backgroundColor = color;
    d->update();
}

void Popup::setWidget(QWidget* widget)
{
    if (d->widget) {
        d->layout->removeWidget(d->widget);
        delete d->widget;
    }
    d->widget = widget;
    if (widget) {
        widget->setParent(d);
        d->layout->addWidget(widget);
    }
}

void Popup::setContentSize(const QSize& size)
{
    if (size == d->contentSize)
        return;
    d->contentSize = size;
    d->place();
}

void Popup::showAt(const QPoint& globalPos)
{
    d->target = globalPos;
    d->place();
    d->show();
}

void Popup::hide()
{
    d->hide();
}

void Popup::setShadowEnabled(bool enabled)
{
    d->shadowEnabled = enabled;
    // Without the shadow no room is kept around the content, so place() puts the window's own
    // corner at the target.
    const int margin = enabled ? 10 : 0;
    d->layout->setContentsMargins(dpi::scale(QMargins(margin, margin, margin, margin)));
    d->update();
}

} // namespace qtctrl
