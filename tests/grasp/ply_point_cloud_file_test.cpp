/*
 * Checks PlyPointCloudLoader::fromFile on real files in a temporary folder, with awaitTask waiting
 * for the result or rethrowing the failure. A good file must give the same cloud as its bytes. A
 * bad one must fail with the error that fits its cause: empty, too large, a refused header or
 * missing altogether.
 */
#include "kestrix_gui_core/services/grasp/ply_point_cloud_loader.h"

#include "kestrix_gui_core/services/grasp/ply_point_cloud_exception.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "support/await_task.h"
#include "support/ply_file_builder.h"
#include "support/qt_test_printers.h"
#include "support/test_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::test::awaitTask;
using kestrix::testing::PlyFileBuilder;

namespace {

class PlyPointCloudFile : public ::testing::Test {
protected:
    QString path(const QString &name) const { return _folder.filePath(name); }

    // The message of the PlyPointCloudException that fromFile ends with, or "" when it ends otherwise.
    static QString refusalOf(const QString &file)
    {
        // Exceptions of other types pass through to the test. The kind is checked here as well, so
        // the helper suits format refusals only; the ASCII case, which is of kind unsupported, has
        // its own try block.
        try {
            awaitTask(PlyPointCloudLoader::fromFile(file));
        } catch (const PlyPointCloudException &error) {
            EXPECT_EQ(error.kind(), PlyPointCloudErrorKind::format);
            return error.message();
        }
        return {};
    }

    QTemporaryDir _folder;
};

} // namespace

TEST_F(PlyPointCloudFile, ReadsTheFileOffTheEventLoopIntoTheSameCloudAsItsBytes)
{
    PlyFileBuilder records;
    // Two records of 15 bytes, three floats and three colour bytes each. Their signs are mixed so
    // that the box's minimum (-4, 2, -6) takes y from the first point and x and z from the second.
    records.f32(1).f32(2).f32(3).u8(255).u8(0).u8(0).f32(-4).f32(5).f32(-6).u8(0).u8(255).u8(51);
    const QByteArray bytes =
        PlyFileBuilder::vertexHeader(2, {"float x", "float y", "float z", "uchar red", "uchar green", "uchar blue"}) +
        records.bytes();
    kestrix::testing::writeTestFile(path("scene.ply"), bytes);

    const LoadedPlyPointCloud cloud = awaitTask(PlyPointCloudLoader::fromFile(path("scene.ply")));
    EXPECT_TRUE(cloud.hasColors);
    EXPECT_EQ(cloud.geometry->positions(), QList<QVector3D>({{1, 2, 3}, {-4, 5, -6}}));
    EXPECT_EQ(cloud.geometry->colors(), PlyPointCloudLoader::fromBytes(bytes).geometry->colors());
    EXPECT_EQ(cloud.geometry->boundingBox().min(), QVector3D(-4, 2, -6));
}

TEST_F(PlyPointCloudFile, AnEmptyFileIsRefused)
{
    // An empty file has its own message; empty bytes given to fromBytes are reported as an
    // incomplete header instead.
    kestrix::testing::writeTestFile(path("empty.ply"), {});
    EXPECT_EQ(refusalOf(path("empty.ply")), QStringLiteral("PLY 点云文件为空"));
}

TEST_F(PlyPointCloudFile, AFileOverTheLimitIsRefusedAsTooLarge)
{
    // A sparse file: its length is set, not written.
    QFile file(path("huge.ply"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file starts with a valid cloud, so its length is the only ground for refusing it.
    const QByteArray valid = PlyFileBuilder::floatXyz({{1, 2, 3}});
    ASSERT_EQ(file.write(valid), valid.size());
    ASSERT_TRUE(file.resize(PlyPointCloudLoader::kMaxFileBytes + 1));
    file.close();
    EXPECT_EQ(refusalOf(path("huge.ply")), QStringLiteral("PLY 点云文件过大"));
}

TEST_F(PlyPointCloudFile, ARefusedHeaderInAFileIsTheSameRefusalAsForBytes)
{
    kestrix::testing::writeTestFile(path("ascii.ply"),
                                    PlyFileBuilder::header({"format ascii 1.0", "element vertex 1", "property float x",
                                                            "property float y", "property float z"}) +
                                        "1 2 3\n");
    try {
        awaitTask(PlyPointCloudLoader::fromFile(path("ascii.ply")));
        FAIL() << "an ASCII file was accepted";
    } catch (const PlyPointCloudException &error) {
        // The kind also shows in the description, which puts its own prefix before the message.
        EXPECT_EQ(error.kind(), PlyPointCloudErrorKind::unsupported);
        EXPECT_EQ(error.description(), QStringLiteral("不支持: 仅支持 binary_little_endian PLY 点云"));
    }
}

TEST_F(PlyPointCloudFile, AMissingFileFailsWithTheFileSystemError)
{
    EXPECT_THROW(awaitTask(PlyPointCloudLoader::fromFile(path("missing.ply"))), FileSystemException);
}
