#include "qtctrl/base/multistateicon.h"

#include <QColor>
#include <QDataStream>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>
#include <QtEndian>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace qtctrl::base {

namespace {

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

// Same encoding as Qt's byte array and string operators, but a length beyond the bytes that
// remain fails at once instead of allocating a first block of up to two megabytes.
bool readLength(QDataStream& in, quint32* length)
{
    in >> *length;
    if (in.status() != QDataStream::Ok)
        return false;
    if (*length != 0xffffffffu && *length > in.device()->bytesAvailable()) {
        // Like Qt's reader, which reads what is there before it fails, leave nothing behind.
        in.device()->seek(in.device()->size());
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    return true;
}

QByteArray readBytes(QDataStream& in)
{
    quint32 length = 0;
    if (!readLength(in, &length) || length == 0xffffffffu)
        return QByteArray();
    QByteArray bytes(int(length), Qt::Uninitialized);
    in.readRawData(bytes.data(), int(length));
    return bytes;
}

QString readString(QDataStream& in)
{
    quint32 length = 0;
    if (!readLength(in, &length) || length == 0xffffffffu)
        return QString();
    if (length % 2 != 0) {
        in.setStatus(QDataStream::ReadCorruptData);
        return QString();
    }
    QByteArray bytes(int(length), Qt::Uninitialized);
    in.readRawData(bytes.data(), int(length));
    QString text(int(length / 2), Qt::Uninitialized);
    qFromBigEndian<quint16>(bytes.constData(), text.size(), text.data());
    return text;
}

// Qt's own container operators reserve the declared count before reading a single element,
// so a lying count asks for gigabytes. These read the same encoding and grow only with what
// is really there; a read error empties the list, as Qt's operators do.
QStringList readStringList(QDataStream& in)
{
    QStringList list;
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count; ++i) {
        const QString item = readString(in);
        if (in.status() != QDataStream::Ok) {
            list.clear();
            break;
        }
        list.append(item);
    }
    return list;
}

// Qt's colour operator stores the colour-model byte unchecked; a byte that names no model would make an
// object whose every later use is undefined. Such a colour reads as the invalid colour.
QDataStream& readColour(QDataStream& in, QColor& colour)
{
    char raw[11];
    if (in.readRawData(raw, sizeof raw) != int(sizeof raw)) {
        in.setStatus(QDataStream::ReadPastEnd);
        return in;
    }
    const qint8 model = qint8(raw[0]);
    if (model < QColor::Invalid || model > QColor::ExtendedRgb) {
        colour = QColor();
        return in;
    }
    QDataStream single(QByteArray::fromRawData(raw, sizeof raw));
    single.setVersion(in.version());
    single >> colour;
    return in;
}

QVector<QColor> readColours(QDataStream& in)
{
    QVector<QColor> colours;
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count; ++i) {
        QColor colour;
        readColour(in, colour);
        if (in.status() != QDataStream::Ok) {
            colours.clear();
            break;
        }
        colours.append(colour);
    }
    return colours;
}

QString substituteColours(QString source, const QVector<QColor>& colours)
{
    static const QRegularExpression hexColour(QStringLiteral("#[0-9a-fA-F]{6}"));
    int position = 0;
    for (const QColor& colour : colours) {
        const QRegularExpressionMatch match = hexColour.match(source, position);
        if (!match.hasMatch())
            break;
        source.replace(match.capturedStart(), 7, colour.name());
        position = match.capturedStart() + 7;
    }
    return source;
}

QHash<QString, std::shared_ptr<MultiStateIcon>>& iconCache()
{
    // Never destroyed: pictures must not outlive the application object in a static destructor.
    static auto* cache = new QHash<QString, std::shared_ptr<MultiStateIcon>>;
    return *cache;
}

} // namespace

class MultiStateIcon::Impl {
public:
    void render(QPainter* painter, const QRect& rect, const WidgetState& state);

    QSize designSize;
    QString path;
    std::vector<std::shared_ptr<StateImage>> images;
};

