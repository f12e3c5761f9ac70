/*
 * Puts a tray icon and its menu on D-Bus as two objects, one for the item and one for the menu.
 * Calls from a panel reach an adaptor, which answers from the state both adaptors share in
 * StatusNotifierItemPrivate. Clicks on the icon leave as the activated signal, while clicks on
 * menu entries trigger the menu's own actions. In the other direction, a changed action raises the
 * menu's revision and announces it on the bus. The argument types have to be registered with
 * QtDBus before the objects are exported.
 */
#include "launcher/statusnotifieritem.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QVector>
#include <QtEndian>

namespace {

// One image of the icon: ARGB32 pixels in network byte order.
struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using IconPixmaps = QList<IconPixmap>;

// On the bus this is (sa(iiay)ss), in the order of the fields.
struct ToolTip {
    QString iconName;
    IconPixmaps icon;
    QString title;
    QString text;
};

// A menu entry and, for the root, its children: (ia{sv}av).
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    QVector<MenuLayout> children;
};

struct MenuProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuPropertiesList = QList<MenuProperties>;

struct RemovedProperties {
    int id = 0;
    QStringList names;
};
using RemovedPropertiesList = QList<RemovedProperties>;

// One call of Event as a structure, (isvu), so that EventGroup can take several at once.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

} // namespace

// The macro specialises a Qt template, so these stand outside the unnamed namespace, and before
// the first use of the types in a QVariant or in registerTypes().
Q_DECLARE_METATYPE(IconPixmap)
Q_DECLARE_METATYPE(IconPixmaps)
Q_DECLARE_METATYPE(ToolTip)
Q_DECLARE_METATYPE(MenuLayout)
Q_DECLARE_METATYPE(MenuProperties)
Q_DECLARE_METATYPE(MenuPropertiesList)
Q_DECLARE_METATYPE(RemovedProperties)
Q_DECLARE_METATYPE(RemovedPropertiesList)
Q_DECLARE_METATYPE(MenuEvent)
Q_DECLARE_METATYPE(MenuEvents)

