/*
 * Builds small PLY files in memory and checks what the loader makes of their vertex records:
 * positions, colours and bounds. A table of layouts drives the main test: a header from the
 * property list is joined to records written by the matching lambda, and the loaded cloud is
 * compared with shared points and colours. The remaining tests feed one hand-written file or two
 * each for non-byte channels, missing channels, double rounding and bounds. Comparisons of vectors
 * are exact, so expected values must round as the loader's do.
 */
#include "kestrix_gui_core/services/grasp/ply_point_cloud_loader.h"

#include "support/ply_file_builder.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

using namespace kestrix;
using kestrix::testing::PlyFileBuilder;

namespace {

// The write function must emit values in the order and width that the properties declare. A
// mismatch shifts the bytes that follow and makes the test fail for a reason outside the loader.
struct LayoutCase {
    const char *name;
    QList<QByteArray> properties;
    // Writes one record of the layout for a point and its colour bytes.
    std::function<void(PlyFileBuilder &, QVector3D, std::array<quint8, 3>)> write;
    bool hasColors;
};

// Float values survive widening to double and narrowing back unchanged, so the double layouts can
// be compared with the same points exactly.
const QList<QVector3D> kPoints{{0.5f, -1.25f, 3.0f}, {-0.001f, 0.0f, 2.5e-3f}, {100.0f, 7.0f, -8.5f}};
const QList<std::array<quint8, 3>> kColourBytes{{255, 0, 51}, {0, 128, 255}, {1, 2, 3}};

// A byte maps onto 0 to 1 by float division: 51 gives 51 / 255 = 0.2, 255 gives 1.
QVector3D colourOf(std::array<quint8, 3> bytes)
{
    return {bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f};
}

LoadedPlyPointCloud readLayout(const LayoutCase &layout)
{
    PlyFileBuilder records;
    for (int i = 0; i < kPoints.size(); ++i) {
        layout.write(records, kPoints[i], kColourBytes[i]);
    }
    return PlyPointCloudLoader::fromBytes(PlyFileBuilder::vertexHeader(kPoints.size(), layout.properties) +
                                          records.bytes());
}

} // namespace

// The common layouts have loops of their own; each must read exactly what the general loop reads.
TEST(PlyVertexRecords, EveryLayoutYieldsThePointsAndColoursInFileOrder)
{
    const LayoutCase cases[] = {
        {"x/y/z float",
         {"float x", "float y", "float z"},
         [](PlyFileBuilder &b, QVector3D p, auto) { b.f32(p.x()).f32(p.y()).f32(p.z()); },
         false},
        {"x/y/z float with red/green/blue bytes",
         {"float x", "float y", "float z", "uchar red", "uchar green", "uchar blue"},
         [](PlyFileBuilder &b, QVector3D p, auto c) { b.f32(p.x()).f32(p.y()).f32(p.z()).u8(c[0]).u8(c[1]).u8(c[2]); },
         true},
        {"x/y/z double",
         {"double x", "double y", "double z"},
         [](PlyFileBuilder &b, QVector3D p, auto) { b.f64(p.x()).f64(p.y()).f64(p.z()); },
         false},
        {"type aliases",
         {"float32 x", "float32 y", "float32 z", "uint8 red", "uint8 green", "uint8 blue"},
         [](PlyFileBuilder &b, QVector3D p, auto c) { b.f32(p.x()).f32(p.y()).f32(p.z()).u8(c[0]).u8(c[1]).u8(c[2]); },
         true},
        {"mixed order with skipped properties",
         {"short flags", "float64 z", "uchar blue", "float x", "int index", "uchar red", "double y", "uchar green",
          "uchar alpha", "float nx"},
         [](PlyFileBuilder &b, QVector3D p, auto c) {
             // The values -7, 42, 9 and 0.5 fill the properties to be skipped. A record takes
             // 2+8+1+4+4+1+8+1+1+4 = 34 bytes, so one wrong skip width spoils later fields and the
             // next records.
             b.i16(-7).f64(p.z()).u8(c[2]).f32(p.x()).i32(42).u8(c[0]).f64(p.y()).u8(c[1]).u8(9).f32(0.5f);
         },
         true},
        {"x/y/z float with colours at other places",
         {"uchar red", "uchar green", "uchar blue", "float x", "float y", "float z"},
         [](PlyFileBuilder &b, QVector3D p, auto c) { b.u8(c[0]).u8(c[1]).u8(c[2]).f32(p.x()).f32(p.y()).f32(p.z()); },
         true},
    };
    for (const LayoutCase &layout : cases) {
        SCOPED_TRACE(layout.name);
        const LoadedPlyPointCloud cloud = readLayout(layout);
        EXPECT_EQ(cloud.hasColors, layout.hasColors);
        EXPECT_EQ(cloud.geometry->positions(), kPoints);
        if (layout.hasColors) {
            // The size is asserted before the loop, which would otherwise index past the end of a
            // shorter colour list.
            ASSERT_EQ(cloud.geometry->colors().size(), kPoints.size());
            for (int i = 0; i < kPoints.size(); ++i) {
                EXPECT_EQ(cloud.geometry->colors()[i], colourOf(kColourBytes[i])) << "vertex " << i;
            }
        } else {
            EXPECT_TRUE(cloud.geometry->colors().isEmpty());
        }
    }
}

