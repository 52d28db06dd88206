#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QVector3D>
#include <QtEndian>

#include <cstring>

namespace kestrix::testing {

// Writes PLY files for the point-cloud tests: the header lines as written (so a test can break any of them)
// and little-endian vertex records built value by value.
class PlyFileBuilder {
public:
    // "ply", the given lines and "end_header", each followed by `lineBreak`.
    static QByteArray header(const QList<QByteArray> &lines, const QByteArray &lineBreak = "\n")
    {
        QByteArray text = "ply" + lineBreak;
        for (const QByteArray &line : lines) {
            text += line + lineBreak;
        }
        return text + "end_header" + lineBreak;
    }

    // The header of a binary little-endian file with one vertex element of these property lines.
    static QByteArray vertexHeader(qint64 count, const QList<QByteArray> &properties)
    {
        QList<QByteArray> lines{"format binary_little_endian 1.0", "element vertex " + QByteArray::number(count)};
        for (const QByteArray &property : properties) {
            lines.append("property " + property);
        }
        return header(lines);
    }

    // A whole file of x/y/z floats.
    static QByteArray floatXyz(const QList<QVector3D> &points)
    {
        PlyFileBuilder records;
        for (const QVector3D &point : points) {
            records.f32(point.x()).f32(point.y()).f32(point.z());
        }
        return vertexHeader(points.size(), {"float x", "float y", "float z"}) + records.bytes();
    }

    // Writes floatXyz(points) as `name` in `folder`; the file's path, empty when it could not be written.
    static QString writeFloatXyz(const QDir &folder, const QString &name, const QList<QVector3D> &points)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        const QByteArray bytes = floatXyz(points);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path : QString();
    }

    PlyFileBuilder &f32(float value) { return append(value); }
    PlyFileBuilder &f64(double value) { return append(value); }
    PlyFileBuilder &i32(qint32 value) { return append(value); }
    PlyFileBuilder &i16(qint16 value) { return append(value); }
    PlyFileBuilder &u8(quint8 value) { return append(value); }

    const QByteArray &bytes() const { return _bytes; }

private:
    template <typename Value> PlyFileBuilder &append(Value value)
    {
        char raw[sizeof(Value)];
        qToLittleEndian(value, raw);
        _bytes.append(raw, sizeof(Value));
        return *this;
    }

    QByteArray _bytes;
};

} // namespace kestrix::testing
