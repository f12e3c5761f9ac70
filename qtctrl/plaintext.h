#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextOption>
#include <QWidget>

#include <memory>

namespace qtctrl {

// The kit's label: plain or rich text in one font and colour, painted from a cached pixmap.
// A single line wider than the widget fades out at its cut edge instead of being clipped.
class PlainText : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
public:
    explicit PlainText(QWidget* parent = nullptr);
    ~PlainText() override;

    void setText(const QString& text);
    QString text() const;
    void clear();

    void setFont(const QFont& font);
    QFont font() const;

    void setTextColor(const QColor& color);
    QColor textColor() const;

    void setWordWrap(bool on);
    bool wordWrap() const;

    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const;

    void setTextDirection(Qt::LayoutDirection direction);
    Qt::LayoutDirection textDirection() const;

    void setClickable(bool clickable);
    bool isClickable() const;

    bool isElided() const;

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void clicked();
    void linkActivated(const QString& url);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    Q_DISABLE_COPY(PlainText)
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qtctrl
