#include "dcor/toasts/custom/container.h"

#include <QWidget>

// Placeholder until the container is built.
namespace dcor::toasts::custom {
class ContainerPrivate : public QWidget { };
Container::Container(QWidget* widget, const ContainerSettings&) : d(new ContainerPrivate) { widget->setParent(d); }
Container::~Container() { delete d; }
void Container::placeAt(int, int) { }
void Container::prolong() { }
bool Container::isHovered() const { return false; }
QRect Container::geometry() const { return d->geometry(); }
bool Container::close() { return d->close(); }
} // namespace dcor::toasts::custom
