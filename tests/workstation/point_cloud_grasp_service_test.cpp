/*
 * Runs the point cloud grasp client against a workstation service faked on the loopback interface
 * and checks both directions of the exchange. On the way out it covers how base addresses become
 * URLs or are refused, and the method, path and JSON bytes of the operations. On the way back a
 * reply is set for a path, the call is awaited, and the decoded result or failure is compared. The
 * last tests cover size and time limits and a client whose provider container is gone.
 */
#include "kestrix_gui_core/services/grasp/point_cloud_grasp_service.h"
#include "kestrix_gui_core/services/grasp/point_cloud_grasp_service_provider.h"
#include "kestrix_gui_core/utils/http_exceptions.h"

#include "support/await_task.h"
#include "support/fake_workstation_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <functional>

namespace kestrix {
namespace {

using test::awaitTask;
using test::failureMessageOf;
using test::FakeWorkstationService;
using test::LoopbackHttpServer;
using namespace std::chrono_literals;

const QByteArray kHealth = "/api/point-cloud-grasp/health";
const QByteArray kScan = "/api/point-cloud-grasp/scan";
const QByteArray kFit = "/api/point-cloud-grasp/fit";

// GoogleTest builds a new fixture for each test, so the server's request list starts empty; the
// exact count of six further down depends on that.
class PointCloudGraspServiceTest : public ::testing::Test {
protected:
    PointCloudGraspService service{std::make_unique<QNetworkAccessManager>()};
    FakeWorkstationService workstation;
};

TEST_F(PointCloudGraspServiceTest, AddressesAreBuiltFromTheBaseOrRefusedBeforeAnythingIsSent)
{
    const QString port = QString::number(workstation.server().port());
    const QString origin = QStringLiteral("http://127.0.0.1:") + port;
    struct Case {
        QString base;
        QByteArray expectedTarget; // empty: refused
    };
    // Surrounding blanks and one trailing slash are dropped before the path is appended, so a base
    // ending in "//" keeps one slash and the target becomes //api/point-cloud-grasp/health. A path
    // such as /station stays in front, and an upper-case scheme comes out in lower case. A query,
    // even an empty one, a fragment, user details, the ftp scheme, or a missing scheme or host
    // gets the base refused.
    const Case cases[] = {
        {QStringLiteral("  ") + origin + QStringLiteral("/  "), kHealth},
        {origin, kHealth},
        {origin + QStringLiteral("//"), "/" + kHealth},
        {origin + QStringLiteral("/station"), "/station" + kHealth},
        {origin + QStringLiteral("/station/"), "/station" + kHealth},
        {QStringLiteral("HTTP://127.0.0.1:") + port, kHealth},
        {origin + QStringLiteral("?"), {}},
        {origin + QStringLiteral("?a=1"), {}},
        {origin + QStringLiteral("#top"), {}},
        {QStringLiteral("http://user:pw@127.0.0.1:") + port, {}},
        {QStringLiteral("127.0.0.1:") + port, {}},
        {QStringLiteral("ftp://127.0.0.1:") + port, {}},
        {QStringLiteral(""), {}},
        {QStringLiteral("http://"), {}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.base.toStdString());
        // The message alone would not show that nothing was sent; an unchanged request count does.
        const qsizetype before = workstation.server().requests().size();
        if (testCase.expectedTarget.isEmpty()) {
            EXPECT_EQ(failureMessageOf<KestrixException>(service.fetchHealth(testCase.base)),
                      QStringLiteral("点云抓取服务地址无效"));
            EXPECT_EQ(workstation.server().requests().size(), before);
            continue;
        }
        const std::optional<QUrl> uri = WorkstationServiceClient::buildUri(testCase.base, QString::fromUtf8(kHealth));
        ASSERT_TRUE(uri.has_value());
        EXPECT_EQ(uri->toString(), origin + QString::fromUtf8(testCase.expectedTarget));
    }
    // On the wire: the trimmed base with its trailing "/" reaches the endpoint itself.
    awaitTask(service.fetchHealth(cases[0].base));
    EXPECT_EQ(workstation.server().requests().last().target, kHealth);
}

TEST_F(PointCloudGraspServiceTest, EveryOperationSendsItsMethodPathAndBodyKeysInOrder)
{
    const QString base = workstation.baseUrl();
    awaitTask(service.fetchHealth(base));
    awaitTask(service.startScan(base, "http://192.168.1.20:8894", "SN-1", 4, 0.5, 1.25, std::nullopt));
    awaitTask(service.startScan(base, "http://192.168.1.20:8894", "SN-1", 2, 0.5, 1.0, QStringLiteral("scan-1")));
    awaitTask(service.reconstruct(base, "scan-1", {-110.0, 115.0, 10.0, 100.0, 0.0, 165.0}));
    awaitTask(service.segment(base, "scan-1", false, 2.5));
    awaitTask(service.fit(base, "scan-1", "/models/part.ply", 3));

    const QList<LoopbackHttpServer::Request> &requests = workstation.server().requests();
    ASSERT_EQ(requests.size(), 6);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].body.isEmpty());
    EXPECT_TRUE(requests[0].header("content-type").isEmpty());
    // Compared byte for byte, so key order and number format count: 1.0 goes out as 1 and -110.0
    // as -110. A missing session is sent as null, not left out. checkHealth, clusterEpsMm and roi
    // are not passed by the calls above, so those expectations pin the client's own values.
    const QByteArray expectedBodies[] = {
        R"({"deviceBaseUrl":"http://192.168.1.20:8894","sessionId":null,"sessionHint":"SN-1","count":4,)"
        R"("intervalSeconds":0.5,"settleSeconds":1.25,"checkHealth":true})",
        R"({"deviceBaseUrl":"http://192.168.1.20:8894","sessionId":"scan-1","sessionHint":"SN-1","count":2,)"
        R"("intervalSeconds":0.5,"settleSeconds":1,"checkHealth":true})",
        R"({"sessionId":"scan-1","clipGripperPoints":true,"gripperExclusionBoxMm":[-110,115,10,100,0,165],)"
        R"("removeTablePlane":true,"estimateNormals":true})",
        R"({"sessionId":"scan-1","estimateNormals":true,"removeTablePlane":false,"voxelSizeMm":2.5,)"
        R"("clusterEpsMm":14,"roi":[0.1,0.7,-0.3,0.42,0,0.3]})",
        R"({"sessionId":"scan-1","modelPath":"/models/part.ply","clusterRank":3})",
    };
    const QByteArray expectedPaths[] = {kScan, kScan, "/api/point-cloud-grasp/reconstruct",
                                        "/api/point-cloud-grasp/segment", kFit};
    // Request 0 is the GET, so index i belongs to request i + 1: index 4, the fit, is checked
    // against request 5.
    for (int index = 0; index < 5; ++index) {
        SCOPED_TRACE(index);
        const LoopbackHttpServer::Request &request = requests[index + 1];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, expectedPaths[index]);
        EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
        EXPECT_EQ(request.body, expectedBodies[index]);
    }
}

