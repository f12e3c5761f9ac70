#include "dcor/toasts/custom/notificationcenter.h"

#include "dcor/toasts/basecustomnotificationwidget.h"
#include "dcor/toasts/custom/container.h"
#include "dcor/toasts/custom/quietmonitor.h"
#include "platform/windowplacement.h"
#include "qtctrl/dpi.h"

#include <QPoint>
#include <QPointer>
#include <QVector>

#include <list>

namespace dcor::toasts::custom {

class NotificationCenterPrivate : public QObject {
public:
    struct Entry {
        int id;
        // Guarded: a container deletes itself, and its removal from the list comes queued after.
        QPointer<Container> container;
        // The card inside the container's window: it tells whether that window is on screen.
        QPointer<QWidget> card;
    };

    NotificationCenterPrivate(NotificationCenter* q, const ContainerSettings& settings);

    // Right and bottom edge of the lowest card, from the available area as it is now.
    QPoint anchor() const;
    void restack();
    void removeGone();
    // Made with the first card: a program whose cards never come asks the desktop nothing.
    bool isQuiet();
    // While the desktop asks for quiet, a card not yet on screen waits as if there were no room.
    bool mayPlace(const Entry& entry);

    NotificationCenter* const q;
    std::list<Entry> entries;
    int rightMargin = 7;
    int bottomMargin = 10;
    int spacing = 10;
    ContainerSettings settings;
    std::unique_ptr<QuietMonitor> quiet;
    // The primary screen's area, followed wherever the session keeps it.
    platform::windowplacement::AreaWatch area;
};

NotificationCenterPrivate::NotificationCenterPrivate(NotificationCenter* q, const ContainerSettings& settings)
    : q(q)
    , settings(settings)
{
    // A card waiting for room comes as soon as the area grows, not when an older one next closes;
    // cards on screen follow a moved corner.
    connect(&area, &platform::windowplacement::AreaWatch::changed, this, [this] { restack(); });
}

bool NotificationCenterPrivate::isQuiet()
{
    if (!quiet) {
        quiet = std::make_unique<QuietMonitor>();
        // Cards on screen stay while it is quiet; the waiting ones come when it ends.
        connect(quiet.get(), &QuietMonitor::quietChanged, this, [this](bool isQuiet) {
            if (!isQuiet)
                restack();
        });
    }
    return quiet->isQuiet();
}

bool NotificationCenterPrivate::mayPlace(const Entry& entry)
{
    return (entry.card && entry.card->isVisible()) || !isQuiet();
}

QPoint NotificationCenterPrivate::anchor() const
{
    const QRect area = platform::windowplacement::availableArea();
    return QPoint(area.x() + area.width() - qtctrl::dpi::scaleX(rightMargin),
        area.y() + area.height() - qtctrl::dpi::scaleY(bottomMargin));
}

void NotificationCenterPrivate::restack()
{
    const QPoint corner = anchor();
    int y = corner.y();
    for (const Entry& entry : entries) {
        Container* container = entry.container;
        if (!container)
            continue;
        if (container->isHovered()) {
            y = container->geometry().top();
        } else if (!mayPlace(entry)) {
            continue;
        } else {
            container->placeAt(corner.x(), y);
            y -= container->geometry().height();
        }
        y -= qtctrl::dpi::scaleY(spacing);
    }
}

void NotificationCenterPrivate::removeGone()
{
    entries.remove_if([](const Entry& entry) { return entry.container.isNull(); });
    restack();
}

NotificationCenter::NotificationCenter()
    : NotificationCenter(ContainerSettings())
{ }

NotificationCenter::NotificationCenter(const ContainerSettings& settings)
    : d(std::make_unique<NotificationCenterPrivate>(this, settings))
{ }

NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::setRightMargin(int margin)
{
    d->rightMargin = margin;
}

void NotificationCenter::setBottomMargin(int margin)
{
    d->bottomMargin = margin;
}

void NotificationCenter::setSpacing(int spacing)
{
    d->spacing = spacing;
}

void NotificationCenter::show(int id, BaseCustomNotificationWidget* widget)
{
    // Where the desktop shell tells nobody that its panels moved: the new card follows the answer.
    d->area.refresh();
    auto* container = new Container(widget, d->settings);
    d->entries.push_back({ id, container, widget });

    QObject::connect(container, &Container::unhovered, d.get(), [this] { d->restack(); });
    // Queued: the removal runs from the event loop, never inside the container's destruction.
    QObject::connect(
        container, &QObject::destroyed, d.get(), [this] { d->removeGone(); }, Qt::QueuedConnection);

    const QPoint corner = d->anchor();
    int y = corner.y();
    for (const auto& entry : d->entries) {
        Container* older = entry.container;
        if (older == container)
            break;
        if (!older)
            continue;
        if (older->isHovered())
            y = older->geometry().top();
        else
            y -= older->geometry().height();
        y -= qtctrl::dpi::scaleY(d->spacing);
    }

    // Without room placeAt leaves it hidden, with no display time running, for a later re-stack.
    if (d->mayPlace(d->entries.back()))
        container->placeAt(corner.x(), y);
}

void NotificationCenter::hide(int id)
{
    // Out of the list first: closing makes the card report its dismissal, which may call back here.
    std::list<NotificationCenterPrivate::Entry> gone;
    for (auto it = d->entries.begin(); it != d->entries.end();) {
        const auto next = std::next(it);
        if (it->id == id)
            gone.splice(gone.end(), d->entries, it);
        it = next;
    }
    for (const auto& entry : gone) {
        if (Container* container = entry.container) {
            QObject::disconnect(container, nullptr, nullptr, nullptr);
            container->close();
        }
    }
    d->restack();
}

void NotificationCenter::clear()
{
    // Emptied before closing, so the dismissals that closing causes find nothing left to place.
    std::list<NotificationCenterPrivate::Entry> all;
    all.swap(d->entries);
    for (const auto& entry : all) {
        if (Container* container = entry.container)
            container->close();
    }
    d->restack();
}

void NotificationCenter::prolong(int id)
{
    std::vector<QPointer<Container>> matching;
    for (const auto& entry : d->entries) {
        if (entry.id == id)
            matching.push_back(entry.container);
    }
    for (const auto& container : matching) {
        if (container)
            container->prolong();
    }
}

bool NotificationCenter::isQuiet() const
{
    return d->isQuiet();
}

std::vector<std::pair<int, Container*>> NotificationCenter::entries() const
{
    std::vector<std::pair<int, Container*>> live;
    for (const auto& entry : d->entries) {
        if (entry.container)
            live.emplace_back(entry.id, entry.container.data());
    }
    return live;
}

} // namespace dcor::toasts::custom
