/*
 * Drives the state behind the point cloud grasp page against loopback servers and checks its
 * texts, its results and the requests it sends. The fixture starts the fakes, puts the capture
 * service into a provider scope, and builds the state in open() once a robot is selected. Actions
 * run asynchronously: run() starts one and turns the event loop until the state is no longer busy.
 * Scan, reconstruction, segmentation and fit depend on one another in that order, so tests walk
 * the chain up to the step they need. The live preview runs beside the actions from the moment a
 * robot with a serial is selected, and its tests wait on frames and requests instead.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/grasp/point_cloud_grasp_screen.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service_provider.h"

#include "camera/camera_test_peers.h"
#include "support/event_loop_wait.h"
#include "support/fake_camera_runtime.h"
#include "support/fake_workstation_service.h"
#include "support/qt_test_printers.h"
#include "support/scripted_file_chooser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace kestrix {
namespace {

using test::captureService;
using test::FakeCameraRuntime;
using test::FakeWorkstationService;
using test::kSerial;
using test::LoopbackHttpServer;
using testing::FakeControlCommandScript;
using testing::FakeController;
using testing::waitOnEventLoop;
using namespace std::chrono_literals;

// An upper limit for waits that should succeed. A wait returns when its condition holds, so a
// generous limit costs time just in a failing test.
constexpr auto kPatience = 10s;
const QByteArray kHealth = "/api/point-cloud-grasp/health";
const QByteArray kScan = "/api/point-cloud-grasp/scan";
const QByteArray kReconstruct = "/api/point-cloud-grasp/reconstruct";
const QByteArray kSegment = "/api/point-cloud-grasp/segment";
const QByteArray kFit = "/api/point-cloud-grasp/fit";

// Passing nullopt leaves the serial key out of the map altogether, which is different from an
// empty serial.
OrderedTextMap robot(const QString &ip, std::optional<QString> serial = kSerial)
{
    OrderedTextMap map;
    map.set(QStringLiteral("ip"), ip);
    if (serial) {
        map.set(QStringLiteral("serial"), *serial);
    }
    return map;
}

// A body that is not a JSON object gives an empty object, so a bad request shows up as failed
// field comparisons.
QJsonObject bodyOf(const LoopbackHttpServer::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// The id differs from the rank on purpose of the checks: rank 3 gets id 13 and 300 points, so code
// that mixes up rank and id sends or selects a visibly wrong number.
QJsonObject cluster(qint64 rank, const QString &path)
{
    return QJsonObject{{"rank", rank},
                       {"clusterId", rank + 10},
                       {"pointCount", 100 * rank},
                       {"centroidXyz", QJsonArray{0.1, 0.2, 0.3}},
                       {"extentXyz", QJsonArray{0.01, 0.02, 0.03}},
                       {"path", path}};
}

// The page's state over real peers on 127.0.0.1: the workstation service, the arm's gateway (which starts the
// capture runtime) and the capture runtime with its preview picture. The selected robot is the test's.
class PointCloudGraspStateTest : public ::testing::Test {
protected:
    // The controller comes first because the capture service needs its gateway port. No page state
    // is built here, so a test can still script replies or choose the robot before calling open().
    void SetUp() override
    {
        controller = test::startLoopbackController();
        // The runtime says it is ready in its acknowledgement, so a scan goes on without polling its health.
        controller->setControlCommandScript(QStringLiteral("start_capture_runtime"),
                                            {FakeControlCommandScript::Answer::Ack, {{"status", "ready"}}});
        runtime.replyJpeg(FakeCameraRuntime::kCaptureFramePath, FakeCameraRuntime::makeJpeg());
        std::shared_ptr<CaptureRuntimeService> capture = captureService(runtime.port(), controller->gatewayPort());
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{ProviderOverride::withValue(captureRuntimeServiceProvider, capture)});
    }

    // The state works on the scope's container, so it must be destroyed before the scope. The last
    // turn of the loop lets events still queued run while the fake servers exist.
    void TearDown() override
    {
        state.reset();
        scope.reset();
        QCoreApplication::processEvents();
    }

    // The robot is selected before the state is built, so the state finds it at construction and
    // not through a later change. Passing nullopt opens the page without a robot.
    void open(std::optional<OrderedTextMap> selected = robot(QStringLiteral("127.0.0.1")))
    {
        container().set(selectedRobotProvider, selected);
        state = std::make_unique<PointCloudGraspScreenState>(container(), Clock::system(),
                                                             PointCloudGraspScreenState::Timings());
        // Replaces the built-in default address, so that requests reach this test's fake service.
        state->setServiceUrl(workstation.baseUrl());
    }

    ProviderContainer &container() { return scope->container(); }

    // Runs one action to its end; false when it was not started or did not end in time.
    bool run(void (PointCloudGraspScreenState::*action)())
    {
        (state.get()->*action)();
        // An action has to set busy before it returns to its caller. One stopped by a precondition
        // never becomes busy and gives false here. True means that the action ended, not that it
        // succeeded, so callers check notice() or error() as well.
        if (!state->busy()) {
            return false;
        }
        return waitOnEventLoop([this] { return !state->busy(); }, kPatience);
    }

    // A failed ASSERT leaves just this function and not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    void runChainToFit()
    {
        ASSERT_TRUE(run(&PointCloudGraspScreenState::startScan));
        ASSERT_TRUE(run(&PointCloudGraspScreenState::runReconstruction));
        ASSERT_TRUE(run(&PointCloudGraspScreenState::runSegmentation));
        state->setModelPath(QStringLiteral("  /models/part.ply "));
        ASSERT_TRUE(run(&PointCloudGraspScreenState::runPoseFit));
        ASSERT_TRUE(state->hasFit()) << state->errorText().toStdString();
    }

    // Without a request on the path the result is an empty object, so a comparison with an
    // expected field fails instead of reading from an empty list.
    QJsonObject lastBody(const QByteArray &path)
    {
        const QList<LoopbackHttpServer::Request> requests = workstation.server().requestsFor(path);
        return requests.isEmpty() ? QJsonObject() : bodyOf(requests.last());
    }

    // Members are destroyed in reverse order of declaration, so the fakes outlive the scope and
    // the state that talk to them.
    FakeWorkstationService workstation;
    FakeCameraRuntime runtime;
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<PointCloudGraspScreenState> state;
};

TEST_F(PointCloudGraspStateTest, ThePageOpensWithItsInitialTextsAndNothingRequested)
{
    container().set(selectedRobotProvider, std::optional<OrderedTextMap>());
    // Built directly and not through open(), which would overwrite the default service address
    // checked below.
    PointCloudGraspScreenState fresh(container(), Clock::system(), {});
    EXPECT_EQ(fresh.serviceUrl(), "http://127.0.0.1:8893");
    EXPECT_EQ(fresh.captureCountText(), "8");
    EXPECT_EQ(fresh.intervalText(), "0.8");
    EXPECT_EQ(fresh.settleText(), "0.3");
    EXPECT_EQ(fresh.modelPath(), "");
    EXPECT_FALSE(fresh.busy());
    // One check for three values: each must be empty for the whole expression to be false.
    EXPECT_FALSE(fresh.notice() || fresh.error() || fresh.health());
    EXPECT_TRUE(fresh.showArmReference());
    EXPECT_FALSE(fresh.pointerOverScene());
    EXPECT_EQ(fresh.stageLabel(), "尚未开始");
    EXPECT_EQ(fresh.currentSessionLabel(), "无");
    EXPECT_EQ(fresh.robotText(), "未连接");
    EXPECT_EQ(fresh.previewText(), "请先连接机械臂，再进入视觉抓取");
    EXPECT_TRUE(workstation.server().requests().isEmpty());
}

TEST_F(PointCloudGraspStateTest, TheChainRunsFromScanToFitAndEachStepClearsTheLaterOnes)
{
    open();
    ASSERT_TRUE(run(&PointCloudGraspScreenState::refreshHealth));
    EXPECT_EQ(state->notice(), "本地工作站服务已就绪");
    EXPECT_EQ(state->open3dText(), "已安装");

    ASSERT_TRUE(run(&PointCloudGraspScreenState::startScan));
    EXPECT_EQ(state->notice(), "扫描完成，共保存 2 帧");
    EXPECT_TRUE(controller->gatewayFirstFrames().contains(
        QStringLiteral(R"({"type":"start_capture_runtime","sn":"KX6A-000123"})")));
    const QJsonObject scan = lastBody(kScan);
    EXPECT_EQ(scan.value("deviceBaseUrl"), "http://127.0.0.1:8894");
    // The key must be present with an explicit null. A missing key would read as undefined, for
    // which isNull() is false.
    EXPECT_TRUE(scan.value("sessionId").isNull());
    EXPECT_EQ(scan.value("sessionHint"), kSerial);
    EXPECT_EQ(scan.value("count"), 8);
    EXPECT_EQ(scan.value("intervalSeconds"), 0.8);
    EXPECT_EQ(scan.value("settleSeconds"), 0.3);
    EXPECT_EQ(state->stageLabel(), "已完成扫描采集");
    EXPECT_EQ(state->currentSessionLabel(), "scan-0001");

    ASSERT_TRUE(run(&PointCloudGraspScreenState::runReconstruction));
    EXPECT_EQ(state->notice(), "重建完成，点数 48213");
    EXPECT_EQ(lastBody(kReconstruct).value("sessionId"), "scan-0001");
    EXPECT_EQ(lastBody(kReconstruct).value("gripperExclusionBoxMm"), (QJsonArray{-110, 115, 10, 100, 0, 165}));
    EXPECT_EQ(state->pointCloudScenePath(), "/var/lib/workstation/scan-0001/scene.ply");
    EXPECT_EQ(state->pointCloudSceneVersionKey(), "2026-12-17T02:00:00Z");

    ASSERT_TRUE(run(&PointCloudGraspScreenState::runSegmentation));
    EXPECT_EQ(state->notice(), "分割完成，共识别 1 个聚类");
    // Rank 0 is a real selection and must not be confused with having none, which is nullopt.
    EXPECT_EQ(state->selectedClusterRank(), 0);
    // The segmented cloud now takes the place of the reconstructed one, and the version key moves
    // on with it.
    EXPECT_EQ(state->pointCloudScenePath(), "/var/lib/workstation/scan-0001/segmented.ply");
    EXPECT_EQ(state->pointCloudSceneVersionKey(), "2026-12-17T02:00:05Z");
    EXPECT_EQ(state->highlightedClusterPath(), "/var/lib/workstation/scan-0001/cluster_0.ply");

    state->setModelPath(QStringLiteral("  /models/part.ply "));
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runPoseFit));
    EXPECT_EQ(state->notice(), "ICP 完成，fitness=0.930");
    // The spaces around the typed model path are gone. Comparing the whole object also proves that
    // no further field is sent.
    EXPECT_EQ(lastBody(kFit),
              (QJsonObject{{"sessionId", "scan-0001"}, {"modelPath", "/models/part.ply"}, {"clusterRank", 0}}));
    EXPECT_EQ(state->stageLabel(), "已完成位姿拟合");
    EXPECT_EQ(state->fitTransform().toList().size(), 4);
    // The same fitness is shown with four decimals here and three in the notice: 0.9300 against
    // 0.930.
    EXPECT_EQ(state->fitFitness(), "0.9300");
    EXPECT_EQ(state->fitRmse(), "0.00120");
    EXPECT_EQ(state->fitTranslation(), "0.4000, -0.0200, 0.0300");

    // A new segmentation drops the fit and chooses its own first cluster.
    state->selectCluster(5);
    // Rank 5 was selected just before, although the reply holds a single cluster. The new result
    // must replace that choice, not keep it.
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runSegmentation));
    EXPECT_FALSE(state->hasFit());
    EXPECT_EQ(state->selectedClusterRank(), 0);
    // Going back one step further removes the segmentation, and with it the selection, since a
    // rank means nothing without its cluster list.
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runReconstruction));
    EXPECT_FALSE(state->hasSegmentation());
    EXPECT_EQ(state->selectedClusterRank(), std::nullopt);

    // A second scan continues the first one's session and restarts the chain.
    workstation.replyWith(kScan,
                          QJsonObject{{"sessionId", "scan-0001"}, {"captureCount", 5}, {"captures", QJsonArray{}}});
    ASSERT_TRUE(run(&PointCloudGraspScreenState::startScan));
    EXPECT_EQ(lastBody(kScan).value("sessionId"), "scan-0001");
    // The reply claims 5 captures but lists none, so the number in the notice comes from
    // captureCount and not from the length of the list.
    EXPECT_EQ(state->notice(), "扫描完成，共保存 5 帧");
    EXPECT_FALSE(state->hasReconstruction() || state->hasSegmentation() || state->hasFit());
    EXPECT_EQ(state->stageLabel(), "已完成扫描采集");
    // The cloud of the earlier reconstruction must not stay on show once a new scan has replaced
    // its source.
    EXPECT_EQ(state->pointCloudScenePath(), std::nullopt);
}

TEST_F(PointCloudGraspStateTest, AFailingStepKeepsEveryResultHeldBeforeIt)
{
    open();
    ASSERT_NO_FATAL_FAILURE(runChainToFit());
    // The chain is complete at this point, so a step that cleared later results when it starts,
    // and not when it succeeds, would lose the fit here.
    workstation.replyWith(kSegment, QJsonObject{{"message", "分割服务异常"}}, 500);
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runSegmentation));
    EXPECT_EQ(state->error(), "分割服务异常");
    // A failure also removes the success notice of the step before, so the two lines never
    // contradict each other here.
    EXPECT_EQ(state->notice(), std::nullopt);
    EXPECT_TRUE(state->hasScan() && state->hasReconstruction() && state->hasSegmentation() && state->hasFit());

    // The body cannot be parsed, so there is no message to show and the text falls back to the
    // HTTP status. The 500 reply above had a message, and that was used.
    workstation.replyWithBody(kScan, "not json", 502);
    ASSERT_TRUE(run(&PointCloudGraspScreenState::startScan));
    EXPECT_EQ(state->error(), "点云抓取服务请求失败: HTTP 502");
    EXPECT_TRUE(state->hasScan() && state->hasReconstruction() && state->hasSegmentation() && state->hasFit());
    EXPECT_EQ(state->selectedClusterRank(), 0);

    // A reply without a required field is a failure like any other.
    workstation.replyWith(kReconstruct, QJsonObject{{"sessionId", "scan-0001"}, {"captureCount", 2}});
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runReconstruction));
    EXPECT_EQ(state->error(), "缺少或非法字段: pointCount");
    EXPECT_TRUE(state->hasFit());
}

TEST_F(PointCloudGraspStateTest, ThumbnailAddressesFollowTheEditedServiceUrl)
{
    open();
    // The spies are attached after open(), so the address set there is not counted.
    QSignalSpy captures(state.get(), &PointCloudGraspScreenState::capturesChanged);
    QSignalSpy clusters(state.get(), &PointCloudGraspScreenState::clustersChanged);
    ASSERT_TRUE(run(&PointCloudGraspScreenState::startScan));
    // The gallery and the cluster list are announced only when their entries change (a rebuilt gallery loads its
    // pictures again).
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runReconstruction));
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runSegmentation));
    state->selectCluster(0);
    // The scan accounts for the one gallery signal and the segmentation for the one cluster
    // signal. Reconstruction and choosing the cluster already selected add none.
    EXPECT_EQ(captures.count(), 1);
    EXPECT_EQ(clusters.count(), 1);
    const QString session = QStringLiteral("/api/point-cloud-grasp/session/scan-0001/capture/");
    QVariantList tiles = state->captureTiles();
    ASSERT_EQ(tiles.size(), 2);
    // The address uses the position in the gallery, here 1, while the camera's own frame number is
    // 102. Using the frame number in the address would ask for a picture that is not there.
    EXPECT_EQ(tiles.at(1).toMap().value("url"), workstation.baseUrl() + session + "1/preview.jpg");
    EXPECT_EQ(tiles.at(1).toMap().value("frameId"), 102);
    state->setServiceUrl(QStringLiteral(" http://127.0.0.1:9/station/ "));
    tiles = state->captureTiles();
    // Outer spaces and the final slash are removed before joining, and the path part /station is
    // kept. Otherwise the address would contain a double slash.
    EXPECT_EQ(tiles.at(0).toMap().value("url"), "http://127.0.0.1:9/station" + session + "0/preview.jpg");
    state->setServiceUrl(QStringLiteral("127.0.0.1:9"));
    // Without a scheme the address is unusable, so the tile stays in the list with an empty url.
    EXPECT_EQ(state->captureTiles().at(0).toMap().value("url"), "");
    // One signal from the scan and one from each of the two address edits make 3. An edit changes
    // the tile addresses, so the gallery has to be told.
    EXPECT_EQ(captures.count(), 3);
}

TEST_F(PointCloudGraspStateTest, ACaptureRuntimeThatRefusesToStartEndsTheScanBeforeTheService)
{
    controller->setControlCommandScript(QStringLiteral("start_capture_runtime"),
                                        {FakeControlCommandScript::Answer::Error, {{"reason", "camera_disabled"}}});
    open();
    // run() still gives true: the scan did start, and it ended in an error when the runtime was
    // refused.
    ASSERT_TRUE(run(&PointCloudGraspScreenState::startScan));
    EXPECT_EQ(state->error(), CaptureRuntimeService::humanizeControlReason(QStringLiteral("camera_disabled")));
    // The runtime must be up before the service is asked to scan, so a refusal has to stop the
    // scan before this request is made.
    EXPECT_TRUE(workstation.server().requestsFor(kScan).isEmpty());
    EXPECT_FALSE(state->hasScan());
}

TEST_F(PointCloudGraspStateTest, ScanParametersGoAsTypedOrAsTheirDefaults)
{
    struct Case {
        QString count, interval, settle;
        QJsonValue sentCount, sentInterval, sentSettle;
    };
    // Text that is no finite number falls back to the default: "fast", "nan" and an empty field
    // do. The count must be whole, so "2.5" becomes 8 while the interval "1.5" is sent as typed.
    // Range is not judged: 0 and -1 go to the service unchanged.
    const Case cases[] = {
        {"abc", "fast", "", 8, 0.8, 0.3},
        {"0", "0", "0", 0, 0, 0},
        {" 12 ", "1.5", "-1", 12, 1.5, -1},
        {"2.5", "nan", "inf", 8, 0.8, 0.3},
    };
    open();
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.count.toStdString());
        state->setCaptureCountText(testCase.count);
        state->setIntervalText(testCase.interval);
        state->setSettleText(testCase.settle);
        ASSERT_TRUE(run(&PointCloudGraspScreenState::startScan));
        const QJsonObject body = lastBody(kScan);
        EXPECT_EQ(body.value("count"), testCase.sentCount);
        EXPECT_EQ(body.value("intervalSeconds"), testCase.sentInterval);
        EXPECT_EQ(body.value("settleSeconds"), testCase.sentSettle);
    }
}

TEST_F(PointCloudGraspStateTest, ARobotWithoutSerialScansAsScanAndHasNoPreview)
{
    open(robot(QStringLiteral("127.0.0.1"), std::nullopt));
    EXPECT_EQ(state->robotText(), "-- @ 127.0.0.1");
    ASSERT_TRUE(run(&PointCloudGraspScreenState::startScan));
    // The word "scan" stands in for the missing serial, both as the session hint and as the sn
    // sent to the gateway.
    EXPECT_EQ(lastBody(kScan).value("sessionHint"), "scan");
    EXPECT_TRUE(
        controller->gatewayFirstFrames().contains(QStringLiteral(R"({"type":"start_capture_runtime","sn":"scan"})")));
    EXPECT_EQ(state->previewIp(), "127.0.0.1");
    EXPECT_EQ(state->previewSerial(), std::nullopt);
    // The runtime was started by the scan, so a missing serial is what keeps the preview from
    // asking for frames, although the IP is known.
    EXPECT_TRUE(runtime.server().requestsFor(FakeCameraRuntime::kCaptureFramePath).isEmpty());
    EXPECT_FALSE(state->previewFetching());
}

TEST_F(PointCloudGraspStateTest, PreconditionsAreTestedInOrderAndTouchOnlyTheErrorLine)
{
    open(std::nullopt);
    // Puts a notice on the page that the refused actions below could wrongly clear. The health
    // check works without a robot, so it can run here.
    ASSERT_TRUE(run(&PointCloudGraspScreenState::refreshHealth));
    ASSERT_EQ(state->notice(), "本地工作站服务已就绪");
    // Taken after the health check, so the comparison at the end counts just what the refused
    // actions would have sent.
    const qsizetype requests = workstation.server().requests().size();
    struct Case {
        void (PointCloudGraspScreenState::*action)();
        QString error;
    };
    const Case cases[] = {
        {&PointCloudGraspScreenState::startScan, "当前没有可用的机器人 IP"},
        {&PointCloudGraspScreenState::runReconstruction, "请先完成扫描"},
        {&PointCloudGraspScreenState::runSegmentation, "请先完成点云重建"},
        {&PointCloudGraspScreenState::runPoseFit, "请先完成聚类分割"},
    };
    // The actions are called directly because run() reports false for one that is refused. Each
    // names the nearest missing step: the fit asks for a segmentation even though the scan is
    // missing too.
    for (const Case &testCase : cases) {
        (state.get()->*testCase.action)();
        EXPECT_FALSE(state->busy());
        EXPECT_EQ(state->error(), testCase.error);
        EXPECT_EQ(state->notice(), "本地工作站服务已就绪");
    }
    container().set(selectedRobotProvider, std::optional<OrderedTextMap>(robot(QStringLiteral("  "))));
    // An address of blanks counts as no address, so the scan stops before anything is sent.
    state->startScan();
    EXPECT_EQ(state->error(), "当前没有可用的机器人 IP");
    EXPECT_EQ(workstation.server().requests().size(), requests);
}

TEST_F(PointCloudGraspStateTest, TheFitNeedsAClusterAndAModelAndTheFirstClusterIsChosen)
{
    open();
    ASSERT_TRUE(run(&PointCloudGraspScreenState::startScan));
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runReconstruction));
    // Starts from a complete reply and empties the cluster list, so the segmentation succeeds with
    // nothing to select.
    QJsonObject segmentation = FakeWorkstationService::segmentationReply();
    segmentation["clusters"] = QJsonArray{};
    segmentation["clusterCount"] = 0;
    workstation.replyWith(kSegment, segmentation);
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runSegmentation));
    state->setModelPath(QStringLiteral("/models/part.ply"));
    // The model path is already set, which leaves the missing cluster as the reason for the
    // refusal.
    state->runPoseFit();
    EXPECT_EQ(state->error(), "请先选择一个聚类");

    // Two clusters share rank 3, and the list is not sorted by rank. The first entry is chosen, so
    // the selection becomes 3 and not the lowest rank, 1.
    segmentation["clusters"] = QJsonArray{cluster(3, "  "), cluster(1, "/c1.ply"), cluster(3, "/other3.ply")};
    segmentation["clusterCount"] = 3;
    workstation.replyWith(kSegment, segmentation);
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runSegmentation));
    EXPECT_EQ(state->selectedClusterRank(), 3);
    // The first cluster of the rank decides: its blank path highlights nothing.
    EXPECT_EQ(state->highlightedClusterPath(), std::nullopt);
    state->selectCluster(1);
    EXPECT_EQ(state->highlightedClusterPath(), "/c1.ply");
    // The index is a position in the list and not a rank: with ranks 3, 1, 3 the cluster of rank 1
    // sits at position 1.
    EXPECT_EQ(state->selectedClusterIndex(), 1);

    state->setModelPath(QStringLiteral("   "));
    // The cluster is chosen by now, so the blank model path is the one thing missing. It is
    // refused locally, and no fit request goes out.
    state->runPoseFit();
    EXPECT_EQ(state->error(), "请先选择模型文件");
    EXPECT_TRUE(workstation.server().requestsFor(kFit).isEmpty());

    // A fit without its cluster path still highlights the chosen cluster.
    QJsonObject fit = FakeWorkstationService::fitReply();
    // A blank path counts as missing, so the highlight falls back to the path of the selected
    // cluster.
    fit["targetClusterPath"] = " ";
    workstation.replyWith(kFit, fit);
    state->setModelPath(QStringLiteral("/models/part.ply"));
    ASSERT_TRUE(run(&PointCloudGraspScreenState::runPoseFit));
    EXPECT_EQ(lastBody(kFit).value("clusterRank"), 1);
    EXPECT_EQ(state->highlightedClusterPath(), "/c1.ply");
}

TEST_F(PointCloudGraspStateTest, AServiceThatIsNotReadyGivesNoSuccessNotice)
{
    open();
    // The text "true" is not the boolean true, so the service does not count as ready. The reply
    // also has no status field, which is why the status reads "unknown".
    workstation.replyWith(kHealth, QJsonObject{{"ok", "true"}, {"open3dReady", false}, {"message", "Open3D 缺失"}});
    ASSERT_TRUE(run(&PointCloudGraspScreenState::refreshHealth));
    EXPECT_EQ(state->notice(), std::nullopt);
    EXPECT_EQ(state->error(), "本地工作站服务未就绪");
    EXPECT_TRUE(state->hasHealth());
    EXPECT_FALSE(state->healthOk());
    EXPECT_EQ(state->healthStatus(), "unknown");
    EXPECT_EQ(state->open3dText(), "未安装");
    EXPECT_TRUE(state->open3dMissing());
    EXPECT_EQ(state->healthMessage(), "Open3D 缺失");
}

TEST_F(PointCloudGraspStateTest, ASecondActionWhileOneRunsIsDropped)
{
    open();
    // The delay keeps the first check unanswered while the calls below arrive. With an instant
    // reply there would be less certainty that they meet a busy state.
    LoopbackHttpServer::Reply slow{.headers = {{"Content-Type", "application/json"}},
                                   .body = QJsonDocument(FakeWorkstationService::healthReply()).toJson(),
                                   .headDelay = 300ms};
    workstation.server().setReply(kHealth, slow);
    QSignalSpy changes(state.get(), &PointCloudGraspScreenState::changed);
    state->refreshHealth();
    // No event loop turn lies between the call and this check, so busy must be set within the call
    // itself. Otherwise a quick second click would get through.
    ASSERT_TRUE(state->busy());
    EXPECT_EQ(state->busyLabel(), "正在检查本地抓取服务...");
    state->refreshHealth();
    state->startScan();
    state->runReconstruction();
    EXPECT_EQ(state->error(), std::nullopt); // not even a precondition speaks while busy
    ASSERT_TRUE(waitOnEventLoop([this] { return !state->busy(); }, kPatience));
    EXPECT_EQ(state->busyLabel(), std::nullopt);
    // Waiting until the first action ends shows that the later calls were dropped and not queued:
    // a queued check would make this 2.
    EXPECT_EQ(workstation.server().requestsFor(kHealth).size(), 1);
    EXPECT_TRUE(workstation.server().requestsFor(kScan).isEmpty());
}

TEST_F(PointCloudGraspStateTest, ClosingThePageWhileAScanRunsLeavesNothingBehind)
{
    open();
    LoopbackHttpServer::Reply slow{.headers = {{"Content-Type", "application/json"}},
                                   .body = QJsonDocument(FakeWorkstationService::scanReply()).toJson(),
                                   .headDelay = 300ms};
    workstation.server().setReply(kScan, slow);
    state->startScan();
    // The scan starts the capture runtime before it contacts the service. Closing the page earlier
    // would test a scan whose request had not yet been sent.
    ASSERT_TRUE(waitOnEventLoop([this] { return !workstation.server().requestsFor(kScan).isEmpty(); }, kPatience));
    state.reset();
    // The reply arrives for a page that is gone; the client reads it and nothing is touched.
    ASSERT_TRUE(waitOnEventLoop(
        [this] {
            // The connection is looked up again on each turn, because replyComplete changes while
            // the loop runs.
            const int id = workstation.server().requestsFor(kScan).last().connectionId;
            return workstation.server().connection(id).replyComplete;
        },
        kPatience));
    // One more turn delivers what the finished reply may have queued. A callback still holding the
    // destroyed state would run here.
    QCoreApplication::processEvents();
}

TEST_F(PointCloudGraspStateTest, TheModelDialogOffersTheModelFormatsAndACancelChangesNothing)
{
    open();
    testing::ScriptedFileChooser chooser;
    state->setFileChooser(&chooser);
    state->setModelPath(QStringLiteral("/before.ply"));
    state->pickModelPath();
    // The chooser has no answer set yet, which acts as a cancel. Waiting for the offer shows that
    // the dialog was reached.
    ASSERT_TRUE(waitOnEventLoop([&] { return chooser.offered.size() == 1; }, kPatience));
    // Gives the answer a turn to arrive. Without it the path would be checked before a wrong
    // change could show.
    QCoreApplication::processEvents();
    EXPECT_EQ(state->modelPath(), "/before.ply");
    EXPECT_EQ(chooser.offered.first(),
              (QStringList{"ply", "pcd", "stl", "obj", "off", "glb", "gltf", "xyz", "xyzn", "xyzrgb", "pts"}));
    chooser.answer = QStringLiteral("/models/bracket.stl");
    state->pickModelPath();
    ASSERT_TRUE(waitOnEventLoop([&] { return state->modelPath() == "/models/bracket.stl"; }, kPatience));
}

// --- the live preview

TEST_F(PointCloudGraspStateTest, ThePreviewKeepsOneRequestInFlightAgainstASlowRuntime)
{
    LoopbackHttpServer &server = runtime.server();
    runtime.script(FakeCameraRuntime::kCaptureFramePath,
                   {LoopbackHttpServer::Reply{.headers = {{"Content-Type", "image/jpeg"}},
                                              .body = FakeCameraRuntime::makeJpeg(),
                                              .headDelay = 150ms}});
    // Counts, at the arrival of each request, the other connections still waiting for a reply. An
    // overlap lasting just a moment is caught this way, where a look at the end would miss it.
    int overlapping = 0;
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, &server, [&](int connectionId, const QByteArray &) {
        for (int id = 1; id <= server.connectionCount(); ++id) {
            const LoopbackHttpServer::ConnectionRecord record = server.connection(id);
            // Connections without a request, already answered or closed do not count as in flight,
            // and neither does the one that raised the signal.
            if (id != connectionId && record.requests > 0 && !record.replyComplete && !record.closed) {
                ++overlapping;
            }
        }
    });
    // Opened after the counter is connected, so the first preview request is watched too.
    open();
    ASSERT_TRUE(waitOnEventLoop([this] { return state->previewFetching(); }, kPatience));
    EXPECT_EQ(state->previewIp(), "127.0.0.1");
    // Four requests give three chances for a new one to overtake an old one, since each reply is
    // held back for 150 ms.
    ASSERT_TRUE(waitOnEventLoop([&] { return server.requestsFor(FakeCameraRuntime::kCaptureFramePath).size() >= 4; },
                                kPatience));
    EXPECT_EQ(overlapping, 0);
    EXPECT_TRUE(state->previewLive());
    EXPECT_TRUE(state->hasPreviewFrame());
    // The picture is waited for separately, because having the bytes of a frame does not mean that
    // they have been decoded.
    ASSERT_TRUE(waitOnEventLoop([this] { return !state->previewImage().isNull(); }, kPatience));
    EXPECT_EQ(state->previewImage().size(), QSize(64, 48));
}

TEST_F(PointCloudGraspStateTest, AFailureShowsBeforeTheFirstFrameAndIsDroppedAfterIt)
{
    // The preview fails from its very first request, so there is no earlier picture to keep and
    // the service's message takes its place.
    runtime.replyJson(FakeCameraRuntime::kCaptureFramePath, QJsonObject{{"message", "相机离线"}}, 503);
    open();
    ASSERT_TRUE(waitOnEventLoop([this] { return state->previewMessage().has_value(); }, kPatience));
    EXPECT_EQ(state->previewMessage(), "相机离线");
    EXPECT_EQ(state->previewText(), "相机离线");
    EXPECT_FALSE(state->previewLive());

    runtime.replyJpeg(FakeCameraRuntime::kCaptureFramePath, FakeCameraRuntime::makeJpeg());
    ASSERT_TRUE(waitOnEventLoop([this] { return state->previewLive(); }, kPatience));
    // The first good frame also removes the old message, which would otherwise lie over a live
    // picture.
    EXPECT_EQ(state->previewMessage(), std::nullopt);
    const QByteArray frame = *state->previewFrame();

    runtime.replyJson(FakeCameraRuntime::kCaptureFramePath, QJsonObject{{"message", "相机离线"}}, 503);
    const qsizetype before = runtime.server().requestsFor(FakeCameraRuntime::kCaptureFramePath).size();
    // Requests are counted on arrival, so the newest may still be unanswered. With one in flight
    // at a time, a third new request means that the two before it have ended, and the failures
    // have had their chance to disturb the frame.
    ASSERT_TRUE(waitOnEventLoop(
        [&] { return runtime.server().requestsFor(FakeCameraRuntime::kCaptureFramePath).size() >= before + 3; },
        kPatience));
    EXPECT_EQ(state->previewFrame(), frame);
    EXPECT_TRUE(state->previewLive());
    EXPECT_EQ(state->previewMessage(), std::nullopt);
}

TEST_F(PointCloudGraspStateTest, ARuntimeThatDoesNotStartSaysSoInThePreview)
{
    controller->setControlCommandScript(QStringLiteral("start_capture_runtime"),
                                        {FakeControlCommandScript::Answer::Error, {{"reason", "camera_disabled"}}});
    runtime.script(FakeCameraRuntime::kCaptureFramePath, {LoopbackHttpServer::Reply{.status = 404}});
    open();
    const QString expected = CaptureRuntimeService::humanizeControlReason(QStringLiteral("camera_disabled"));
    // The frame request fails with 404 and the start command is refused. The reason for the
    // refusal is shown, as it tells the user more than the missing frame.
    ASSERT_TRUE(waitOnEventLoop([&] { return state->previewMessage() == expected; }, kPatience));
    EXPECT_FALSE(state->hasPreviewFrame());
    // The preview has its own message. A failure there must not appear in the error line that
    // belongs to the actions.
    EXPECT_EQ(state->error(), std::nullopt);
}

TEST_F(PointCloudGraspStateTest, ARobotChangeClearsTheFrameAtOnceAndALateFrameIsDropped)
{
    open();
    // A frame has to be on show first, or the checks that it is cleared would pass without proving
    // anything.
    ASSERT_TRUE(waitOnEventLoop([this] { return state->previewLive(); }, kPatience));
    runtime.script(FakeCameraRuntime::kCaptureFramePath,
                   {LoopbackHttpServer::Reply{.headers = {{"Content-Type", "image/jpeg"}},
                                              .body = FakeCameraRuntime::makeJpeg(),
                                              .headDelay = 250ms}});
    // The robot is changed after one more request has arrived. That request belongs to the old
    // robot, and its reply is held back for 250 ms so that it comes after the change.
    const qsizetype before = runtime.server().requestsFor(FakeCameraRuntime::kCaptureFramePath).size();
    ASSERT_TRUE(waitOnEventLoop(
        [&] { return runtime.server().requestsFor(FakeCameraRuntime::kCaptureFramePath).size() > before; }, kPatience));
    // Within the client's 400 ms limit. Nothing listens on 127.0.0.2: the new target's requests fail, the old one's
    // slow frame still comes back.
    container().set(selectedRobotProvider, std::optional<OrderedTextMap>(robot(QStringLiteral("127.0.0.2"))));
    // A single turn must be enough to clear the picture. Showing the old robot's camera under the
    // new address for longer would mislead the user.
    QCoreApplication::processEvents();
    EXPECT_EQ(state->previewIp(), "127.0.0.2");
    EXPECT_FALSE(state->hasPreviewFrame());
    EXPECT_FALSE(state->previewLive());
    EXPECT_TRUE(state->previewImage().isNull());
    // Remembers the old robot's connection, so the wait below ends when exactly that reply has
    // been sent.
    const int lateConnection = runtime.server().requestsFor(FakeCameraRuntime::kCaptureFramePath).last().connectionId;
    ASSERT_TRUE(waitOnEventLoop([&] { return runtime.server().connection(lateConnection).replyComplete; }, kPatience));
    // The late frame would show within a few turns of the loop; it must never.
    EXPECT_FALSE(waitOnEventLoop([&] { return state->hasPreviewFrame(); }, 500ms));
    EXPECT_FALSE(state->previewLive());
    EXPECT_TRUE(state->previewMessage().has_value()); // the new target's own failure

    // A change and its undoing within one turn of the loop end on the robot that is selected.
    container().set(selectedRobotProvider, std::optional<OrderedTextMap>(robot(QStringLiteral("127.0.0.3"))));
    container().set(selectedRobotProvider, std::optional<OrderedTextMap>(robot(QStringLiteral("127.0.0.2"))));
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitOnEventLoop([&] { return state->previewIp() == "127.0.0.2"; }, kPatience));
    EXPECT_FALSE(waitOnEventLoop([&] { return state->previewIp() != "127.0.0.2"; }, 200ms));

    // Deselecting the robot must stop the preview as well as clear its address, so the hint to
    // connect returns and no request stays open.
    container().set(selectedRobotProvider, std::optional<OrderedTextMap>());
    ASSERT_TRUE(waitOnEventLoop([&] { return !state->previewIp(); }, kPatience));
    EXPECT_EQ(state->previewText(), "请先连接机械臂，再进入视觉抓取");
    EXPECT_FALSE(state->previewFetching());
}

} // namespace
} // namespace kestrix
