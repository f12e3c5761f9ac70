#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

namespace iconpack {

// Writes the widget kit's multi-state icon files: a version, a header (design size, variant
// count, one record per picture) and the SVG sources the records point at. The static parts
// are public so that tests can assemble deliberately broken files from the same pieces.
class IconWriter {
public:
    explicit IconWriter(const QSize& designSize);

    // Returns the index of the source; an identical source is stored once.
    int addSource(const QString& svg);
    // Pictures go in the order variant 0 normal, hover, pressed, disabled, variant 1 normal...
    void addPicture(int sourceIndex, const QPointF& offset = QPointF(),
        const QVector<QColor>& colours = QVector<QColor>());

    int pictureCount() const;
    // The variant count written is the number of pictures divided by four.
    QByteArray encode() const;

    static QByteArray encodeRecord(const QPointF& offset, qint32 sourceIndex, const QVector<QColor>& colours);
    static QByteArray encodeHeader(
        const QSize& designSize, qint32 variantCount, const QList<QByteArray>& records);
    static QByteArray encodeFile(qint32 version, const QByteArray& header, const QStringList& sources);

private:
    QSize m_designSize;
    QStringList m_sources;
    QList<QByteArray> m_records;
};

} // namespace iconpack