void MultiStateIcon::Impl::render(QPainter* painter, const QRect& rect, const WidgetState& state)
{
    if (rect.isEmpty() || images.empty())
        return;
    // 64-bit, so that neither a huge variant nor a negative visual state picks a picture
    // outside the list.
    qint64 index = qAbs(qint64(state.variant)) * 4 + state.visual;
    if (index < 0 || index >= qint64(images.size()))
        index = 0;
    StateImage& image = *images[size_t(index)];

    const int ratio = qMax(1, painter->device()->devicePixelRatio());
    const auto cacheFits = [&image, &rect, ratio] {
        if (image.cache.isNull())
            return false;
        const qreal cacheRatio = image.cache.devicePixelRatioF();
        const QSize logical(
            qRound(image.cache.width() / cacheRatio), qRound(image.cache.height() / cacheRatio));
        return logical == rect.size() && cacheRatio == ratio;
    };
    if (!cacheFits()) {
        QPixmap pixmap(rect.width() * ratio, rect.height() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        // A design size of zero has nothing to scale from; such a picture stays blank.
        if (designSize.width() > 0 && designSize.height() > 0) {
            const qreal sx = qreal(rect.width()) / designSize.width();
            const qreal sy = qreal(rect.height()) / designSize.height();
            const QSize svgSize = image.renderer.defaultSize();
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            image.renderer.render(&p,
                QRectF(image.offset.x() * sx, image.offset.y() * sy, svgSize.width() * sx,
                    svgSize.height() * sy));
        }
        image.cache = pixmap;
    }

    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(rect.topLeft(), image.cache);
    painter->restore();
}

MultiStateIcon::MultiStateIcon()
    : d(std::make_unique<Impl>())
{ }

MultiStateIcon::~MultiStateIcon() = default;

std::shared_ptr<MultiStateIcon> MultiStateIcon::load(const QString& path)
{
    auto& cache = iconCache();
    const auto found = cache.constFind(path);
    if (found != cache.constEnd())
        return found.value();

    QByteArray data;
    QFile file(path);
    // A file that cannot be opened gives no bytes, which the version check rejects.
    if (file.open(QIODevice::ReadOnly))
        data = file.readAll();
    auto icon = decode(data, path);
    cache.insert(path, icon);
    return icon;
}

std::shared_ptr<MultiStateIcon> MultiStateIcon::decode(const QByteArray& data, const QString& path)
{
    QDataStream in(data);
    qint32 version = 0;
    in >> version;
    if (version != 1)
        fail("Usupported icon version.");

    const QByteArray header = readBytes(in);
    const QStringList sources = readStringList(in);
    if (header.isEmpty() || sources.isEmpty())
        fail("Invalid icon header.");

    QDataStream headerIn(header);
    qint32 width = 0;
    qint32 height = 0;
    qint32 variantCount = 0;
    headerIn >> width >> height >> variantCount;
    if (variantCount < 1 || variantCount > 100)
        fail("Invalid state count.");

    std::shared_ptr<MultiStateIcon> icon(new MultiStateIcon);
    icon->d->designSize = QSize(width, height);
    icon->d->path = path;
    icon->d->images.reserve(size_t(variantCount) * 4);
    for (int i = 0; i < variantCount * 4; ++i) {
        const QByteArray record = readBytes(headerIn);
        QDataStream recordIn(record);
        QPointF offset;
        qint32 sourceIndex = 0;
        recordIn >> offset >> sourceIndex;
        const QVector<QColor> colours = readColours(recordIn);
        if (sourceIndex < 0 || sourceIndex >= sources.size())
            fail("Invalid source index.");

        auto image = std::make_shared<StateImage>();
        image->offset = offset;
        if (!image->renderer.load(substituteColours(sources.at(sourceIndex), colours).toUtf8()))
            fail("Could not parse svg source.");
        icon->d->images.push_back(std::move(image));
    }
    return icon;
}

QSize MultiStateIcon::designSize() const
{
    return d->designSize;
}

QString MultiStateIcon::path() const
{
    return d->path;
}

int MultiStateIcon::imageCount() const
{
    return int(d->images.size());
}

int MultiStateIcon::variantCount() const
{
    return imageCount() / 4;
}

const MultiStateIcon::StateImage& MultiStateIcon::image(int index) const
{
    return *d->images.at(size_t(index));
}

void MultiStateIcon::paint(QPainter* painter, const QRect& rect, const WidgetState& state)
{
    d->render(painter, rect, state);
}

void MultiStateIcon::paintTransition(
    QPainter* painter, const QRect& rect, const WidgetState& from, const WidgetState& to, double progress)
{
    if (rect.isEmpty())
        return;
    const double shown = std::sqrt(qBound(0.0, progress, 1.0));
    painter->save();
    painter->setOpacity(1.0 - shown);
    d->render(painter, rect, from);
    painter->setOpacity(shown);
    d->render(painter, rect, to);
    painter->restore();
}

} // namespace qtctrl::base