TEST(PlyVertexRecords, ChannelsThatAreNotBytesCountAsFullIntensity)
{
    using B = PlyFileBuilder;
    const LoadedPlyPointCloud floatColours = PlyPointCloudLoader::fromBytes(
        B::vertexHeader(2, {"float x", "float y", "float z", "float red", "float green", "float blue"}) +
        B().f32(1).f32(2).f32(3).f32(0.1f).f32(0.2f).f32(0.3f).f32(4).f32(5).f32(6).f32(0).f32(0).f32(0).bytes());
    EXPECT_TRUE(floatColours.hasColors);
    // The stored 0.1 to 0.3 and the zeros both come out as 1, so float channels still count as
    // colours but their values are ignored.
    EXPECT_EQ(floatColours.geometry->colors(), QList<QVector3D>({{1, 1, 1}, {1, 1, 1}}));

    const LoadedPlyPointCloud signedGreen = PlyPointCloudLoader::fromBytes(
        B::vertexHeader(1, {"float x", "float y", "float z", "uchar red", "char green", "uchar blue"}) +
        B().f32(1).f32(2).f32(3).u8(0).u8(0).u8(255).bytes());
    // The rule works per channel: the red byte 0 stays 0, the signed green 0 becomes 1, and the
    // blue byte 255 becomes 1.
    EXPECT_EQ(signedGreen.geometry->colors(), QList<QVector3D>({{0, 1, 1}}));
}

TEST(PlyVertexRecords, TwoColourChannelsGiveNoColours)
{
    using B = PlyFileBuilder;
    const LoadedPlyPointCloud cloud = PlyPointCloudLoader::fromBytes(
        B::vertexHeader(1, {"float x", "float y", "float z", "uchar red", "uchar green"}) +
        B().f32(1).f32(2).f32(3).u8(10).u8(20).bytes());
    // Red and green without blue count as no colour at all, yet their two bytes still belong to
    // the record.
    EXPECT_FALSE(cloud.hasColors);
    EXPECT_TRUE(cloud.geometry->colors().isEmpty());
    EXPECT_EQ(cloud.geometry->positions(), QList<QVector3D>({{1, 2, 3}}));
}

TEST(PlyVertexRecords, DoublesAreStoredAsTheNearestFloat)
{
    using B = PlyFileBuilder;
    const LoadedPlyPointCloud cloud = PlyPointCloudLoader::fromBytes(
        B::vertexHeader(1, {"double x", "double y", "double z"}) + B().f64(0.1).f64(1.0 / 3.0).f64(-1e-30).bytes());
    EXPECT_EQ(cloud.geometry->positions(), QList<QVector3D>({{0.1f, float(1.0 / 3.0), -1e-30f}}));
}

TEST(PlyVertexRecords, BoundsAreComputedBeforeTheCloudIsReturned)
{
    const LoadedPlyPointCloud cloud =
        PlyPointCloudLoader::fromBytes(PlyFileBuilder::floatXyz({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, -2}}));
    EXPECT_EQ(cloud.geometry->boundingBox().min(), QVector3D(0, 0, -2));
    EXPECT_EQ(cloud.geometry->boundingBox().max(), QVector3D(2, 2, 0));
    // The centre is the middle of the box: (0+2)/2, (0+2)/2 and (-2+0)/2. The corner (0, 0, 0)
    // lies sqrt(1+1+1) away, while (1, 1, -2) lies just 1 away.
    EXPECT_EQ(cloud.geometry->boundingSphere().center, QVector3D(1, 1, -1));
    EXPECT_FLOAT_EQ(cloud.geometry->boundingSphere().radius, std::sqrt(3.0f));
}
