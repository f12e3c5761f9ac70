/*
 * Collects SVG sources and per-picture records in memory and serialises them with QDataStream. A
 * caller gets an index from addSource, passes it to addPicture, and calls encode once the pictures
 * are in. Records are encoded as they are added, and their order is the only thing that ties a
 * picture to its variant and state.
 */
#include "tools/iconpack/iconwriter.h"

#include <QDataStream>
#include <QIODevice>

namespace iconpack {

IconWriter::IconWriter(const QSize& designSize)
    : m_designSize(designSize)
{ }

int IconWriter::addSource(const QString& svg)
{
    const int existing = m_sources.indexOf(svg);
    if (existing >= 0)
        return existing;
    m_sources.append(svg);
    return m_sources.size() - 1;
}

void IconWriter::addPicture(int sourceIndex, const QPointF& offset, const QVector<QColor>& colours)
{
    // The index is not checked here; it must be one that addSource returned.
    m_records.append(encodeRecord(offset, sourceIndex, colours));
}

int IconWriter::pictureCount() const
{
    return m_records.size();
}

QByteArray IconWriter::encode() const
{
    // Whole-number division, so records must come in fours: eight give two variants.
    return encodeFile(1, encodeHeader(m_designSize, m_records.size() / 4, m_records), m_sources);
}

QByteArray IconWriter::encodeRecord(const QPointF& offset, qint32 sourceIndex, const QVector<QColor>& colours)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << offset << sourceIndex << colours;
    return bytes;
}

QByteArray IconWriter::encodeHeader(
    const QSize& designSize, qint32 variantCount, const QList<QByteArray>& records)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(designSize.width()) << qint32(designSize.height()) << variantCount;
    for (const QByteArray& record : records)
        out << record;
    return bytes;
}

QByteArray IconWriter::encodeFile(qint32 version, const QByteArray& header, const QStringList& sources)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << version << header << sources;
    return bytes;
}

} // namespace iconpack
