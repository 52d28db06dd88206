/*
 * Follows a package from its published manifest through the download to the digest check, and pins
 * down which files remain afterwards. A test publishes a release, has the service parse it, then
 * serves a body that may or may not match and looks at the outcome, the recorded progress and the
 * downloads folder. The manifest has to exist before the download starts, because its size is what
 * the body is measured against. A completed download leaves its file to the caller, whereas a
 * failed one must leave nothing.
 */
#include "firmware_test_support.h"

#include "support/test_files.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kestrix {
namespace {

using test::editComponent;
using test::failureText;
using test::FirmwareUpdateServer;
using test::LoopbackHttpServer;

// Gives the same bytes on each run, so digests are repeatable. The pattern runs 0, 131, 11 (262 %
// 251) and repeats after 251 bytes. The chunk sizes used below are not multiples of 251, so chunks
// lost or swapped on the way would show. Leaving the array uninitialised is fine because the loop
// writes all of it.
QByteArray packageBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131) % 251);
    }
    return bytes;
}

class FirmwarePackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::firmwareTestAuthority().isValid()) << test::firmwareTestAuthority().error().toStdString();
    }

    // The release of `package` as the service reads it from the update server.
    FirmwareOtaManifest manifestFor(const QByteArray &package, std::function<void(QJsonObject &)> edit = {})
    {
        QJsonObject manifest = test::firmwareManifest(package, update.packageUrl());
        if (edit) {
            editComponent(manifest, edit);
        }
        update.publish(manifest);
        auto outcome = test::runToOutcome(service->fetchManifest(false, QStringLiteral("rpi5")));
        if (!outcome.value) {
            // ASSERT macros need a function returning void, so the failure is recorded here and
            // the exception ends the test, as there is no manifest to return.
            ADD_FAILURE() << failureText(outcome).toStdString();
            throw std::runtime_error("no manifest");
        }
        return *outcome.value;
    }

    // Progress is appended and never cleared, so a second download in the same test continues the
    // same list.
    test::TaskOutcome<QString> download(const FirmwareOtaManifest &manifest)
    {
        return test::runToOutcome(
            service->downloadPackage(manifest, [this](double fraction) { fractions.append(fraction); }));
    }

    FirmwareUpdateServer update;
    // Has to stay below update, which its initialiser uses; members are initialised in the order
    // of declaration.
    std::shared_ptr<FirmwareOtaService> service = update.makeService();
    QList<double> fractions;
};

TEST_F(FirmwarePackageTest, ThePackageStreamsToAPartFileWithProgressAndPassesItsDigest)
{
    const QByteArray package = packageBytes(300000);
    const FirmwareOtaManifest manifest = manifestFor(package);
    // 300000 bytes in pieces of 65536 make five chunks, the last with 37856 bytes, which leaves
    // room for several progress reports.
    update.servePackage({.body = package, .chunkSize = 65536});
    const auto downloaded = download(manifest);
    ASSERT_TRUE(downloaded.value) << failureText(downloaded).toStdString();
    const QString path = *downloaded.value;
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(update.downloads.path()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("kestrix-rpi-2.5.0.tar.gz-")));
    // The first download uses number 0, and the counter stands at 1 afterwards.
    EXPECT_TRUE(path.endsWith(QStringLiteral("-0.part")));
    EXPECT_EQ(testing::readTestFile(path), package);
    ASSERT_GE(fractions.size(), 2);
    EXPECT_TRUE(std::is_sorted(fractions.cbegin(), fractions.cend()));
    EXPECT_EQ(fractions.last(), 1.0);
    EXPECT_EQ(service->packageCounter(), 1);

    EXPECT_EQ(failureText(test::runToOutcome(service->verifyPackage(manifest, path))), QString());
    EXPECT_TRUE(QFile::exists(path)) << "the caller deletes the package when the update ends";

    // Only the first byte changes, from 0 to "x", and the length stays 300000, so the digest alone
    // can reveal the difference.
    testing::writeTestFile(path, packageBytes(300000).replace(0, 1, "x"));
    EXPECT_EQ(failureText(test::runToOutcome(service->verifyPackage(manifest, path))),
              QStringLiteral("下载包校验失败：SHA256 不匹配"));
}

TEST_F(FirmwarePackageTest, TwoDownloadsOfOneReleaseGetFilesOfTheirOwn)
{
    const QByteArray package = packageBytes(1000);
    const FirmwareOtaManifest manifest = manifestFor(package);
    update.servePackage({.body = package});
    const auto first = download(manifest);
    const auto second = download(manifest);
    ASSERT_TRUE(first.value && second.value);
    EXPECT_NE(*first.value, *second.value);
    // Both files are still there, so the second download has neither overwritten nor removed the
    // first.
    EXPECT_EQ(update.downloadedFiles().size(), 2);
}

