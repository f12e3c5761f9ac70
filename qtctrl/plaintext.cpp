/*
 * Shows plain or rich text that a QTextDocument lays out and a cached pixmap puts on screen.
 * Setters store their value, rebuild the document or mark the cache dirty, and request a repaint;
 * paintEvent() renders again when the cache is dirty or has the wrong size. Unwrapped text too
 * wide for the widget fades out instead of ending in dots. The mouse handlers look up links with
 * the same alignment arithmetic that painting uses.
 */
#include "qtctrl/plaintext.h"

#include "qtctrl/accessibility.h"
#include "qtctrl/dpi.h"
#include "qtctrl/font.h"
#include "qtctrl/tooltip.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextBlock>
#include <QTextDocument>

#include <optional>

namespace qtctrl {
namespace {

// Pixmaps beyond this size are costly or refused by some paint engines; wider widgets paint a bounded area.
constexpr int clampThreshold = 4080;
// A side of 4080 is painted whole, while one of 4081 is cut to 4040.
constexpr int clampedLength = 4040;

int nextObjectNumber()
{
    static int counter = 0;
    return ++counter;
}

int fadeBand()
{
    // Scaled once, on first use: at 120 DPI the band is 25 pixels.
    static const int band = dpi::scaleX(20);
    return band;
}

bool wraps(QTextOption::WrapMode mode)
{
    return mode == QTextOption::WordWrap || mode == QTextOption::WrapAtWordBoundaryOrAnywhere;
}

// Both the creation of the cache and the size check in paintEvent() use this; different rounding
// in the two would cause a new render on every paint.
QSize deviceSize(const QSize& size, int ratio)
{
    return { qRound(size.width() * double(ratio)), qRound(size.height() * double(ratio)) };
}

QRect alignedRect(const QRect& outer, const QSize& size, Qt::Alignment alignment)
{
    // Without a matching flag the offset stays 0, which means left and top. Centring a width of 60
    // in 100 gives 20.
    int dx = 0;
    if (alignment & Qt::AlignHCenter)
        dx = (outer.width() - size.width()) / 2;
    else if (alignment & Qt::AlignRight)
        dx = outer.width() - size.width();
    int dy = 0;
    if (alignment & Qt::AlignVCenter)
        dy = (outer.height() - size.height()) / 2;
    else if (alignment & Qt::AlignBottom)
        dy = outer.height() - size.height();
    return { outer.topLeft() + QPoint(dx, dy), size };
}

// Alpha mask that keeps the start of an overflowing line and fades its cut edge(s).
QLinearGradient fadeGradient(int width, Qt::Alignment alignment)
{
    QLinearGradient gradient(0, 0, width, 0);
    gradient.setStops({});
    // Guards the division by width below.
    if (width == 0)
        return gradient;
    // The side the text is aligned to stays opaque and the opposite one fades; centred text fades
    // on both.
    const bool fadeLeft = alignment & (Qt::AlignRight | Qt::AlignHCenter);
    const bool fadeRight = alignment & (Qt::AlignLeft | Qt::AlignHCenter);
    const int band = fadeBand();
    double t = double(band) / width;
    int alpha = 255;
    const QColor clear(0, 0, 0, 0);
    if (fadeLeft && fadeRight) {
        // Two full bands do not fit, so they meet in the middle with a lower peak, which keeps the
        // slope of the fade. With a band of 20 and a width of 30, t becomes 0.5 and alpha 382 / 2
        // = 191.
        if (2 * t > 1) {
            t = 0.5;
            alpha = (width * 255 / band) / 2;
        }
        gradient.setStops(
            { { 0, clear }, { t, QColor(0, 0, 0, alpha) }, { 1 - t, QColor(0, 0, 0, alpha) }, { 1, clear } });
    } else if (fadeLeft) {
        // A width below one band ends the fade early: a band of 20 and a width of 10 reach an
        // alpha of 127.
        if (t > 1) {
            t = 1;
            alpha = width * 255 / band;
        }
        gradient.setStops({ { 0, clear }, { t, QColor(0, 0, 0, alpha) } });
    } else if (fadeRight) {
        if (t > 1) {
            t = 1;
            alpha = width * 255 / band;
        }
        gradient.setStops({ { 1 - t, QColor(0, 0, 0, alpha) }, { 1, clear } });
    }
    return gradient;
}

} // namespace

class PlainText::Impl : public QObject {
public:
    explicit Impl(PlainText* owner)
        : owner(owner)
    {
        installCustomToolTipPainter(owner);
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        document.setDefaultFont(font);
        document.setDefaultTextOption(option);
        document.setDocumentMargin(0);
    }

