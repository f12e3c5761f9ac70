/*
 * Replaces Qt's tooltip on a widget with a dark bubble. An event filter catches the widget's
 * tooltip event, creates a ToolTip, gives it the text and shows it. Hiding is also the end of the
 * bubble: the popup's visibleChanged(false) schedules the ToolTip's deletion, which empties the
 * filter's pointer and makes way for the next one. A ToolTip must therefore be created with new,
 * and setText() must come before showAt(), which needs the content's width.
 */
#include "qtctrl/tooltip.h"

#include "qtctrl/customtooltippainter.h"
#include "qtctrl/dpi.h"
#include "qtctrl/font.h"
#include "qtctrl/plaintext.h"
#include "qtctrl/popup.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace qtctrl {

class CustomToolTipPainterImplPrivate : public QObject {
public:
    CustomToolTipPainterImplPrivate(CustomToolTipPainter* owner, QWidget* widget)
        : owner(owner)
        , widget(widget)
    {
        widget->installEventFilter(this);
    }

    // A bubble must not outlive the widget it talks about.
    ~CustomToolTipPainterImplPrivate() override { delete toolTip.data(); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != widget)
            return false;
        switch (event->type()) {
        case QEvent::ToolTip: {
            const QString text = widget->toolTip();
            if (text.isEmpty())
                return false;
            // A bubble still alive is left as it is, so repeated tooltip events neither stack
            // windows nor refresh the text.
            if (!toolTip) {
                toolTip = new ToolTip();
                toolTip->setText(text);
                toolTip->showAt(static_cast<QHelpEvent*>(event)->globalPos());
            }
            return true; // Qt's own tooltip stays away
        }
        case QEvent::Hide:
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::WindowDeactivate:
            // The hidden bubble deletes itself later, so nothing is deleted here; returning false
            // lets the widget handle the event as usual.
            if (toolTip)
                toolTip->hide();
            return false;
        default:
            return false;
        }
    }

    CustomToolTipPainter* const owner;
    QWidget* const widget;
    QPointer<ToolTip> toolTip;
};

class CustomToolTipPainterImpl : public CustomToolTipPainter, public QObject {
public:
    explicit CustomToolTipPainterImpl(QWidget* widget)
        : QObject(widget)
        , d(new CustomToolTipPainterImplPrivate(this, widget))
    { }

    // The filter object has no QObject parent, so it has to be deleted by hand; that takes an open
    // bubble with it.
    ~CustomToolTipPainterImpl() override { delete d; }

private:
    CustomToolTipPainterImplPrivate* const d;
};

CustomToolTipPainter* installCustomToolTipPainter(QWidget* widget)
{
    return new CustomToolTipPainterImpl(widget);
}

namespace {

class ToolTipContent : public QWidget {
public:
    explicit ToolTipContent(QWidget* parent)
        : QWidget(parent)
        , layout(new QVBoxLayout(this))
    {
        layout->setContentsMargins(dpi::scale(QMargins(8, 6, 8, 5)));
        layout->setSpacing(0);
    }

    QVBoxLayout* const layout;
    PlainText* text = nullptr;
};

} // namespace

class ToolTip::Impl : public QObject {
public:
    Impl(ToolTip* owner, QWidget* parent)
        : owner(owner)
        , parent(parent)
        , content(new ToolTipContent(parent))
        , popup(new Popup(parent))
    {
        content->installEventFilter(this);
        popup->setToolTipWindow(true);
        popup->setShadowEnabled(false);
        popup->setBackgroundColor(QColor(QStringLiteral("#393f41")));
        popup->setWidget(content);
        // Deletion is deferred because the signal comes from inside the popup window's hide event,
        // and deleting the owner there would destroy that window while it is still handling the
        // event.
        connect(popup, &Popup::visibleChanged, this, [this](bool visible) {
            if (!visible)
                this->owner->deleteLater();
        });
    }

    // The content widget belongs to the popup's window and goes with it.
    ~Impl() override { delete popup.data(); }

    // Creates the label on first use and returns the same one afterwards, so a later setText()
    // reuses it.
    PlainText* text()
    {
        if (content->text)
            return content->text;
        auto* text = new PlainText(content);
        text->setFont(font::normal(8));
        text->setWordWrap(true);
        text->setTextColor(Qt::white);
        const QMargins m = content->layout->contentsMargins();
        // The limit of 300 covers the whole bubble, so the side margins come off: unscaled, 300 -
        // 8 - 8 = 284 for the text.
        text->setMaximumWidth(dpi::scaleX(300) - m.left() - m.right());
        text->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        connect(text, &PlainText::linkActivated, this,
            [](const QString& url) { QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode)); });
        content->layout->addWidget(text);
        content->text = text;
        return text;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Type first: during the content's own destruction it is no longer a ToolTipContent.
        if (event->type() == QEvent::WindowDeactivate && watched == content && popup)
            popup->hide();
        return false;
    }

    ToolTip* const owner;
    QWidget* const parent;
    QPointer<ToolTipContent> content;
    QPointer<Popup> popup;
};

ToolTip::ToolTip(QWidget* parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(this, parent))
{ }

ToolTip::~ToolTip() = default;

void ToolTip::setText(const QString& text)
{
    PlainText* label = d->text();
    label->setText(text);
    const QMargins m = d->content->layout->contentsMargins();
    // The content needs its new size before the popup reads it below. Unscaled, a label hint of
    // 100 by 16 gives 100 + 8 + 8 = 116 by 16 + 6 + 5 = 27.
    d->content->setFixedSize(label->sizeHint() + QSize(m.left() + m.right(), m.top() + m.bottom()));
    d->popup->setContentSize(d->content->size());
}

void ToolTip::showAt(const QPoint& globalPos)
{
    const QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The content's width is already in screen pixels: scaling it again would leave a gap at the
    // right edge on any screen above 96 DPI.
    const QPoint farEnd(globalPos.x() + d->content->width(), globalPos.y());
    // A far end past the right edge moves the bubble left by the excess: at x 1900 with a width of
    // 100 and a right edge of 1919, the far end is 2000 and x becomes 1900 - 81 = 1819.
    const int x
        = available.contains(farEnd) ? globalPos.x() : globalPos.x() - (farEnd.x() - available.right());
    const int y = globalPos.y() + dpi::scaleY(22);
    d->popup->showAt(QPoint(x, y));
}

void ToolTip::hide()
{
    if (d->popup)
        d->popup->hide();
}

} // namespace qtctrl
