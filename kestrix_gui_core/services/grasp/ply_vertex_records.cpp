#include "kestrix_gui_core/services/grasp/ply_vertex_records.h"

#include "kestrix_gui_core/services/grasp/ply_point_cloud_loader.h"
#include "kestrix_gui_core/services/grasp/ply_point_cloud_messages.h"
#include "kestrix_gui_core/utils/huge_page_advice.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kestrix {

namespace {

using namespace ply_messages;

// Where a coordinate sits in a record and whether it is a 64-bit float.
struct CoordinateSlot {
    qsizetype offset = -1;
    bool isDouble = false;

    bool operator==(const CoordinateSlot &) const = default;
};

// Offsets of the values a record yields; a colour channel without a byte slot (-1) reads as full intensity.
struct VertexLayout {
    qsizetype stride = 0;
    std::array<CoordinateSlot, 3> coordinates;
    std::array<qsizetype, 3> channels{-1, -1, -1};
    bool hasColors = false;

    bool operator==(const VertexLayout &) const = default;
};

constexpr std::array<const char16_t *, 3> kCoordinateNames{u"x", u"y", u"z"};
constexpr std::array<const char16_t *, 3> kChannelNames{u"red", u"green", u"blue"};

constexpr VertexLayout kFloatXyz{12, {{{0, false}, {4, false}, {8, false}}}, {-1, -1, -1}, false};
constexpr VertexLayout kFloatXyzByteRgb{15, {{{0, false}, {4, false}, {8, false}}}, {12, 13, 14}, true};
constexpr VertexLayout kDoubleXyz{24, {{{0, true}, {8, true}, {16, true}}}, {-1, -1, -1}, false};

constexpr std::array<float, 256> kChannelValues = [] {
    std::array<float, 256> values{};
    for (int i = 0; i < 256; ++i) {
        values[i] = float(i) / 255.0f;
    }
    return values;
}();

bool isFloatType(const QString &type)
{
    return type == u"float" || type == u"float32";
}

bool isDoubleType(const QString &type)
{
    return type == u"double" || type == u"float64";
}

bool isByteType(const QString &type)
{
    return type == u"uchar" || type == u"uint8";
}

// Offsets of the values that are read; every other property only moves the offset by its width. A
// coordinate of a non-float type keeps offset -1.
VertexLayout layoutOf(const PlyElement &vertex, bool hasColors)
{
    VertexLayout layout;
    layout.hasColors = hasColors;
    for (const PlyProperty &property : vertex.properties) {
        for (int axis = 0; axis < 3; ++axis) {
            if (property.name == kCoordinateNames[axis] &&
                (isFloatType(property.type) || isDoubleType(property.type))) {
                layout.coordinates[axis] = {layout.stride, isDoubleType(property.type)};
            }
            if (hasColors && property.name == kChannelNames[axis] && isByteType(property.type)) {
                layout.channels[axis] = layout.stride;
            }
        }
        layout.stride += PlyPointCloudLoader::_propertyByteSize(property.type);
    }
    return layout;
}

// A coordinate must stay finite as the 32-bit float it is stored as; NaN fails the comparison too.
template <typename Value> bool fitsFloat(Value value)
{
    return std::fabs(value) <= Value(std::numeric_limits<float>::max());
}

template <typename Value> float storedFloat(Value value, bool fits)
{
    // A double beyond the float range is refused anyway; converting it first would be undefined.
    return fits ? float(value) : 0.0f;
}

double readCoordinate(const char *record, const CoordinateSlot &slot)
{
    return slot.isDouble ? qFromLittleEndian<double>(record + slot.offset)
                         : double(qFromLittleEndian<float>(record + slot.offset));
}

float readChannel(const char *record, qsizetype offset)
{
    return offset < 0 ? 1.0f : kChannelValues[uchar(record[offset])];
}

// What a pass learns besides the values: whether every coordinate was finite, and the box around the points.
// Checking finiteness once at the end keeps the loops branch-free; a refused file has no partial result.
class PassSummary {
public:
    void add(const QVector3D &point, bool fits)
    {
        _finite &= fits;
        _min = QVector3D(std::min(_min.x(), point.x()), std::min(_min.y(), point.y()), std::min(_min.z(), point.z()));
        _max = QVector3D(std::max(_max.x(), point.x()), std::max(_max.y(), point.y()), std::max(_max.z(), point.z()));
    }