    void rebuild()
    {
        document.clear();
        if (Qt::mightBeRichText(text))
            document.setHtml(text);
        else
            document.setPlainText(text);
        document.setDefaultFont(font);
        document.setDefaultTextOption(option);
        document.setDocumentMargin(0);
        // Without tracking, moves arrive just while a mouse button is held, and the hand cursor
        // over links depends on them.
        owner->setMouseTracking(hasAnchor());
        dirty = true;
    }

    void refresh()
    {
        rebuild();
        owner->updateGeometry();
        owner->update();
    }

    // Every block of the document, whichever frame it sits in.
    bool hasAnchor() const
    {
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isAnchor())
                    return true;
            }
        }
        return false;
    }

    QColor paintColor() const
    {
        // A default-constructed QColor is invalid and stands for "use the palette".
        return textColor.isValid() ? textColor : owner->palette().color(QPalette::Text);
    }

    void render(const QRect& rect, int ratio)
    {
        // Cleared before the early return below, so empty text leaves a valid transparent cache
        // and is not rendered again on each paint.
        dirty = false;
        cache = QPixmap(deviceSize(rect.size(), ratio));
        cache.setDevicePixelRatio(ratio);
        cache.fill(Qt::transparent);

        // A text width of -1 lets lines run to their natural length, which isElided() then
        // compares with the widget's width.
        document.setTextWidth(wraps(option.wrapMode()) ? rect.width() : -1);
        const QSize documentSize = document.documentLayout()->documentSize().toSize();
        if (documentSize.width() == 0 || documentSize.height() == 0)
            return;
        const QSize drawn(
            qMin(rect.width(), documentSize.width()), qMin(rect.height(), documentSize.height()));

        // The text gets a pixmap of its own, cut to the visible size and drawn from the document's
        // origin; alignment is applied when it is copied into the cache.
        QPixmap textPixmap(deviceSize(drawn, ratio));
        textPixmap.setDevicePixelRatio(ratio);
        textPixmap.fill(Qt::transparent);
        {
            // The enclosing block ends this painter before its pixmap is drawn elsewhere.
            QPainter painter(&textPixmap);
            QAbstractTextDocumentLayout::PaintContext context;
            // A position of -1 draws no text cursor.
            context.cursorPosition = -1;
            context.palette.setColor(QPalette::Text, paintColor());
            context.clip = rect;
            document.documentLayout()->draw(&painter, context);
        }

        QPainter painter(&cache);
        painter.drawPixmap(alignedRect(rect, drawn, option.alignment()), textPixmap);
        if (owner->isElided()) {
            // This mode multiplies what is already in the cache by the gradient's alpha; the
            // gradient's colour plays no part.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.fillRect(rect, fadeGradient(rect.width(), option.alignment()));
        }
    }

    QString anchorAt(const QPoint& pos) const
    {
        const QRect widgetRect = owner->rect();
        // Bounded like the drawn size in render(), so a text 200 wide in a widget 100 wide has
        // offset 0 in both places and clicks hit what is seen.
        const QSize documentSize
            = document.documentLayout()->documentSize().toSize().boundedTo(widgetRect.size());
        const QRect placed = alignedRect(widgetRect, documentSize, option.alignment());
        return document.documentLayout()->anchorAt(pos - placed.topLeft());
    }

    PlainText* const owner;
    QTextDocument document;
    QString text;
    QColor textColor;
    QFont font = font::normal(10);
    QTextOption option { Qt::AlignLeft };
    QPixmap cache;
    bool dirty = true;
    bool clickable = false;
    // The cursor from before the pointer first reached a link; empty until then.
    std::optional<QCursor> savedCursor;
};

