#pragma once

#include <QList>
#include <QString>

namespace kestrix {

// One "property" line of a PLY header: its name and its scalar type name as written.
struct PlyProperty {
    QString name;
    QString type;

    bool operator==(const PlyProperty &) const = default;
};

// One "element" line of a PLY header with the properties declared after it (at most 64).
struct PlyElement {
    QString name;
    qint64 count = 0;
    QList<PlyProperty> properties;

    bool operator==(const PlyElement &) const = default;
};

// What PlyPointCloudLoader::_parseHeader accepted. The vertex records start at `headerLength`, the byte after
// the line break that ends "end_header".
struct ParsedPlyHeader {
    QString format;
    qsizetype headerLength = 0;
    QList<PlyElement> elements;
    bool hasColors = false;
};

} // namespace kestrix
