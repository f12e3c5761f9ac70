#pragma once

#include <QMenu>

#include <memory>

class TrayMenuPrivate;

// The tray icon's menu, which opens at the mouse when the icon is clicked. People click tray icons
// twice out of habit, to open them or to close the menu again, and the second click must not choose
// an entry: the menu never puts an entry under the pointer that opened it, and it takes no click
// within the double-click interval of opening, in case the second click slipped onto it.
class TrayMenu : public QMenu {
    Q_OBJECT
public:
    explicit TrayMenu(QWidget* parent = nullptr);
    ~TrayMenu() override;

    // Opens the menu at the pointer, which is here: where the click was on another program's window
    // that the X server does not see (a Wayland shell's panel), the toolkit's own idea of the
    // pointer is stale.
    void popupAtPointer(const QPoint& pointer);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Q_DISABLE_COPY(TrayMenu)
    std::unique_ptr<TrayMenuPrivate> d;
    friend class TrayMenuPrivate;
};
