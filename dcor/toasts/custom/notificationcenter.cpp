#include "dcor/toasts/custom/notificationcenter.h"

// Placeholder until the centre is built.
namespace dcor::toasts::custom {
class NotificationCenterPrivate { };
NotificationCenter::NotificationCenter() : d(std::make_unique<NotificationCenterPrivate>()) { }
NotificationCenter::NotificationCenter(const ContainerSettings&) : NotificationCenter() { }
NotificationCenter::~NotificationCenter() = default;
void NotificationCenter::setRightMargin(int) { }
void NotificationCenter::setBottomMargin(int) { }
void NotificationCenter::setSpacing(int) { }
void NotificationCenter::show(int, BaseCustomNotificationWidget*) { }
void NotificationCenter::hide(int) { }
void NotificationCenter::clear() { }
void NotificationCenter::prolong(int) { }
std::vector<std::pair<int, Container*>> NotificationCenter::entries() const { return {}; }
} // namespace dcor::toasts::custom