TEST_F(PointCloudGraspServiceTest, RepliesDecodeToAnObjectOrTheClientsFailureText)
{
    struct Case {
        int status;
        QByteArray body;
        QString expected;
    };
    // With status 200 the body must be a JSON object in valid UTF-8; an array, a stray 0xFF byte
    // and plain text end in the same message. With an error status, a non-null message field
    // becomes the failure text, so 42 turns into "42". If it is null or absent, or the body is not
    // JSON, the text falls back to the status code.
    const Case cases[] = {
        {200, "[1, 2]", QStringLiteral("点云抓取服务返回了非法响应")},
        {200, "{\"ok\": \"\xff\"}", QStringLiteral("点云抓取服务返回了非法响应")},
        {200, "not json", QStringLiteral("点云抓取服务返回了非法响应")},
        {500, R"({"message": "相机未就绪"})", QStringLiteral("相机未就绪")},
        {500, R"({"message": 42})", QStringLiteral("42")},
        {500, R"({"message": null})", QStringLiteral("点云抓取服务请求失败: HTTP 500")},
        {500, "Internal Server Error", QStringLiteral("点云抓取服务请求失败: HTTP 500")},
        {404, R"({"message": null})", QStringLiteral("点云抓取服务请求失败: HTTP 404")},
        {503, R"({"detail": "busy"})", QStringLiteral("点云抓取服务请求失败: HTTP 503")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.body.toStdString());
        workstation.replyWithBody(kHealth, testCase.body, testCase.status);
        EXPECT_EQ(failureMessageOf<KestrixException>(service.fetchHealth(workstation.baseUrl())), testCase.expected);
    }
}

