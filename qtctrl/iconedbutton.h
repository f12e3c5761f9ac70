#pragma once

#include "qtctrl/basebutton.h"

#include <QSize>
#include <QString>

#include <memory>

namespace qtctrl {

// A button drawn as a multi-state icon that cross-fades to every new state.
class IconedButton : public BaseButton {
    Q_OBJECT
public:
    // Throws std::runtime_error when the icon file is malformed.
    explicit IconedButton(const QString& iconPath, QWidget* parent = nullptr);
    ~IconedButton() override;

    QSize imageSize() const;
    int stateCount() const;

    // An empty size stretches the icon over the whole button; otherwise it is centred, then shifted.
    void setIconSize(const QSize& size);
    void setIconOffsetX(int offset);
    void setIconOffsetY(int offset);

    void setAnimationDuration(int durationMs); // a negative value restores the default 200 ms
    int animationDuration() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void stateChanged(const base::WidgetState& state) override;

private:
    Q_DISABLE_COPY(IconedButton)
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qtctrl