namespace {

// The order of the fields here is the wire format, (iiay), and the reading operator must follow
// the same order. QtDBus needs both directions to register a type, even one that is only sent; the
// same holds for the pairs below.
QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.icon << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.icon >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayout& layout)
{
    argument.beginStructure();
    argument << layout.id << layout.properties;
    // Children travel as variants because a D-Bus signature cannot contain itself. The element
    // type is named up front so that an entry without children still sends a well-formed empty
    // "av".
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const MenuLayout& child : layout.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayout& layout)
{
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    argument.beginArray();
    // Drops what a reused layout held before, since the loop only appends.
    layout.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // QtDBus leaves a structure inside a variant undecoded, as a QDBusArgument; the cast
        // decodes it by calling this operator again, one level deeper.
        layout.children.append(qdbus_cast<MenuLayout>(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuProperties& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const RemovedProperties& item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, RemovedProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    // A static local is initialised once, so further items do not register the types again.
    static const bool registered = [] {
        qDBusRegisterMetaType<IconPixmap>();
        qDBusRegisterMetaType<IconPixmaps>();
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuProperties>();
        qDBusRegisterMetaType<MenuPropertiesList>();
        qDBusRegisterMetaType<RemovedProperties>();
        qDBusRegisterMetaType<RemovedPropertiesList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEvents>();
        return true;
    }();
    Q_UNUSED(registered)
}

// Used three times, and they must agree: to export the menu object, to withdraw it, and in the
// item's Menu property, which tells the panel where to look.
const QString menuPath = QStringLiteral("/MenuBar");

// The icon as pixels, since no icon theme holds it: every size a panel commonly draws, each scaled
// from the largest image there is, so a panel never scales a tiny one up.
IconPixmaps iconPixmaps(const QIcon& icon)
{
    // A default QSize is -1 by -1, whose product is 1, so the first size of more than one pixel
    // replaces it. An icon that lists no sizes leaves it invalid, and 96 by 96 is asked for
    // instead.
    QSize largest;
    for (const QSize& size : icon.availableSizes()) {
        if (size.width() * size.height() > largest.width() * largest.height())
            largest = size;
    }
    // ARGB32 has colours not premultiplied by alpha and exactly one 32-bit value per pixel, which
    // the copying loop below relies on.
    const QImage source = icon.pixmap(largest.isValid() ? largest : QSize(96, 96))
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32);
    IconPixmaps pixmaps;
    if (source.isNull())
        return pixmaps;
    // Only sides smaller than the source are added, and the source's own size comes last: an image
    // 48 wide gives 16, 22, 24, 32 and then 48, with no size twice.
    for (const int side : { 16, 22, 24, 32, 48, 64 }) {
        if (side < source.width())
            pixmaps.append({ side, side, {} });
    }
    pixmaps.append({ source.width(), source.height(), {} });
    // The pixels are filled in place, so the loop needs a reference to each entry.
    for (IconPixmap& pixmap : pixmaps) {
        // Equal width means the last entry, since the others are all narrower; it takes the source
        // unscaled, and so keeps its height even when the image is not square.
        const QImage image = pixmap.width == source.width()
            ? source
            : source.scaled(pixmap.width, pixmap.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_ARGB32);
        // Four bytes a pixel, so 1024 for a 16 by 16 image. The array gets its full size before
        // its pointer is taken, because resizing could move the data.
        pixmap.pixels.resize(image.width() * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            // Each row is fetched by itself and written straight after the previous one, without
            // padding. A QRgb is 0xAARRGGBB as a number, so the big-endian value puts the bytes in
            // the order A, R, G, B on any machine.
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian<quint32>(line[x]);
        }
    }
    return pixmaps;
}

// The menu's label convention: "_" marks the mnemonic, where Qt has "&"; a literal "_" is doubled.
QString menuLabel(const QString& text)
{
    // For example, "Save && E&xit_1" becomes "Save & E_xit__1": the pair turns into one "&", the
    // single "&" into the mnemonic mark, and the underscore is doubled.
    QString label;
    label.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('_')) {
            label += QStringLiteral("__");
        } else if (c == QLatin1Char('&')) {
            // The length is tested first, so that an "&" at the very end does not read past the
            // text.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                label += QLatin1Char('&');
                // Skips the second "&" of the pair, which would otherwise be taken for a mnemonic.
                ++i;
            } else {
                label += QLatin1Char('_');
            }
        } else {
            label += c;
        }
    }
    return label;
}

} // namespace

// The state behind both adaptors. It is a QObject so that it can listen to the menu's actions,
// signal a new layout, and own the two exported objects as its children.
class StatusNotifierItemPrivate : public QObject {
    Q_OBJECT
public:
    StatusNotifierItemPrivate(StatusNotifierItem* q, const QDBusConnection& bus, QMenu* menu);
    ~StatusNotifierItemPrivate() override;

    // The menu's entries by their exported id: 1, 2, … in the menu's order; 0 is the root.
    QList<QAction*> entries() const;
    QAction* entry(int id) const;
    QVariantMap entryProperties(int id, const QStringList& names) const;
    MenuLayout layout(int parentId, int depth, const QStringList& names) const;
    void menuChanged();

    StatusNotifierItem* const q;
    QDBusConnection bus;
    // Becomes null if the menu is destroyed before the item; entries() then returns an empty list
    // instead of touching a dead menu.
    QPointer<QMenu> menu;
    IconPixmaps pixmaps;
    // Goes up with each change of the menu. GetLayout returns it with the layout, so a panel can
    // tell which state it has.
    uint revision = 1;
    // True only while both objects are on the bus, never for one alone.
    bool exported = false;

Q_SIGNALS:
    void layoutUpdated(uint revision, int parent);
};

