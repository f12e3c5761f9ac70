#pragma once

#include "dcor/toasts/custom/containersettings.h"

#include <QObject>

#include <memory>
#include <utility>
#include <vector>

namespace dcor::toasts {
class BaseCustomNotificationWidget;
}

namespace dcor::toasts::custom {
class Container;
class NotificationCenterPrivate;

// Shows cards in containers stacked at the bottom-right corner of the primary screen's available
// area, newest on top; cards without room wait, hidden, until older ones close or the area grows.
// Every card it closes reports its dismissal, those that never came on screen included.
class NotificationCenter : public QObject {
public:
    NotificationCenter();
    explicit NotificationCenter(const ContainerSettings& settings);
    ~NotificationCenter() override;

    // In 96-DPI pixels; they take effect at the next placement.
    void setRightMargin(int margin);
    void setBottomMargin(int margin);
    void setSpacing(int spacing);

    // Every operation that takes an id acts on all entries with that id.
    void show(int id, BaseCustomNotificationWidget* widget);
    void hide(int id);
    void clear();
    void prolong(int id);

    // Whether the desktop asks for quiet now; cards not yet on screen then wait.
    bool isQuiet() const;

    // The live entries, oldest first.
    std::vector<std::pair<int, Container*>> entries() const;

private:
    Q_DISABLE_COPY(NotificationCenter)
    std::unique_ptr<NotificationCenterPrivate> d;
    friend class NotificationCenterPrivate;
};

} // namespace dcor::toasts::custom
