#include "dcor/toasts/manager.h"

// Placeholder until the manager is built.
namespace dcor::toasts {
class ManagerPrivate { };
Manager::Manager(const QString&, const QString&, QSharedPointer<BaseCustomNotificationWidgetFactory>, QObject* parent) : QObject(parent) { }
Manager::~Manager() = default;
int Manager::showNotification(const QString&, const QString&, const QPixmap&, const QPixmap&) { return 0; }
void Manager::hideNotification(int) { }
void Manager::hideAllNotifications() { }
bool Manager::updateNotificationText(int, const QString&) { return false; }
bool Manager::isNativeAvailable() const { return false; }
} // namespace dcor::toasts