    bool finite() const { return _finite; }
    Box3 box() const { return Box3(_min, _max); }

private:
    bool _finite = true;
    QVector3D _min = Box3().min();
    QVector3D _max = Box3().max();
};

template <typename Coordinate, bool WithColours>
PassSummary readFixedLayout(const char *records, qsizetype count, QVector3D *positions, QVector3D *colours)
{
    constexpr qsizetype width = qsizetype(sizeof(Coordinate));
    constexpr qsizetype stride = 3 * width + (WithColours ? 3 : 0);
    PassSummary summary;
    for (qsizetype i = 0; i < count; ++i) {
        const char *record = records + i * stride;
        const Coordinate x = qFromLittleEndian<Coordinate>(record);
        const Coordinate y = qFromLittleEndian<Coordinate>(record + width);
        const Coordinate z = qFromLittleEndian<Coordinate>(record + 2 * width);
        const bool fits = fitsFloat(x) & fitsFloat(y) & fitsFloat(z);
        positions[i] = QVector3D(storedFloat(x, fits), storedFloat(y, fits), storedFloat(z, fits));
        summary.add(positions[i], fits);
        if constexpr (WithColours) {
            const char *rgb = record + 3 * width;
            colours[i] =
                QVector3D(kChannelValues[uchar(rgb[0])], kChannelValues[uchar(rgb[1])], kChannelValues[uchar(rgb[2])]);
        }
    }
    return summary;
}

PassSummary readAnyLayout(const char *records, qsizetype count, const VertexLayout &layout, QVector3D *positions,
                          QVector3D *colours)
{
    PassSummary summary;
    for (qsizetype i = 0; i < count; ++i) {
        const char *record = records + i * layout.stride;
        const double x = readCoordinate(record, layout.coordinates[0]);
        const double y = readCoordinate(record, layout.coordinates[1]);
        const double z = readCoordinate(record, layout.coordinates[2]);
        const bool fits = fitsFloat(x) & fitsFloat(y) & fitsFloat(z);
        positions[i] = QVector3D(storedFloat(x, fits), storedFloat(y, fits), storedFloat(z, fits));
        summary.add(positions[i], fits);
        if (colours) {
            colours[i] = QVector3D(readChannel(record, layout.channels[0]), readChannel(record, layout.channels[1]),
                                   readChannel(record, layout.channels[2]));
        }
    }
    return summary;
}

PassSummary readRecords(const char *records, qsizetype count, const VertexLayout &layout, QVector3D *positions,
                        QVector3D *colours)
{
    if (layout == kFloatXyz) {
        return readFixedLayout<float, false>(records, count, positions, nullptr);
    }
    if (layout == kFloatXyzByteRgb) {
        return readFixedLayout<float, true>(records, count, positions, colours);
    }
    if (layout == kDoubleXyz) {
        return readFixedLayout<double, false>(records, count, positions, nullptr);
    }
    return readAnyLayout(records, count, layout, positions, colours);
}

// `count` points whose memory is advised for huge pages before it is first written (see adviseHugePages).
QList<QVector3D> untouchedPoints(qsizetype count)
{
    QList<QVector3D> points;
    points.reserve(count);
    adviseHugePages(points.data(), count * qsizetype(sizeof(QVector3D)));
    points.resize(count);
    return points;
}

} // namespace

LoadedPlyPointCloud PlyVertexRecords::read(QByteArrayView bytes, const ParsedPlyHeader &header)
{
    const PlyElement &vertex = header.elements.front();
    if (vertex.name != u"vertex") {
        vertexNotFirst.raise();
    }
    const VertexLayout layout = layoutOf(vertex, header.hasColors);
    // The header limits the count to 5,000,000 and the stride to 64 properties of 8 bytes: no overflow.
    const qsizetype count = qsizetype(vertex.count);
    if (bytes.size() - header.headerLength < count * layout.stride) {
        vertexDataTooShort.raise();
    }
    for (const CoordinateSlot &slot : layout.coordinates) {
        if (slot.offset < 0) {
            coordinateNotFloat.raise();
        }
    }
    QList<QVector3D> positions = untouchedPoints(count);
    QList<QVector3D> colours = untouchedPoints(layout.hasColors ? count : 0);
    const PassSummary summary = readRecords(bytes.data() + header.headerLength, count, layout, positions.data(),
                                            layout.hasColors ? colours.data() : nullptr);
    if (!summary.finite()) {
        coordinateNotFinite.raise();
    }
    auto geometry = std::make_shared<Geometry>();
    geometry->setColors(std::move(colours));
    geometry->setPositions(std::move(positions), summary.box());
    geometry->boundingSphere();
    return LoadedPlyPointCloud{std::move(geometry), layout.hasColors};
}

} // namespace kestrix