TEST_F(PointCloudGraspServiceTest, ResultsReadTheServiceValuesByTheirRules)
{
    const QString base = workstation.baseUrl();
    // Text is not taken for a boolean: "true" gives false for ok, and "yes" gives no value for
    // open3dReady. The absent status becomes "unknown".
    workstation.replyWith(kHealth, QJsonObject{{"ok", "true"}, {"open3dReady", "yes"}});
    const PointCloudGraspServiceHealth health = awaitTask(service.fetchHealth(base));
    EXPECT_FALSE(health.ok);
    EXPECT_EQ(health.status, "unknown");
    EXPECT_EQ(health.open3dReady, std::nullopt);
    EXPECT_EQ(health.message, std::nullopt);

    // A count may arrive as text. In captures the bare 3 is not an object and is dropped, so one
    // entry remains, with its frameId read from "9". The absent sessionId becomes an empty string
    // instead of an error.
    workstation.replyWith(kScan,
                          QJsonObject{{"captureCount", "12"},
                                      {"captures", QJsonArray{3, QJsonObject{{"captureIndex", 0}, {"frameId", "9"}}}}});
    const PointCloudScanResult scan =
        awaitTask(service.startScan(base, "http://10.0.0.2:8894", "SN", 1, 0, 0, std::nullopt));
    EXPECT_EQ(scan.captureCount, 12);
    ASSERT_EQ(scan.captures.size(), 1);
    EXPECT_EQ(scan.captures[0].frameId, 9);
    EXPECT_EQ(scan.sessionId, "");

    // A fractional number is cut, not rounded: 12.9 gives 12. An object in place of the captures
    // array counts as an empty list.
    workstation.replyWith(kScan, QJsonObject{{"captureCount", 12.9}, {"captures", QJsonObject{{"a", 1}}}});
    const PointCloudScanResult truncated =
        awaitTask(service.startScan(base, "http://10.0.0.2:8894", "SN", 1, 0, 0, std::nullopt));
    EXPECT_EQ(truncated.captureCount, 12);
    EXPECT_TRUE(truncated.captures.isEmpty());

    // Text has to be a whole number: "12.5" fails although the number 12.9 passed above.
    // captureCount is also required, so the empty object fails with the same message.
    for (const QJsonObject &broken : {QJsonObject{{"captureCount", "12.5"}}, QJsonObject{}}) {
        workstation.replyWith(kScan, broken);
        EXPECT_EQ(failureMessageOf<KestrixException>(
                      service.startScan(base, "http://10.0.0.2:8894", "SN", 1, 0, 0, std::nullopt)),
                  QStringLiteral("缺少或非法字段: captureCount"));
    }

    QJsonObject segmentation = FakeWorkstationService::segmentationReply();
    // The reply lists one cluster but claims five. Both must come through, so the count is read
    // from its field and not from the length of the list.
    segmentation.insert("clusterCount", 5);
    workstation.replyWith("/api/point-cloud-grasp/segment", segmentation);
    const PointCloudSegmentationResult segments = awaitTask(service.segment(base, "scan-0001"));
    EXPECT_EQ(segments.clusterCount, 5);
    ASSERT_EQ(segments.clusters.size(), 1);
    EXPECT_EQ(segments.clusters[0].centroidXyz, (QList<double>{0.4, -0.02, 0.03}));
}

TEST_F(PointCloudGraspServiceTest, AFitWithoutTransformIsEmptyButStillNeedsItsRequiredFields)
{
    const QString base = workstation.baseUrl();
    const PointCloudPoseFitResult fitted = awaitTask(service.fit(base, "scan-0001", "/m.ply", 0));
    ASSERT_EQ(fitted.matrix.size(), 4);
    EXPECT_EQ(fitted.matrix[0], (QList<double>{1, 0, 0, 0.4}));
    EXPECT_EQ(fitted.translationXyz, (QList<double>{0.4, -0.02, 0.03}));

    // Leaving out finalTransform is allowed and gives an empty matrix and translation. The inlier
    // RMSE may arrive as text.
    workstation.replyWith(kFit, QJsonObject{{"clusterRank", 0}, {"finalFitness", 0.5}, {"finalInlierRmse", "0.01"}});
    const PointCloudPoseFitResult bare = awaitTask(service.fit(base, "s", "/m.ply", 0));
    EXPECT_TRUE(bare.matrix.isEmpty());
    EXPECT_TRUE(bare.translationXyz.isEmpty());
    EXPECT_DOUBLE_EQ(bare.finalInlierRmse, 0.01);

    struct Broken {
        QJsonObject reply;
        QString expected;
    };
    // A reply that decodes. Each broken case is a copy with one key changed, added or removed, so
    // the field named in the message has a single cause.
    const QJsonObject required{{"clusterRank", 0}, {"finalFitness", 0.5}, {"finalInlierRmse", 0.01}};
    auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject reply = required;
        reply.insert(key, value);
        return reply;
    };
    auto without = [&](const QString &key) {
        QJsonObject reply = required;
        reply.remove(key);
        return reply;
    };
    // "NaN" is refused although "0.01" is accepted as text. Inside the transform the rule is
    // stricter: a textual "0" in a matrix row or a null in the translation fails, and the message
    // names the inner key rather than finalTransform.
    const Broken cases[] = {
        {without("clusterRank"), QStringLiteral("缺少或非法字段: clusterRank")},
        {without("finalFitness"), QStringLiteral("缺少或非法字段: finalFitness")},
        {with("finalInlierRmse", "NaN"), QStringLiteral("缺少或非法字段: finalInlierRmse")},
        {with("finalTransform", "identity"), QStringLiteral("缺少或非法字段: finalTransform")},
        {with("finalTransform", QJsonObject{{"matrix", QJsonArray{QJsonArray{1, "0", 0, 0}}}}),
         QStringLiteral("缺少或非法字段: matrix")},
        {with("finalTransform", QJsonObject{{"translationXyz", QJsonArray{0.1, QJsonValue()}}}),
         QStringLiteral("缺少或非法字段: translationXyz")},
    };
    for (const Broken &testCase : cases) {
        SCOPED_TRACE(testCase.expected.toStdString());
        workstation.replyWith(kFit, testCase.reply);
        EXPECT_EQ(failureMessageOf<KestrixException>(service.fit(base, "s", "/m.ply", 0)), testCase.expected);
    }
}