TEST_F(FirmwarePackageTest, TheSizeLimitAllowsExactlyFourGibibytesAndRefusesOneMoreBeforeAnyRequest)
{
    const QByteArray package = packageBytes(10);
    // 4294967296 is 4 * 1024^3. The 404 spares the test such a body and still proves that the
    // request went out at exactly the limit. With one byte more the request count stays at 1, so
    // the refusal comes from the manifest alone.
    const FirmwareOtaManifest atLimit = manifestFor(package, [](QJsonObject &c) { c.insert("size", 4294967296LL); });
    update.servePackage({.status = 404});
    EXPECT_EQ(failureText(download(atLimit)), QStringLiteral("下载 OTA 包失败：HTTP 404"));
    EXPECT_EQ(update.server.requestsFor("/packages/kestrix-rpi.tar.gz").size(), 1);

    const FirmwareOtaManifest above = manifestFor(package, [](QJsonObject &c) { c.insert("size", 4294967297LL); });
    EXPECT_EQ(failureText(download(above)), QStringLiteral("OTA 包超过允许的大小上限：4294967296 字节"));
    EXPECT_EQ(update.server.requestsFor("/packages/kestrix-rpi.tar.gz").size(), 1);
    EXPECT_TRUE(update.downloadedFiles().isEmpty());
}

TEST_F(FirmwarePackageTest, AManifestOfAnotherProductIsNeverDownloaded)
{
    FirmwareOtaService other(update.server.url(QStringLiteral("/hardware-pelbay/current/manifest.json")),
                             QStringLiteral("varnel"));
    // The manifest is parsed by the fixture's own service, which accepts its product. The download
    // therefore has to compare products again and cannot rely on the fetch.
    const FirmwareOtaManifest manifest = manifestFor(packageBytes(10));
    EXPECT_EQ(failureText(test::runToOutcome(other.downloadPackage(manifest, {}))),
              QStringLiteral("固件产品与当前应用不匹配"));
    EXPECT_TRUE(update.server.requestsFor("/packages/kestrix-rpi.tar.gz").isEmpty());
}

struct BrokenBodyRow {
    const char *name;
    LoopbackHttpServer::Reply reply;
    QString failure;
};

// Rows print as their names in test listings.
void PrintTo(const BrokenBodyRow &row, std::ostream *os)
{
    *os << row.name;
}

// Must be defined before the table, whose rows copy it while they are initialised; within a source
// file that happens in order of definition.
const QByteArray kDeclaredPackage = packageBytes(200000);

// The first body has 270000 bytes and no declared length, so the excess shows only while reading:
// four chunks fill the 200000 bytes and the fifth goes over. The second declares 200001 bytes and
// gets the text for a mismatch, as does the body that ends at 150000. The stall of 3000 ms
// outlasts the 800 ms limit set in the test, although the head has arrived.
const BrokenBodyRow kBrokenBodies[] = {
    {"OversendWithoutALength",
     {.body = kDeclaredPackage + QByteArray(70000, 'x'),
      .framing = LoopbackHttpServer::Framing::Chunked,
      .chunkSize = 50000},
     "下载 OTA 包大小超过 manifest 声明"},
    {"DeclaredLengthOtherThanTheManifest", {.body = kDeclaredPackage + "x"}, "下载 OTA 包大小与 manifest 不一致"},
    {"ShortBody",
     {.body = kDeclaredPackage.left(150000), .framing = LoopbackHttpServer::Framing::Chunked, .chunkSize = 50000},
     "下载 OTA 包大小与 manifest 不一致"},
    {"StallBetweenChunks",
     {.body = kDeclaredPackage,
      .framing = LoopbackHttpServer::Framing::Chunked,
      .chunkSize = 100000,
      .chunkDelay = std::chrono::milliseconds(3000)},
     "下载升级包超时"},
    {"HeadNeverComes", {.headDelay = LoopbackHttpServer::kNever}, "下载升级包超时"},
    {"ServerError", {.status = 500}, "下载 OTA 包失败：HTTP 500"},
};

class FirmwarePackageFailures : public FirmwarePackageTest, public ::testing::WithParamInterface<BrokenBodyRow> {};

TEST_P(FirmwarePackageFailures, FailWithTheirTextAndLeaveNoPartFile)
{
    FirmwareOtaService::Timings quick;
    quick.request = std::chrono::milliseconds(800);
    // Fetched before the service is replaced, so the short limit applies to the download and
    // cannot make the manifest fetch fail.
    const FirmwareOtaManifest manifest = manifestFor(kDeclaredPackage);
    service = update.makeService(quick);
    update.servePackage(GetParam().reply);
    EXPECT_EQ(failureText(download(manifest)), GetParam().failure);
    // Covers rows that fail after part of the body was written as well as those that fail before
    // any of it arrived.
    EXPECT_TRUE(update.downloadedFiles().isEmpty()) << update.downloadedFiles().join(',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Download, FirmwarePackageFailures, ::testing::ValuesIn(kBrokenBodies),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrix
