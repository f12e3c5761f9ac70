#pragma once

#include "dcor/toasts/basecustomnotificationwidget.h"

#include <QPixmap>
#include <QString>

#include <memory>

namespace notifications {

// The reminder card: a white card with a light-blue stripe on its left, the round icon, a title,
// the wrapped message and a close cross.
class CustomSliderWidget : public dcor::toasts::BaseCustomNotificationWidget {
    Q_OBJECT
public:
    // The title and the text are shown as they are, never read as markup. The close text is the
    // cross's tooltip and its name to assistive technology, in the user's language.
    CustomSliderWidget(const QString& title, const QString& text, const QPixmap& icon,
        const QString& closeText = QStringLiteral("Close"));
    ~CustomSliderWidget() override;

    void updateText(const QString& text) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Q_DISABLE_COPY(CustomSliderWidget)
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace notifications
