// Bytes through the PLY header parser and the whole point-cloud read, straight from libFuzzer's buffer so that
// AddressSanitizer sees any read past the data. Beyond crashes, a finding is an accepted file that breaks what
// the point-cloud view relies on: a header longer than the search window or the data, more properties than
// allowed, a cloud without points or with a coordinate that is not finite, colours outside 0..1.
#include "fuzz_input.h"

#include "kestrix_gui_core/services/grasp/ply_point_cloud_exception.h"
#include "kestrix_gui_core/services/grasp/ply_point_cloud_loader.h"

#include <cmath>
#include <cstdlib>

using namespace kestrix;

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void parseHeader(QByteArrayView bytes)
{
    try {
        const ParsedPlyHeader header = PlyPointCloudLoader::_parseHeader(bytes);
        require(header.headerLength > 0 && header.headerLength <= bytes.size());
        require(header.headerLength <= PlyPointCloudLoader::kMaxHeaderBytes);
        for (const PlyElement &element : header.elements) {
            require(element.count >= 0 && element.properties.size() <= PlyPointCloudLoader::kMaxPropertiesPerElement);
        }
    } catch (const PlyPointCloudException &) {
        // A refused header is a normal outcome.
    }
}

bool inUnitRange(const QVector3D &colour)
{
    return colour.x() >= 0 && colour.x() <= 1 && colour.y() >= 0 && colour.y() <= 1 && colour.z() >= 0 &&
           colour.z() <= 1;
}

void readCloud(QByteArrayView bytes)
{
    try {
        const LoadedPlyPointCloud cloud = PlyPointCloudLoader::fromBytes(bytes);
        const QList<QVector3D> &positions = cloud.geometry->positions();
        const QList<QVector3D> &colours = cloud.geometry->colors();
        require(!positions.isEmpty() && positions.size() <= PlyPointCloudLoader::kMaxVertexCount);
        require(colours.size() == (cloud.hasColors ? positions.size() : 0));
        for (const QVector3D &point : positions) {
            require(std::isfinite(point.x()) && std::isfinite(point.y()) && std::isfinite(point.z()));
        }
        for (const QVector3D &colour : colours) {
            require(inUnitRange(colour));
        }
    } catch (const PlyPointCloudException &) {
        // A refused file is a normal outcome.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QByteArrayView bytes(data, qsizetype(size));
    parseHeader(bytes);
    readCloud(bytes);
    return 0;
}