PlainText::PlainText(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(this))
{
    setObjectName(QStringLiteral("PlainText") + QString::number(nextObjectNumber()));
    accessibility::install();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

PlainText::~PlainText() = default;

void PlainText::setText(const QString& text)
{
    // Compared before the old text is overwritten. Equal text still refreshes the document but
    // sends no accessibility event.
    const bool changed = text != d->text;
    d->text = text;
    d->refresh();
    // The text is the widget's accessible name: a screen reader reading it learns of the change.
    if (changed && accessibleName().isEmpty()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString PlainText::text() const
{
    return d->text;
}

void PlainText::clear()
{
    setText(QString());
}

void PlainText::setFont(const QFont& font)
{
    if (font != d->font) {
        d->font = font;
        d->refresh();
    }
    QWidget::setFont(font);
}

QFont PlainText::font() const
{
    return d->font;
}

void PlainText::setTextColor(const QColor& color)
{
    d->textColor = color;
    // Colour enters through the paint context in render(), so a new cache is enough and the
    // document need not be rebuilt.
    d->dirty = true;
    updateGeometry();
    update();
}

QColor PlainText::textColor() const
{
    return d->textColor;
}

void PlainText::setWordWrap(bool on)
{
    const auto mode = on ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap;
    if (d->option.wrapMode() == mode)
        return;
    d->option.setWrapMode(mode);
    d->rebuild();
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

bool PlainText::wordWrap() const
{
    return wraps(d->option.wrapMode());
}

void PlainText::setAlignment(Qt::Alignment alignment)
{
    if (d->option.alignment() == alignment)
        return;
    d->option.setAlignment(alignment);
    d->refresh();
}

Qt::Alignment PlainText::alignment() const
{
    return d->option.alignment();
}

void PlainText::setTextDirection(Qt::LayoutDirection direction)
{
    if (d->option.textDirection() == direction)
        return;
    d->option.setTextDirection(direction);
    d->refresh();
}

Qt::LayoutDirection PlainText::textDirection() const
{
    return d->option.textDirection();
}

void PlainText::setClickable(bool clickable)
{
    d->clickable = clickable;
}

bool PlainText::isClickable() const
{
    return d->clickable;
}

bool PlainText::isElided() const
{
    // A text exactly as wide as the widget does not count as elided.
    return !wordWrap() && d->document.documentLayout()->documentSize().width() > rect().width();
}

QSize PlainText::sizeHint() const
{
    QSize size;
    // Any other value means the document is laid out to a fixed width, and its size would reflect
    // that width instead of the natural one.
    if (d->document.textWidth() != -1) {
        // A clone, so that measuring never disturbs the layout that is painted.
        const std::unique_ptr<QTextDocument> clone(d->document.clone());
        clone->setTextWidth(-1);
        size = clone->size().toSize();
    } else {
        size = d->document.size().toSize();
    }
    // With a maximum width of 200 and a natural width of 500, the hint is 200 by the height the
    // text needs when wrapped at 200.
    if (wordWrap() && size.width() > maximumWidth())
        return { maximumWidth(), heightForWidth(maximumWidth()) };
    return size;
}

int PlainText::heightForWidth(int width) const
{
    const std::unique_ptr<QTextDocument> clone(d->document.clone());
    clone->setTextWidth(width);
    return clone->size().toSize().height();
}

void PlainText::paintEvent(QPaintEvent*)
{
    QRect area = rect();
    if (area.width() < 1 || area.height() < 1)
        return;
    if (area.width() > clampThreshold)
        area.setWidth(clampedLength);
    if (area.height() > clampThreshold)
        area.setHeight(clampedLength);

    QPainter painter(this);
    const int ratio = painter.device()->devicePixelRatio();
    // The cache size is in device pixels, 200 by 40 for a 100 by 20 area at ratio 2. Comparing it
    // catches a resize and a change of ratio alike, so no resize handler is needed.
    if (d->dirty || d->cache.size() != deviceSize(area.size(), ratio))
        d->render(area, ratio);
    painter.drawPixmap(area, d->cache);
}

void PlainText::mousePressEvent(QMouseEvent* event)
{
    // A clickable text reports on press, whereas links are followed on release.
    if (d->clickable && event->button() == Qt::LeftButton) {
        Q_EMIT clicked();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PlainText::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QString anchor = d->anchorAt(event->pos());
        if (!anchor.isEmpty()) {
            Q_EMIT linkActivated(anchor);
            event->accept();
            return;
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void PlainText::mouseMoveEvent(QMouseEvent* event)
{
    if (!d->anchorAt(event->pos()).isEmpty()) {
        // Saved once: later moves over the link would otherwise store the hand cursor itself.
        if (!d->savedCursor)
            d->savedCursor = cursor();
        setCursor(Qt::PointingHandCursor);
    } else if (d->savedCursor) {
        setCursor(*d->savedCursor);
    }
    QWidget::mouseMoveEvent(event);
}

} // namespace qtctrl
