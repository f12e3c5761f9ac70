#pragma once

#include <QWidget>

namespace dcor::toasts {

// A notification card drawn by the program itself. Presses that reach it report clicked(); hiding
// or closing it reports dismissed() (a close reports twice: close, then hide). A concrete card
// gives itself its final fixed size in its constructor.
class BaseCustomNotificationWidget : public QWidget {
    Q_OBJECT
public:
    BaseCustomNotificationWidget();
    ~BaseCustomNotificationWidget() override;

    // Replaces the shown message; the card keeps its size. The same text changes nothing.
    virtual void updateText(const QString& text) = 0;

Q_SIGNALS:
    void clicked();
    void dismissed();

protected:
    bool event(QEvent* event) override;

private:
    Q_DISABLE_COPY(BaseCustomNotificationWidget)
};

} // namespace dcor::toasts