TEST(PointCloudGraspServiceLimitsTest, OversizedAndStalledRepliesFailWithTheHttpLayersErrors)
{
    FakeWorkstationService workstation;
    // Short timeouts let the two stalled cases end quickly. The byte limit is 2 × 1,048,576 =
    // 2,097,152, and the oversized body below is one byte longer.
    PointCloudGraspService service(
        std::make_unique<QNetworkAccessManager>(),
        WorkstationServiceLimits{
            .headerTimeout = 300ms, .chunkTimeout = 300ms, .bodyTimeout = 2s, .byteLimit = 2'097'152});
    const QByteArray oversized(2'097'153, ' ');
    using Reply = LoopbackHttpServer::Reply;
    struct Case {
        const char *name;
        Reply reply;
        std::function<bool(const std::exception &)> expected;
    };
    auto isLimit = [](const std::exception &error) {
        return dynamic_cast<const HttpResponseLimitException *>(&error) != nullptr;
    };
    auto isTimeout = [](const std::exception &error) {
        return dynamic_cast<const HttpTimeoutException *>(&error) != nullptr;
    };
    // The declared case sends just 2 bytes, so the announced length must trigger the limit. The
    // streamed case has no length to go by: 32 chunks of 65,536 bytes reach exactly 2,097,152, and
    // the one byte left for the 33rd goes over. The stalled body delivers 12 of 100 promised
    // bytes, so the client has to give up by itself.
    const Case cases[] = {
        {"declared 2 MiB + 1", Reply{.body = "{}", .declaredLength = 2'097'153, .closeAfterBodyBytes = 2}, isLimit},
        {"streamed 2 MiB + 1",
         Reply{.body = oversized, .framing = LoopbackHttpServer::Framing::Chunked, .chunkSize = 65536}, isLimit},
        {"slow head", Reply{.body = "{}", .headDelay = LoopbackHttpServer::kNever}, isTimeout},
        {"stalled body", Reply{.body = "{\"ok\": true}", .declaredLength = 100, .closeAfterBodyBytes = std::nullopt},
         isTimeout},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        workstation.server().setReply(kHealth, testCase.reply);
        try {
            awaitTask(service.fetchHealth(workstation.baseUrl()));
            ADD_FAILURE() << "no failure";
        } catch (const std::exception &error) {
            EXPECT_TRUE(testCase.expected(error)) << error.what();
        }
    }
}

TEST(PointCloudGraspServiceProviderTest, DisposingTheScopeClosesTheClient)
{
    FakeWorkstationService workstation;
    // Declared outside the inner block so that the object outlives the container. Once the
    // container is destroyed the service can still be called, but its client is closed, so the
    // call must throw a transport error even though the server is still running.
    std::shared_ptr<PointCloudGraspService> service;
    {
        ProviderContainer container;
        service = container.read(pointCloudGraspServiceProvider);
        EXPECT_TRUE(awaitTask(service->fetchHealth(workstation.baseUrl())).ok);
    }
    EXPECT_THROW(awaitTask(service->fetchHealth(workstation.baseUrl())), HttpTransportException);
}

} // namespace
} // namespace kestrix
