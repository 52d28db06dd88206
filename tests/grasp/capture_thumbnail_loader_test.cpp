/*
 * Checks the path from a capture's address to the picture in its tile, and the texts shown beside
 * it. captureThumbnailUrl forms the address or refuses, and CaptureThumbnailLoader fetches it and
 * ends with either an image or failed(). The loader runs against a real loopback server, so the
 * tests set a source and then turn the event loop until one of the two states appears.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/grasp/capture_thumbnail_loader.h"
#include "kestrix_gui_core/screens/grasp/point_cloud_grasp_presentation.h"

#include "support/event_loop_wait.h"
#include "support/fake_camera_runtime.h"
#include "support/loopback_http_server.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrix {
namespace {

using test::FakeCameraRuntime;
using test::LoopbackHttpServer;
using testing::waitOnEventLoop;
using namespace std::chrono_literals;

namespace present = PointCloudGraspPresentation;

TEST(CaptureThumbnailAddress, TheSessionIsOnePercentEncodedSegmentUnderTheServiceUrl)
{
    struct Case {
        QString base;
        QString sessionId;
        qint64 index;
        std::optional<QString> expected;
    };
    const QString tail = QStringLiteral("/preview.jpg");
    // A base is trimmed, may end in a slash and may carry a path such as /station, which stays in
    // front of the API path. Slash, space, question mark and hash in the session id are encoded,
    // so "../x" becomes "..%2Fx". Refused are a base without a scheme, an empty one and one with a
    // query. The ids "." and ".." are refused too: percent-encoding leaves dots alone, and URL
    // handling would take such a segment as a step in the path.
    const Case cases[] = {
        {"http://127.0.0.1:8893", "scan-1", 0,
         "http://127.0.0.1:8893/api/point-cloud-grasp/session/scan-1/capture/0/preview.jpg"},
        {" http://127.0.0.1:8893/ ", "../x", 3,
         "http://127.0.0.1:8893/api/point-cloud-grasp/session/..%2Fx/capture/3/preview.jpg"},
        {"http://127.0.0.1:8893/station/", "a b?c#d", 1,
         "http://127.0.0.1:8893/station/api/point-cloud-grasp/session/a%20b%3Fc%23d/capture/1/preview.jpg"},
        {"127.0.0.1:8893", "scan-1", 0, std::nullopt},
        {"", "scan-1", 0, std::nullopt},
        {"http://127.0.0.1:8893?x=1", "scan-1", 0, std::nullopt},
        {"http://127.0.0.1:8893", "..", 0, std::nullopt},
        {"http://127.0.0.1:8893", ".", 0, std::nullopt},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE((testCase.base + " / " + testCase.sessionId).toStdString());
        const std::optional<QUrl> url = present::captureThumbnailUrl(testCase.base, testCase.sessionId, testCase.index);
        ASSERT_EQ(url.has_value(), testCase.expected.has_value());
        if (url) {
            // The fully encoded form is compared, since a decoded one could hide a missing escape.
            EXPECT_EQ(url->toString(QUrl::FullyEncoded), *testCase.expected);
        }
    }
}

TEST(GraspPresentation, LabelsAndNumbersAreWordedAsThePageShowsThem)
{
    EXPECT_EQ(present::sessionLabel(std::nullopt), "无");
    EXPECT_EQ(present::sessionLabel(QString()), "无");
    // Twelve characters stay whole, while thirteen are cut to the first eight plus three dots.
    EXPECT_EQ(present::sessionLabel(QStringLiteral("abcdefghijkl")), "abcdefghijkl");
    EXPECT_EQ(present::sessionLabel(QStringLiteral("abcdefghijklm")), "abcdefgh...");
    // The empty centroid prints as bare parentheses, and -0.0004 rounds to -0.000 with its sign
    // kept.
    PointCloudClusterInfo cluster{.rank = 2, .pointCount = 640, .centroidXyz = {}, .extentXyz = {0.12345, 1, -0.0004}};
    EXPECT_EQ(present::clusterEntryText(cluster), "聚类 2 | 640 pts | center=()");
    EXPECT_EQ(present::clusterSummaryLine(cluster), "聚类 2: 640 pts, extent=(0.123, 1.000, -0.000)");
    cluster.centroidXyz = {0.4, -0.0205, 0.03};
    EXPECT_EQ(present::clusterEntryText(cluster), "聚类 2 | 640 pts | center=(0.400, -0.021, 0.030)");
    EXPECT_EQ(present::stageLabel(true, true, false, false), "已完成点云重建");
    EXPECT_EQ(present::stageLabel(false, false, false, false), "尚未开始");
}

// A thumbnail against a real HTTP server on 127.0.0.1.
class CaptureThumbnailLoaderTest : public ::testing::Test {
protected:
    // Returns false only when neither state appears within 10 seconds. The condition reads the
    // loader's present state, so setSource has to drop the previous picture or failure before it
    // returns; a leftover one would end the wait at once.
    bool loadSettles(CaptureThumbnailLoader &loader, const QByteArray &path)
    {
        loader.setSource(server.url(QString::fromLatin1(path)).toString(QUrl::FullyEncoded));
        return waitOnEventLoop([&] { return loader.failed() || !loader.image().isNull(); }, 10s);
    }

    ProviderScope scope;
    LoopbackHttpServer server;
    // Short limits keep the failing loads quick: the silent reply runs into the 400 ms timeout,
    // and the oversized picture has 102,400 bytes against the 65,536 allowed.
    CaptureThumbnailLoader::Limits limits{.timeout = 400ms, .byteLimit = 64 * 1024};
};

TEST_F(CaptureThumbnailLoaderTest, APictureLoadsAndEveryFailureShowsTheBrokenPicture)
{
    const QByteArray jpeg = FakeCameraRuntime::makeJpeg(32, 24);
    server.setReply("/ok.jpg", FakeCameraRuntime::jpegReply(jpeg));
    server.setReply("/not-a-picture.jpg", {.body = "<html>oops</html>"});
    server.setReply("/too-big.jpg", FakeCameraRuntime::jpegReply(FakeCameraRuntime::makeJpegOfSize(100 * 1024)));
    server.setReply("/silent.jpg", {.headDelay = LoopbackHttpServer::kNever});

    CaptureThumbnailLoader loader(scope.container(), limits);
    // A tile whose address could not be formed gets an empty source from the start.
    CaptureThumbnailLoader unaddressed(scope.container(), limits);
    unaddressed.setSource(QString());
    EXPECT_TRUE(unaddressed.failed());
    // The good picture loads first, so the first failure after it must also remove an image that
    // is already there.
    ASSERT_TRUE(loadSettles(loader, "/ok.jpg"));
    EXPECT_FALSE(loader.failed());
    EXPECT_EQ(loader.image().size(), QSize(32, 24));

    for (const QByteArray path : {"/missing.jpg", "/not-a-picture.jpg", "/too-big.jpg", "/silent.jpg"}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(loadSettles(loader, path));
        EXPECT_TRUE(loader.failed());
        EXPECT_TRUE(loader.image().isNull());
    }
    loader.setSource(QString());
    EXPECT_TRUE(loader.failed());
}

TEST_F(CaptureThumbnailLoaderTest, AnEncodedSessionReachesTheServerAsOneSegmentAndANewerSourceWins)
{
    // The reply is registered under the encoded target; with the slash decoded, the request would
    // ask for another path.
    server.setReply("/api/point-cloud-grasp/session/..%2Fx/capture/0/preview.jpg",
                    FakeCameraRuntime::jpegReply(FakeCameraRuntime::makeJpeg()));
    const std::optional<QUrl> url = present::captureThumbnailUrl(server.url().toString(), QStringLiteral("../x"), 0);
    ASSERT_TRUE(url.has_value());
    CaptureThumbnailLoader loader(scope.container(), limits);
    loader.setSource(url->toString(QUrl::FullyEncoded));
    ASSERT_TRUE(waitOnEventLoop([&] { return loader.failed() || !loader.image().isNull(); }, 10s));
    ASSERT_FALSE(server.requests().isEmpty());
    EXPECT_EQ(server.requests().last().target, "/api/point-cloud-grasp/session/..%2Fx/capture/0/preview.jpg");

    // A slow picture that a newer address replaced is not shown.
    server.setReply(
        "/slow.jpg",
        {.headers = {{"Content-Type", "image/jpeg"}}, .body = FakeCameraRuntime::makeJpeg(16, 16), .headDelay = 200ms});
    // The slow reply is due after 200 ms, inside the 400 ms timeout, so the replacement and not a
    // timeout has to keep its picture away.
    loader.setSource(server.url("/slow.jpg").toString());
    loader.setSource(server.url("/gone.jpg").toString());
    ASSERT_TRUE(waitOnEventLoop([&] { return loader.failed(); }, 10s));
    // Waits well past the 200 ms delay, long enough for the slow picture to appear if the loader
    // still took it; this wait is expected to run out.
    EXPECT_FALSE(waitOnEventLoop([&] { return !loader.image().isNull(); }, 500ms));
}

} // namespace
} // namespace kestrix
