/*
 * Unpacks hand-built packages into a staging folder and compares what is on disk afterwards with
 * what the package asked for. Each test makes its bytes with ZipBuilder or the tar helpers and
 * hands them to unpack(), which writes them to the archive path, runs extractPluginArchive and
 * turns a KestrixException into its text. The tests then look at files in the staging folder, at
 * the listing of the whole temp folder or at the canary. SetUp creates the staging folder first,
 * and the refusal tests expect it to be still there and empty.
 */
#include "kestrix_gui_core/services/plugins/plugin_archive_extractor.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "support/qt_test_printers.h"
#include "support/await_task.h"
#include "support/test_files.h"
#include "test_packages.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;
using kestrix::testing::readTestFile;
using kestrix::testing::writeTestFile;

namespace {

// A plug-in folder in a temp folder: the package file and the staging folder beside it, and a canary file one
// level up that no package may touch.
class PluginArchiveExtractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(staging()));
        writeTestFile(canary(), "canary");
    }

    QString pluginFolder() const { return root.filePath("plugins/tool"); }
    QString staging() const { return pluginFolder() + "/1.0.0.installing"; }
    QString archive() const { return staging() + ".archive"; }
    QString canary() const { return root.filePath("plugins/x"); }

    // The failure text, or "" when the package was unpacked.
    QString unpack(const QByteArray &package, const QString &urlPath = "/tool.zip", PluginArchiveLimits limits = {})
    {
        // Overwrites the package of an earlier call, while the staging folder keeps what that call
        // unpacked; a test that needs it empty has to clear it.
        writeTestFile(archive(), package);
        try {
            awaitTask(extractPluginArchive(archive(), urlPath, staging(), limits));
        } catch (const KestrixException &error) {
            return error.message();
        }
        return QString();
    }

    // Every path under the temp folder, relative to it, folders with a trailing "/".
    QStringList tree() const
    {
        QStringList paths;
        // Hidden and System entries are listed too, so a dot file or a dangling link left by an
        // extraction would break the comparison with untouchedTree().
        QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            paths << QDir(root.path()).relativeFilePath(info.filePath()) + (info.isDir() ? "/" : "");
        }
        paths.sort();
        return paths;
    }

    // The listing once unpack() has written a package and before anything has come out of it. It
    // follows the sorted order of tree(), where "." comes before "/" and so puts the archive ahead
    // of the staging folder.
    QStringList untouchedTree() const
    {
        return {"plugins/", "plugins/tool/", "plugins/tool/1.0.0.installing.archive", "plugins/tool/1.0.0.installing/",
                "plugins/x"};
    }

    QTemporaryDir root;
};

struct UnsafeCase {
    const char *name;
    ZipBuilder::Member member;
};

void PrintTo(const UnsafeCase &unsafe, std::ostream *out)
{
    *out << unsafe.name;
}

class UnsafeEntryTest : public PluginArchiveExtractorTest, public ::testing::WithParamInterface<UnsafeCase> {};

// The harmless README comes first in the package, so an extractor that checked names while writing
// would leave it behind and fail the tree comparison. That comparison also catches a name like
// "../x", which from the staging folder leads to plugins/tool/x and not to the canary.
TEST_P(UnsafeEntryTest, RefusesThePackageBeforeWritingAnything)
{
    const QByteArray package = ZipBuilder().file("README", "first").add(GetParam().member).bytes();
    EXPECT_EQ(unpack(package), "插件压缩包包含不安全路径或链接");
    EXPECT_EQ(tree(), untouchedTree());
    EXPECT_EQ(readTestFile(canary()), "canary");
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeEntryTest,
                         ::testing::Values(UnsafeCase{"ParentFolder", {.name = "../x", .data = "evil"}},
                                           UnsafeCase{"Absolute", {.name = "/etc/x", .data = "evil"}},
                                           UnsafeCase{"DriveLetter", {.name = "C:\\x", .data = "evil"}},
                                           UnsafeCase{"BackslashParent", {.name = "a\\..\\..\\x", .data = "evil"}},
                                           UnsafeCase{"ClimbsOut", {.name = "a/../../x", .data = "evil"}},
                                           UnsafeCase{"OnlyDot", {.name = "./", .directory = true}},
                                           UnsafeCase{"SymbolicLink", {.name = "link", .linkTarget = "../x"}},
                                           UnsafeCase{"LinkInsideBundle", {.name = "bin/link", .linkTarget = "tool"}}),
                         [](const ::testing::TestParamInfo<UnsafeCase> &info) { return std::string(info.param.name); });

TEST_F(PluginArchiveExtractorTest, WritesTheNormalisedNameOfAnEntryThatStaysInside)
{
    // Normalising turns "a/../b" into "b", so folder "a" is never created, and the backslash in
    // the "docs" name becomes a folder separator.
    const QByteArray package = ZipBuilder()
                                   .directory("bin/")
                                   .add({.name = "bin/tool", .data = QByteArray(100000, 'x'), .deflate = true})
                                   .file("a/../b", "bee")
                                   .file("docs\\readme.txt", "text")
                                   .bytes();
    EXPECT_EQ(unpack(package), "");
    EXPECT_EQ(readTestFile(staging() + "/b"), "bee");
    EXPECT_FALSE(QFileInfo::exists(staging() + "/a"));
    EXPECT_EQ(readTestFile(staging() + "/bin/tool"), QByteArray(100000, 'x'));
    EXPECT_EQ(readTestFile(staging() + "/docs/readme.txt"), "text");
    // No permission bit comes from a package.
    EXPECT_FALSE(QFileInfo(staging() + "/bin/tool").permission(QFileDevice::ExeOwner));
    EXPECT_EQ(readTestFile(canary()), "canary");
}

TEST_F(PluginArchiveExtractorTest, ReadsTheKindFromTheAddressPath)
{
    const QByteArray tgz = tarGzip({{"bundle/", ""}, {"bundle/plugin.json", "{}"}, {"bundle/run.sh", "echo"}});
    EXPECT_EQ(unpack(tgz, "/pkg/tool-1.0.0.tar.gz"), "");
    EXPECT_EQ(readTestFile(staging() + "/bundle/run.sh"), "echo");
    EXPECT_FALSE(QFileInfo(staging() + "/bundle/run.sh").permission(QFileDevice::ExeOwner));
    EXPECT_EQ(unpack(tgz, "/tool.tgz"), "");

    EXPECT_EQ(unpack(tgz, "/tool.tar.bz2"), "暂不支持的插件包格式");
    // A tar without gzip is refused under a .tgz name: the address picks the kind, and the content
    // has to bear it out.
    EXPECT_EQ(unpack(plainTar({{"run.sh", "echo"}}), "/tool.tgz"), "暂不支持的插件包格式");
    // Nine characters cover the fixed prefix with its colon and space; the detail after it is not
    // compared.
    EXPECT_EQ(unpack(tgz, "/tool.zip").left(9), "插件包读取失败: ");
    EXPECT_EQ(unpack("not a package at all", "/tool.zip").left(9), "插件包读取失败: ");
}

TEST_F(PluginArchiveExtractorTest, RefusesMoreThanTheEntryLimit)
{
    ZipBuilder many;
    // Counting from 0 to kMaxEntries inclusive gives one entry too many: 100001 with the limit
    // that the message states.
    for (int index = 0; index <= PluginArchiveLimits::kMaxEntries; ++index) {
        many.directory("d" + QByteArray::number(index) + "/");
    }
    EXPECT_EQ(unpack(many.bytes()), "插件压缩包文件数量超过上限: 100000");
    EXPECT_EQ(tree(), untouchedTree());
}

TEST_F(PluginArchiveExtractorTest, BoundsTheDeclaredAndTheWrittenSizes)
{
    PluginArchiveLimits limits;
    limits.maxUnpackedBytes = 1000;
    const QString refused = "插件解压后大小超过上限: 1000 字节";

    // 600 + 401 bytes is 1001, one over the limit, and is refused from the declared sizes with
    // nothing written; 600 + 400 is exactly 1000 and passes.
    EXPECT_EQ(
        unpack(ZipBuilder().file("a", QByteArray(600, 'a')).file("b", QByteArray(401, 'b')).bytes(), "/p.zip", limits),
        refused);
    EXPECT_EQ(tree(), untouchedTree());
    EXPECT_EQ(
        unpack(ZipBuilder().file("a", QByteArray(600, 'a')).file("b", QByteArray(400, 'b')).bytes(), "/p.zip", limits),
        "");

    // The directory says 10 bytes; the data inflates to 300000, more than one read: the count of written bytes
    // stops it while it arrives, before the reader could notice the lie at the end of the entry.
    QDir(staging()).removeRecursively();
    QDir().mkpath(staging());
    limits.maxUnpackedBytes = 100000;
    const QByteArray understated =
        ZipBuilder()
            .add({.name = "big", .data = QByteArray(300000, 'z'), .deflate = true, .declaredUncompressed = 10})
            .bytes();
    EXPECT_EQ(unpack(understated, "/p.zip", limits), "插件解压后大小超过上限: 100000 字节");
    // A partial file may remain after this refusal, but no longer than the limit; a file that was
    // never created passes as well, with size 0.
    EXPECT_LE(QFileInfo(staging() + "/big").size(), 100000);
}

} // namespace