namespace {

// The names of the properties, slots and signals are the interface itself: QtDBus exports them as
// spelled, so renaming one breaks the panels that call it.
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ emptyName)
    Q_PROPERTY(QString IconName READ emptyName)
    Q_PROPERTY(IconPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(IconPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(IconPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    ItemAdaptor(QObject* object, StatusNotifierItemPrivate* d)
        : QDBusAbstractAdaptor(object)
        , d(d)
    { }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return QCoreApplication::applicationName(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString emptyName() const { return {}; }
    IconPixmaps iconPixmap() const { return d->pixmaps; }
    IconPixmaps noPixmaps() const { return {}; }
    ToolTip toolTip() const { return {}; }
    // A left click is the launcher's to answer (its menu at the mouse), not the panel's.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(menuPath); }

public Q_SLOTS:
    // The position the panel sends is passed on unchanged, and the reason tells the receiver which
    // kind of click it was.
    void Activate(int x, int y) { Q_EMIT d->q->activated(QSystemTrayIcon::Trigger, QPoint(x, y)); }
    void SecondaryActivate(int x, int y)
    {
        Q_EMIT d->q->activated(QSystemTrayIcon::MiddleClick, QPoint(x, y));
    }
    void ContextMenu(int x, int y) { Q_EMIT d->q->activated(QSystemTrayIcon::Context, QPoint(x, y)); }
    // Does nothing, but has to exist so that a panel's call gets an answer and not an
    // unknown-method error.
    void Scroll(int, const QString&) { }

Q_SIGNALS:
    // Declared for the panels that listen; nothing of the item ever changes.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItemPrivate* const d;
};

// Answers a panel's questions about the menu from the live actions, and turns its click events
// into triggers. Nothing is cached here, so each answer shows the menu as it is at that moment.
class MenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    MenuAdaptor(QObject* object, StatusNotifierItemPrivate* d)
        : QDBusAbstractAdaptor(object)
        , d(d)
    {
        // Emitting an adaptor's signal sends it out on the bus, so this one connection carries
        // every menu change to the panels.
        connect(d, &StatusNotifierItemPrivate::layoutUpdated, this, &MenuAdaptor::LayoutUpdated);
    }

    uint version() const { return 3; }
    QString textDirection() const
    {
        return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // QtDBus sends the return value first and the reference parameter after it, so the reply is
    // the revision followed by the layout.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, MenuLayout& layout)
    {
        layout = d->layout(parentId, recursionDepth, propertyNames);
        return d->revision;
    }

    MenuPropertiesList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
    {
        MenuPropertiesList list;
        // Ids the menu does not have are left out of the reply. The root is tested apart, as it
        // has properties but no action.
        for (const int id : ids) {
            if (id == 0 || d->entry(id))
                list.append({ id, d->entryProperties(id, propertyNames) });
        }
        return list;
    }

    QDBusVariant GetProperty(int id, const QString& name)
    {
        return QDBusVariant(d->entryProperties(id, { name }).value(name));
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { handle(id, eventId); }

    // An unknown id does not stop the others: with two entries, clicks on 1 and 9 trigger the
    // first entry and return the list holding 9.
    QList<int> EventGroup(const MenuEvents& events)
    {
        QList<int> unknown;
        for (const MenuEvent& event : events) {
            if (!handle(event.id, event.eventId))
                unknown.append(event.id);
        }
        return unknown;
    }

    // False says the layout need not be fetched again before showing; changes have already been
    // announced through LayoutUpdated.
    bool AboutToShow(int) { return false; }

    // The returned list would name the entries to refresh, and is empty for the same reason as
    // above; unknown ids go out as the second value of the reply.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& unknown)
    {
        for (const int id : ids) {
            if (id != 0 && !d->entry(id))
                unknown.append(id);
        }
        return {};
    }

Q_SIGNALS:
    void ItemsPropertiesUpdated(const MenuPropertiesList& updated, const RemovedPropertiesList& removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Returns false for an id the menu does not have.
    bool handle(int id, const QString& eventId)
    {
        // Null both for the root and for an unknown id; only the latter counts as a failure.
        QAction* action = d->entry(id);
        if (!action)
            return id == 0;
        // After the answer has left: the action may end the launcher.
        if (eventId == QLatin1String("clicked") && action->isEnabled() && action->isVisible())
            QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
        // Other events, and clicks on a disabled or hidden entry, are accepted without triggering
        // anything.
        return true;
    }

    StatusNotifierItemPrivate* const d;
};

} // namespace

StatusNotifierItemPrivate::StatusNotifierItemPrivate(
    StatusNotifierItem* q, const QDBusConnection& bus, QMenu* menu)
    : q(q)
    , bus(bus)
    , menu(menu)
{
    // The menu's entries are made before the item, and stay; only what they show may change.
    for (QAction* action : menu->actions())
        connect(action, &QAction::changed, this, &StatusNotifierItemPrivate::menuChanged);
}

StatusNotifierItemPrivate::~StatusNotifierItemPrivate()
{
    // Runs before the QObject base deletes the exported children, so the bus lets go of them while
    // they still exist.
    if (exported) {
        bus.unregisterObject(StatusNotifierItem::path());
        bus.unregisterObject(menuPath);
    }
}

QList<QAction*> StatusNotifierItemPrivate::entries() const
{
    return menu ? menu->actions() : QList<QAction*>();
}

// Ids are positions counted from 1: in a menu of two, ids 1 and 2 give the actions at 0 and 1,
// while 0, 3 or a negative id gives null.
QAction* StatusNotifierItemPrivate::entry(int id) const
{
    const QList<QAction*> actions = entries();
    return id >= 1 && id <= actions.size() ? actions.at(id - 1) : nullptr;
}

// Gathers everything the entry has, then narrows it to the names asked for. An id the menu lacks
// yields an empty map.
QVariantMap StatusNotifierItemPrivate::entryProperties(int id, const QStringList& names) const
{
    QVariantMap properties;
    if (id == 0) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (const QAction* action = entry(id)) {
        if (action->isSeparator()) {
            properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            properties.insert(QStringLiteral("label"), menuLabel(action->text()));
        }
        properties.insert(QStringLiteral("enabled"), action->isEnabled());
        properties.insert(QStringLiteral("visible"), action->isVisible());
    }
    // An empty list of names asks for all properties.
    if (names.isEmpty())
        return properties;
    QVariantMap asked;
    // A name the entry does not have is skipped: asking a separator for "label" adds nothing.
    for (const QString& name : names) {
        if (properties.contains(name))
            asked.insert(name, properties.value(name));
    }
    return asked;
}

MenuLayout StatusNotifierItemPrivate::layout(int parentId, int depth, const QStringList& names) const
{
    MenuLayout layout { parentId, entryProperties(parentId, names), {} };
    // The exported menu is one level deep, so any depth but 0, negative ones included, gives the
    // root all its entries, and an entry never has children.
    if (parentId == 0 && depth != 0) {
        for (int id = 1; id <= entries().size(); ++id)
            layout.children.append({ id, entryProperties(id, names), {} });
    }
    return layout;
}

void StatusNotifierItemPrivate::menuChanged()
{
    // Raised before it is sent, so the first change announces 2 and a GetLayout that follows
    // returns the same 2. Parent 0 means the whole menu is to be read again.
    Q_EMIT layoutUpdated(++revision, 0);
}

StatusNotifierItem::StatusNotifierItem(
    const QDBusConnection& bus, const QIcon& icon, QMenu* menu, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<StatusNotifierItemPrivate>(this, bus, menu))
{
    // The types and the pixmaps come before the export, so that the first call from a panel
    // already finds them.
    registerTypes();
    d->pixmaps = iconPixmaps(icon);
    // One object each, so that the two interfaces' properties do not meet.
    auto* itemObject = new QObject(d.get());
    // The adaptor belongs to the object it is attached to, and ExportAdaptors publishes the
    // adaptors of that object, not its own slots.
    new ItemAdaptor(itemObject, d.get());
    auto* menuObject = new QObject(d.get());
    new MenuAdaptor(menuObject, d.get());
    d->exported = d->bus.registerObject(path(), itemObject, QDBusConnection::ExportAdaptors);
    // Both or neither: if the menu cannot be registered, the item is withdrawn too, as its Menu
    // property would point to nothing.
    if (d->exported && !d->bus.registerObject(menuPath, menuObject, QDBusConnection::ExportAdaptors)) {
        d->bus.unregisterObject(path());
        d->exported = false;
    }
}

StatusNotifierItem::~StatusNotifierItem() = default;

bool StatusNotifierItem::isExported() const
{
    return d->exported;
}

QString StatusNotifierItem::path()
{
    return QStringLiteral("/StatusNotifierItem");
}

#include "statusnotifieritem.moc"
