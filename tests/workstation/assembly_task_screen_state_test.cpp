/*
 * Exercises the assembly page's state object without any widget, talking over loopback to a fake
 * workstation service, a fake arm controller and a fake capture runtime. Most tests open a state
 * on a provider container, start an action through a member pointer, turn the event loop until the
 * state is no longer busy, and then compare the stored results, the status and error texts and the
 * requests the fake recorded. Results build on each other from scan to reconstruction,
 * segmentation, estimate and plan, so the steps have to be run in that order. The pregrasp review
 * is awaited directly as a task, and the helpers at the end need no fixture.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/workstation/assembly_task_screen.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service_provider.h"
#include "kestrix_gui_core/utils/controller_endpoint_policy.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "camera/camera_test_peers.h"
#include "support/event_loop_wait.h"
#include "support/fake_camera_runtime.h"
#include "support/fake_workstation_service.h"
#include "support/json_object_edits.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace kestrix {
namespace {

using test::withEntries;

using test::captureService;
using test::FakeCameraRuntime;
using test::FakeWorkstationService;
using test::kSerial;
using test::LoopbackHttpServer;
using testing::FakeControlCommandScript;
using testing::FakeController;
using testing::waitOnEventLoop;
using namespace std::chrono_literals;
using State = AssemblyTaskScreenState;

// An upper bound for a wait, not a delay: waiting ends as soon as its condition holds.
constexpr auto kPatience = 10s;
// The paths without a query, used to replace replies and to pick out recorded requests.
const QByteArray kHealth = "/api/point-cloud-grasp/health";
const QByteArray kScan = "/api/point-cloud-grasp/scan";
const QByteArray kReconstruct = "/api/point-cloud-grasp/reconstruct";
const QByteArray kSegment = "/api/point-cloud-grasp/segment";
const QByteArray kParts = "/api/assembly/parts";
const QByteArray kProcesses = "/api/assembly/processes";
const QByteArray kEstimate = "/api/assembly/estimate-pose";
const QByteArray kPlan = "/api/assembly/plan-process";

// The address carries blanks on both sides on purpose; the scan must still be sent with a clean
// 127.0.0.1. Passing nullopt leaves the serial key out entirely, which is different from an empty
// serial.
OrderedTextMap robot(std::optional<QString> serial = kSerial)
{
    OrderedTextMap map;
    map.set(QStringLiteral("ip"), QStringLiteral(" 127.0.0.1 "));
    if (serial) {
        map.set(QStringLiteral("serial"), *serial);
    }
    return map;
}

// The page's state over real peers on 127.0.0.1: the workstation service, the arm's gateway (which starts the
// capture runtime) and the capture runtime. The selected robot and the end-effector pose are the test's.
class AssemblyTaskStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: its gateway port goes into the capture service built below.
        controller = test::startLoopbackController();
        // The runtime says it is ready in its acknowledgement: a scan goes on without polling its health.
        controller->setControlCommandScript(QStringLiteral("start_capture_runtime"),
                                            {FakeControlCommandScript::Answer::Ack, {{"status", "ready"}}});
        std::shared_ptr<CaptureRuntimeService> capture = captureService(runtime.port(), controller->gatewayPort());
        // The overrides put the test's capture service and a fixed end-effector pose in place of
        // the real providers. The pose is x, y, z followed by the quaternion with w first, so 0,
        // 1, 0, 0 is a half turn about x.
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(captureRuntimeServiceProvider, capture),
            ProviderOverride::withValue(activeEndEffectorPoseProvider,
                                        std::optional<Pose>(Pose(0.3, -0.1, 0.25, 0.0, 1.0, 0.0, 0.0))),
        });
    }

    void TearDown() override
    {
        // The state was built on the scope's container and must go before it. Turning the loop
        // once afterwards lets events still queued run while the fakes, which are members, are
        // alive.
        state.reset();
        scope.reset();
        QCoreApplication::processEvents();
    }

    // Call it once at the start of a test, since the robot is set before the state is built. The
    // URL is given with blanks around it, so requests arriving at the fake also prove that it is
    // trimmed.
    void open(std::optional<OrderedTextMap> selected = robot())
    {
        scope->container().set(selectedRobotProvider, selected);
        state = std::make_unique<State>(scope->container());
        state->setServiceUrl(QStringLiteral("  ") + workstation.baseUrl() + QStringLiteral(" "));
    }

    // Runs one action to its end; false when it was not started or did not end in time.
    bool run(void (State::*action)())
    {
        (state.get()->*action)();
        // An action marks the state busy before it returns to the caller, so a refused one shows
        // at once as not busy. True only means that the action ended: one that failed also gives
        // true, and tests look at the error text to tell.
        return state->busy() && waitOnEventLoop([this] { return !state->busy(); }, kPatience);
    }

    // Matches the path without its query, so process lists for different parts are found together;
    // compare target to tell them apart.
    QList<LoopbackHttpServer::Request> requests(const QByteArray &path)
    {
        return workstation.server().requestsFor(path);
    }

    // Gives an empty object if nothing was sent, so looking up a key is possible in either case.
    QJsonObject lastBody(const QByteArray &path)
    {
        const QList<LoopbackHttpServer::Request> sent = requests(path);
        return sent.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(sent.last().body).object();
    }

    // Runs the steps up to the plan one by one; every one must succeed.
    void planStepByStep()
    {
        // The assertions require a void function, which is why this helper returns nothing.
        ASSERT_TRUE(run(&State::refreshCatalogs));
        ASSERT_TRUE(run(&State::startScan));
        ASSERT_TRUE(run(&State::runReconstruction));
        ASSERT_TRUE(run(&State::runSegmentation));
        ASSERT_TRUE(run(&State::estimatePose));
        ASSERT_TRUE(run(&State::planProcess));
        // Needed besides run(), which is also true for a planning request that ended in an error.
        ASSERT_TRUE(state->processPlan()) << state->errorMessageText().toStdString();
    }

    // The fakes are declared ahead of the scope and the state, so they are destroyed after them.
    FakeWorkstationService workstation;
    FakeCameraRuntime runtime;
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<State> state;
};

// Builds its own state instead of using open(), because open() would replace the initial service
// URL.
TEST_F(AssemblyTaskStateTest, ThePageOpensWithItsInitialTextsAndRequestsNothing)
{
    scope->container().set(selectedRobotProvider, std::optional<OrderedTextMap>(robot()));
    State fresh(scope->container());
    EXPECT_EQ(fresh.serviceUrl(), "http://127.0.0.1:8893");
    EXPECT_EQ(fresh.captureCountText(), "8");
    EXPECT_EQ(fresh.intervalText(), "0.8");
    EXPECT_EQ(fresh.settleText(), "0.3");
    EXPECT_EQ(fresh.segmentationVoxelText(), "0.003");
    EXPECT_TRUE(fresh.removeTablePlane());
    EXPECT_FALSE(fresh.busy());
    EXPECT_FALSE(fresh.statusMessage());
    EXPECT_FALSE(fresh.errorMessage());
    EXPECT_FALSE(fresh.taskSessionId());
    EXPECT_EQ(workstation.server().connectionCount(), 0);
}

TEST_F(AssemblyTaskStateTest, OneClickPlanningRunsEveryStepInOrderWithTheFieldsAndThePose)
{
    open();
    // A single click covers the health check and the catalogue refresh too, so nothing has to be
    // loaded before it.
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(state->errorMessage(), std::nullopt);
    EXPECT_EQ(state->statusMessage(), "一键规划完成，已生成装配关键帧");
    // Nobody chose a part or a process here; loading the catalogues chose them.
    EXPECT_EQ(state->selectedPartId(), "bracket-a");
    EXPECT_EQ(state->selectedProcessId(), "insert-bracket");
    EXPECT_EQ(state->taskSessionId(), "scan-0001");
    ASSERT_TRUE(state->processPlan() && state->processPlan()->selectedPlan);

    // Collects the requests of all paths in order of arrival. A step repeated, left out or started
    // too early changes the list.
    QList<QByteArray> order;
    for (const LoopbackHttpServer::Request &request : workstation.server().requests()) {
        order.append(request.path);
    }
    EXPECT_EQ(order, (QList<QByteArray>{kHealth, kParts, kProcesses, kScan, kReconstruct, kSegment, kEstimate, kPlan}));
    EXPECT_EQ(requests(kProcesses).first().target, kProcesses + "?partId=bracket-a");

    const QJsonObject scan = lastBody(kScan);
    EXPECT_EQ(scan.value("deviceBaseUrl").toString(), buildHttpServiceOrigin(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(scan.value("sessionHint").toString(), kSerial);
    EXPECT_EQ(scan.value("count").toInteger(), 8);
    EXPECT_DOUBLE_EQ(scan.value("intervalSeconds").toDouble(), 0.8);
    EXPECT_DOUBLE_EQ(scan.value("settleSeconds").toDouble(), 0.3);
    // isNull() is false for a missing key, so the key must be present with an explicit null: a new
    // task asks for a new session.
    EXPECT_TRUE(scan.value("sessionId").isNull());
    const QJsonObject reconstruct = lastBody(kReconstruct);
    EXPECT_EQ(reconstruct.value("gripperExclusionBoxMm").toArray(),
              (QJsonArray{-110.0, 115.0, 10.0, 100.0, 0.0, 165.0}));
    // The page's table-plane switch is on, yet reconstruction is sent false; the switch takes
    // effect in segmentation, checked next.
    EXPECT_EQ(reconstruct.value("removeTablePlane"), QJsonValue(false));
    const QJsonObject segment = lastBody(kSegment);
    EXPECT_EQ(segment.value("removeTablePlane"), QJsonValue(true));
    // The field holds 0.003 and the request is in millimetres, hence 3.0.
    EXPECT_DOUBLE_EQ(segment.value("voxelSizeMm").toDouble(), 3.0);
    EXPECT_EQ(lastBody(kEstimate).value("clusterRank").toInteger(), 0) << "the first listed cluster";
    // The live end-effector pose (180° about x) is the planner's start; no place pose was recorded.
    const QJsonObject plan = lastBody(kPlan);
    EXPECT_EQ(plan.value("currentEefPose").toObject().value("matrix").toArray(),
              (QJsonArray{QJsonArray{1.0, 0.0, 0.0, 0.3}, QJsonArray{0.0, -1.0, 0.0, -0.1},
                          QJsonArray{0.0, 0.0, -1.0, 0.25}, QJsonArray{0.0, 0.0, 0.0, 1.0}}));
    EXPECT_FALSE(plan.contains("placePoseOverride"));
}

// Repeats the steps from the back to the front. Each run must clear what was computed from its old
// result and leave what it was computed from.
TEST_F(AssemblyTaskStateTest, EachStepSaysWhatItGotAndDropsOnlyTheResultsAfterIt)
{
    open();
    planStepByStep();
    EXPECT_EQ(state->statusMessage(), "装配规划完成，已选抓取模板 顶部夹取");

    ASSERT_TRUE(run(&State::runSegmentation));
    EXPECT_EQ(state->statusMessage(), "场景分割完成，得到 1 个聚类");
    EXPECT_FALSE(state->poseEstimate());
    EXPECT_FALSE(state->processPlan());
    EXPECT_TRUE(state->reconstructionResult());

    // The request asked for a listed cluster, but the reply may name another, and the selection
    // follows the reply.
    ASSERT_TRUE(run(&State::estimatePose));
    EXPECT_EQ(state->statusMessage(), "已自动选择目标聚类 Rank 1，foundationpose，fitness 0.910");
    EXPECT_EQ(state->selectedClusterRank(), 1) << "the rank the service chose";

    // Choosing a cluster takes effect at once and sends nothing: the old estimate belonged to
    // another choice and is dropped.
    state->selectCluster(0);
    EXPECT_FALSE(state->poseEstimate());
    ASSERT_TRUE(run(&State::runReconstruction));
    EXPECT_EQ(state->statusMessage(),
              "点云重建完成，共 " + QString::number(state->reconstructionResult()->pointCount) + " 个点");
    // A new point cloud makes the clusters void, and with them the rank that pointed into their
    // list.
    EXPECT_FALSE(state->segmentationResult());
    EXPECT_FALSE(state->selectedClusterRank());

    ASSERT_TRUE(run(&State::startScan));
    EXPECT_EQ(state->statusMessage(), "扫描完成，共保存 2 帧");
    EXPECT_FALSE(state->reconstructionResult());
}

TEST_F(AssemblyTaskStateTest, AFailingStepKeepsEverythingBeforeItAndShowsTheServiceText)
{
    open();
    planStepByStep();
    // From here on the segmentation path answers with status 500, while the earlier results stay
    // in the state.
    workstation.replyWith(kSegment, QJsonObject{{"detail", "voxel too small"}}, 500);
    ASSERT_TRUE(run(&State::runSegmentation));
    ASSERT_TRUE(state->errorMessage());
    // A status text and an error text do not stand side by side: the failure removes the success
    // text of the plan.
    EXPECT_FALSE(state->statusMessage());
    EXPECT_TRUE(state->scanResult());
    EXPECT_TRUE(state->reconstructionResult());
    EXPECT_TRUE(state->segmentationResult());
    EXPECT_TRUE(state->processPlan()) << "a failed action changes no result";

    // A reply that breaks a key's rule reads as the reader's FormatException.
    const QJsonObject brokenPose{{"matrix", QJsonArray{QJsonArray{"x", 0, 0, 0}, QJsonArray{0, 1, 0, 0},
                                                       QJsonArray{0, 0, 1, 0}, QJsonArray{0, 0, 0, 1}}}};
    // Puts the unreadable pose two levels deep, into the selected candidate of an otherwise
    // complete plan reply.
    workstation.replyWith(kPlan,
                          withEntries(FakeWorkstationService::assemblyPlanReply(),
                                      {{"selectedPlan", withEntries(FakeWorkstationService::assemblyCandidateReply(),
                                                                    {{"graspPose", brokenPose}})}}));
    // Can start because the failed segmentation left the pose estimate in place.
    ASSERT_TRUE(run(&State::planProcess));
    EXPECT_TRUE(state->errorMessageText().startsWith("FormatException: ")) << state->errorMessageText().toStdString();
}

TEST_F(AssemblyTaskStateTest, UnreadableFieldsFallBackAndARecordWithoutSerialScansAsTheAssembly)
{
    open(robot(std::nullopt));
    // Three fields are unreadable in different ways, by a word or by having no text, and get their
    // initial values back: 8, 0.8 and 0.003. The settle time " 0 " is readable once trimmed and is
    // sent as 0, not replaced by 0.3.
    state->setCaptureCountText(QStringLiteral("eight"));
    state->setIntervalText(QString());
    state->setSettleText(QStringLiteral(" 0 "));
    state->setSegmentationVoxelText(QStringLiteral("fine"));
    ASSERT_TRUE(run(&State::startScan));
    ASSERT_TRUE(run(&State::runReconstruction));
    ASSERT_TRUE(run(&State::runSegmentation));
    const QJsonObject scan = lastBody(kScan);
    EXPECT_EQ(scan.value("count").toInteger(), 8);
    EXPECT_DOUBLE_EQ(scan.value("intervalSeconds").toDouble(), 0.8);
    EXPECT_DOUBLE_EQ(scan.value("settleSeconds").toDouble(), 0.0) << "no field is range-checked";
    // Without a serial the scan still needs a hint, and the fixed word takes its place.
    EXPECT_EQ(scan.value("sessionHint").toString(), "assembly");
    EXPECT_DOUBLE_EQ(lastBody(kSegment).value("voxelSizeMm").toDouble(), 3.0);
}

// A preset counts as selected if the field's value lies within 0.00005 of its own. 0.00304 is
// 0.00004 away from 0.003 and still matches; 0.0031 is 0.0001 away and matches none.
TEST_F(AssemblyTaskStateTest, PresetsFollowTheVoxelFieldWithinHalfATenthOfAMillimetre)
{
    open();
    const QList<SegmentationPreset> &presets = State::segmentationPresets();
    ASSERT_EQ(presets.size(), 3);
    EXPECT_EQ(presets.at(0).displayLabel, "快速");
    EXPECT_EQ(presets.at(2).displayLabel, "精细");
    // The text "x" selects preset 1 because an unreadable field falls back to 0.003, which is that
    // preset's value.
    const struct {
        QString text;
        std::optional<int> selected;
    } rows[] = {{"0.0030", 1}, {"0.00304", 1}, {"0.0031", std::nullopt}, {"x", 1}, {"0.004", 0}};
    for (const auto &row : rows) {
        state->setSegmentationVoxelText(row.text);
        for (int index = 0; index < presets.size(); ++index) {
            // An optional without a value equals no index, so a row with nullopt demands that none
            // of the three is selected.
            EXPECT_EQ(state->_isSegmentationPresetSelected(presets.at(index)), row.selected == index)
                << row.text.toStdString() << " preset " << index;
        }
    }
    // Applying a preset writes its value into the text field, and the selection is then derived
    // from that text again.
    state->applySegmentationPreset(0);
    EXPECT_EQ(state->segmentationVoxelText(), "0.004");
    state->applySegmentationPreset(2);
    EXPECT_EQ(state->segmentationVoxelText(), "0.002");
}

TEST_F(AssemblyTaskStateTest, WithoutClustersTheEstimateAsksForRankOne)
{
    open();
    // Both the list and its count are emptied so that the reply agrees with itself.
    workstation.replyWith(kSegment, withEntries(FakeWorkstationService::segmentationReply(),
                                                {{"clusters", QJsonArray{}}, {"clusterCount", 0}}));
    // Not needed for the scan, but the estimate refuses to start without a chosen part.
    ASSERT_TRUE(run(&State::refreshCatalogs));
    ASSERT_TRUE(run(&State::startScan));
    ASSERT_TRUE(run(&State::runReconstruction));
    ASSERT_TRUE(run(&State::runSegmentation));
    EXPECT_FALSE(state->selectedClusterRank());
    // An empty segmentation is still a finished one, so the estimate goes out, with rank 1 for
    // want of a selection.
    ASSERT_TRUE(run(&State::estimatePose));
    EXPECT_EQ(lastBody(kEstimate).value("clusterRank").toInteger(), 1);
}

TEST_F(AssemblyTaskStateTest, RefreshingTheCataloguesKeepsAListedPartAndDropsTheRecordedPlacePose)
{
    open();
    // A copy under another id, so the two parts differ in nothing but what the selection depends
    // on.
    QJsonObject second = FakeWorkstationService::partReply();
    second.insert("partId", "bracket-b");
    workstation.replyWith(
        kParts, QJsonObject{{"parts", QJsonArray{FakeWorkstationService::partReply(), second}}, {"partCount", 2}});
    ASSERT_TRUE(run(&State::refreshCatalogs));
    EXPECT_EQ(state->statusMessage(), "工件与工序已刷新");
    // Choosing a part loads its processes by itself. It takes an argument and so does not fit
    // run(); the wait below stands in for it.
    state->selectPart(QStringLiteral("bracket-b"));
    ASSERT_TRUE(waitOnEventLoop([this] { return !state->busy(); }, kPatience));
    EXPECT_EQ(requests(kProcesses).last().target, kProcesses + "?partId=bracket-b");
    EXPECT_EQ(state->selectedProcessId(), "insert-bracket");

    state->recordCurrentPlacePose();
    ASSERT_TRUE(state->placePoseOverride());
    // The part list is unchanged here, which shows that the refresh drops the recorded pose even
    // when the selected part stays.
    ASSERT_TRUE(run(&State::refreshCatalogs));
    EXPECT_EQ(state->selectedPartId(), "bracket-b") << "a part still listed stays chosen";
    EXPECT_FALSE(state->placePoseOverride());

    workstation.replyWith(kParts, FakeWorkstationService::partsReply());
    ASSERT_TRUE(run(&State::refreshCatalogs));
    EXPECT_EQ(state->selectedPartId(), "bracket-a") << "a part no longer listed gives way to the first";

    // An empty catalogue is a result and not an error: it gets a status text, and the former
    // selection is cleared.
    workstation.replyWith(kParts, QJsonObject{{"parts", QJsonArray{}}, {"partCount", 0}});
    ASSERT_TRUE(run(&State::refreshCatalogs));
    EXPECT_EQ(state->statusMessage(), "当前还没有装配工件资产");
    EXPECT_FALSE(state->selectedPartId());
}

TEST_F(AssemblyTaskStateTest, ARecordedPlacePoseTheServiceIgnoresIsSaidAndThePlanKept)
{
    open();
    planStepByStep();
    // Recording makes the current plan stale and removes it, but keeps the pose estimate, so
    // planning can follow directly.
    state->recordCurrentPlacePose();
    EXPECT_EQ(state->statusMessage(), "已记录当前末端为装配位姿，重新装配规划后生效");
    EXPECT_FALSE(state->processPlan());
    ASSERT_TRUE(run(&State::planProcess));
    // The override was sent, yet the fake's usual reply does not confirm it. The plan is kept and
    // the status text warns instead of reporting plain success.
    EXPECT_TRUE(lastBody(kPlan).contains("placePoseOverride"));
    EXPECT_TRUE(state->processPlan());
    EXPECT_EQ(state->statusMessage(), "安装点记录未生效，可能需要重启 workstation service");

    // With the flag set to true the same request ends in the normal success text.
    workstation.replyWith(
        kPlan, withEntries(FakeWorkstationService::assemblyPlanReply(), {{"placePoseOverrideApplied", true}}));
    ASSERT_TRUE(run(&State::planProcess));
    EXPECT_EQ(state->statusMessage(), "装配规划完成，已选抓取模板 顶部夹取");
}

TEST_F(AssemblyTaskStateTest, PreconditionsAreCheckedInOrderAndSendNothing)
{
    open();
    // Each action lacks exactly the result of the step before it, and its text names that step.
    const struct {
        void (State::*action)();
        QString text;
    } rows[] = {
        {&State::runReconstruction, "请先完成扫描"},
        {&State::runSegmentation, "请先完成点云重建"},
        {&State::estimatePose, "请先完成分割"},
        {&State::planProcess, "请先完成工件位姿估计"},
    };
    // Called directly and not through run(), which expects an action to become busy. These are
    // refused before the call returns, so the error can be read straight away.
    for (const auto &row : rows) {
        (state.get()->*row.action)();
        EXPECT_FALSE(state->busy());
        EXPECT_EQ(state->errorMessage(), row.text);
    }
    EXPECT_EQ(workstation.server().connectionCount(), 0);

    ASSERT_TRUE(run(&State::startScan));
    ASSERT_TRUE(run(&State::runReconstruction));
    // No catalogue has been loaded, so no part is chosen. The session is checked before the part,
    // and getting the second message shows that the first check passed.
    state->estimatePose();
    EXPECT_EQ(state->errorMessage(), "请先选择工件") << "a reconstruction is enough for its session, not for the part";
}

// The health request itself succeeds here; it is its content that says no. The reply is stored for
// display all the same.
TEST_F(AssemblyTaskStateTest, AServiceThatIsNotReadyIsNoSuccessAndStopsOneClickPlanning)
{
    open();
    workstation.replyWith(kHealth,
                          withEntries(FakeWorkstationService::healthReply(), {{"ok", false}, {"status", "degraded"}}));
    ASSERT_TRUE(run(&State::refreshHealth));
    EXPECT_FALSE(state->statusMessage());
    EXPECT_EQ(state->errorMessage(), "装配服务未就绪，请先检查服务");
    ASSERT_TRUE(state->serviceHealth());
    EXPECT_EQ(state->serviceHealth()->status, "degraded");

    // The text is the one from the plain health refresh, but within the chain it is raised as an
    // exception and therefore carries the "Bad state: " prefix.
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(state->errorMessage(), "Bad state: 装配服务未就绪，请先检查服务");
    EXPECT_TRUE(requests(kParts).isEmpty());

    // Now the health check passes and the chain stops one step later, because there is no part to
    // plan for.
    workstation.replyWith(kHealth, FakeWorkstationService::healthReply());
    workstation.replyWith(kParts, QJsonObject{{"parts", QJsonArray{}}, {"partCount", 0}});
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(state->errorMessage(), "Bad state: 当前没有可用的工件资产");
}

TEST_F(AssemblyTaskStateTest, OneClickKeepsTheStepsThatSucceededBeforeAFailure)
{
    open();
    // Fails the chain in its seventh request, after segmentation and before planning.
    workstation.replyWith(kEstimate, QJsonObject{{"detail", "no model"}}, 503);
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    ASSERT_TRUE(state->errorMessage());
    // Each step stores its result as it ends, so a later failure does not take it back. The user
    // can go on from here step by step.
    EXPECT_TRUE(state->segmentationResult());
    EXPECT_FALSE(state->poseEstimate());
    EXPECT_TRUE(requests(kPlan).isEmpty());
}

TEST_F(AssemblyTaskStateTest, AScanWithoutRobotAddressFailsAsAStateError)
{
    open(std::nullopt);
    // Started without run(), which would insist on the state being busy right after the call; here
    // it only matters that it has ended.
    state->startScan();
    ASSERT_TRUE(waitOnEventLoop([this] { return !state->busy(); }, kPatience));
    EXPECT_EQ(state->errorMessage(), "Bad state: 当前没有可用的机器人 IP");
    // The missing address is found before the workstation service is asked to scan.
    EXPECT_TRUE(requests(kScan).isEmpty());
}

TEST_F(AssemblyTaskStateTest, ASecondActionWhileBusyIsDroppedAndALateReplyAfterClosingChangesNothing)
{
    open();
    // The reply is held back for half a second, which leaves time to start other actions and to
    // close the page while the refresh is under way.
    LoopbackHttpServer::Reply slow;
    slow.headers = {{"Content-Type", "application/json"}};
    slow.body = QJsonDocument(FakeWorkstationService::partsReply()).toJson();
    slow.headDelay = 500ms;
    workstation.server().setReply(kParts, slow);
    state->refreshCatalogs();
    ASSERT_TRUE(state->busy());
    EXPECT_EQ(state->busyLabel(), "正在刷新工件与工序...");
    state->refreshHealth();
    // Without a scan this action would normally complain. That no error appears shows that the
    // busy check comes before the preconditions.
    state->runReconstruction();
    EXPECT_EQ(state->busyLabel(), "正在刷新工件与工序...");
    EXPECT_FALSE(state->errorMessage()) << "a dropped request says nothing";
    // The request must have reached the server before the page is closed, otherwise there would be
    // no late reply to test.
    ASSERT_TRUE(waitOnEventLoop([this] { return !requests(kParts).isEmpty(); }, kPatience));
    // Remembered so that the test can follow this connection after the state is gone.
    const int connection = requests(kParts).last().connectionId;
    state.reset();
    // The reply arrives for a closed page: the refresh must stop there instead of asking for the processes.
    ASSERT_TRUE(waitOnEventLoop([&] { return workstation.server().connection(connection).replyComplete; }, kPatience));
    // Here the wait is meant to run out: for half a second no request for the processes may show
    // up.
    EXPECT_FALSE(waitOnEventLoop([this] { return !requests(kProcesses).isEmpty(); }, 500ms));
    // The health refresh was dropped and not queued, so it is not made up for later either.
    EXPECT_TRUE(requests(kHealth).isEmpty());
}

// Ids are the rank plus ten, so rank 5 has id 15 and a mix-up of the two is noticed. Sizes are
// equal and cannot influence which cluster is picked.
QJsonObject clusterAt(qint64 rank, QJsonArray centroid)
{
    return QJsonObject{{"rank", rank},
                       {"clusterId", rank + 10},
                       {"pointCount", 500},
                       {"centroidXyz", centroid},
                       {"extentXyz", QJsonArray{0.05, 0.04, 0.03}},
                       {"path", QStringLiteral("/var/lib/workstation/review/cluster_%1.ply").arg(rank)}};
}

TEST_F(AssemblyTaskStateTest, TheReviewScansOnceIntoTheTaskSessionAndStoresAllItsResultsTogether)
{
    open(robot(std::nullopt));
    planStepByStep();
    // The scan answers with a session id of its own, which makes visible whether the later steps
    // use the reply's session or the old one.
    workstation.replyWith(kScan, withEntries(FakeWorkstationService::scanReply(), {{"sessionId", "review-1"}}));
    // Rank 4 comes first but lies far off, and rank 6 has a centroid of two numbers and cannot be
    // compared. Rank 5 stands last, so neither the order of the list nor a missing coordinate
    // taken as zero leads to it.
    workstation.replyWith(
        kSegment, withEntries(FakeWorkstationService::segmentationReply(),
                              {{"sessionId", "review-1"},
                               {"clusterCount", 3},
                               {"clusters", QJsonArray{clusterAt(4, {0.9, 0.9, 0.9}), clusterAt(6, {0.4, -0.05}),
                                                       clusterAt(5, {0.43, -0.05, 0.03})}}}));
    workstation.replyWith(kEstimate,
                          withEntries(FakeWorkstationService::assemblyEstimateReply(), {{"clusterRank", 5}}));
    // Its height of 0.14 differs from the 0.25 of the provider's pose, so the plan request shows
    // which of the two was used.
    const std::optional<Pose> pose = Pose(0.42, -0.05, 0.14, 0, 1, 0, 0);
    const auto reviewed = test::runToOutcome(state->_tryRunPregraspReview(pose, robot(std::nullopt)));
    // Two levels: the outer value says that the task ended without an exception, the inner one
    // that the review produced a result.
    ASSERT_TRUE(reviewed.value && reviewed.value->has_value());

    const QJsonObject scan = lastBody(kScan);
    EXPECT_EQ(scan.value("sessionHint").toString(), "assembly_review");
    // The review takes one frame with its own fixed timing instead of the eight frames from the
    // page's fields.
    EXPECT_EQ(scan.value("count").toInteger(), 1);
    EXPECT_DOUBLE_EQ(scan.value("intervalSeconds").toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(scan.value("settleSeconds").toDouble(), 0.25);
    EXPECT_EQ(scan.value("sessionId").toString(), "scan-0001") << "the frame joins the task's session";
    EXPECT_EQ(lastBody(kReconstruct).value("sessionId").toString(), "review-1");
    EXPECT_EQ(lastBody(kEstimate).value("clusterRank").toInteger(), 5) << "the cluster nearest the part";
    EXPECT_EQ(lastBody(kPlan).value("currentEefPose").toObject().value("matrix").toArray().at(2).toArray().at(3),
              QJsonValue(0.14));
    EXPECT_EQ(state->statusMessage(), "抓前复核完成，已更新装配规划");
    EXPECT_EQ(state->segmentationResult()->sessionId, "review-1");
    EXPECT_EQ(state->selectedClusterRank(), 5);
    // The review sets this label itself, and it still stands when the review has ended.
    EXPECT_EQ(state->busyLabel(), "正在抓前复核...");
}

TEST_F(AssemblyTaskStateTest, AFailedReviewIsAbsorbedAndAReviewWithoutPartIsSkipped)
{
    open();
    planStepByStep();
    // Copied before the review, as is the number of plan requests, to compare against afterwards.
    const auto planBefore = state->processPlan()->sessionId;
    const int plansBefore = requests(kPlan).size();
    workstation.replyWith(kSegment, withEntries(FakeWorkstationService::segmentationReply(),
                                                {{"clusters", QJsonArray{}}, {"clusterCount", 0}}));
    // The scan and the reconstruction succeed and the failure comes with the empty segmentation,
    // so there are new results that could have been stored by mistake.
    const auto failed = test::runToOutcome(state->_tryRunPregraspReview(std::nullopt, robot()));
    ASSERT_TRUE(failed.value);
    // An empty inner value is how the forgiving variant reports the failure: the caller gets no
    // exception and can go on with the old plan.
    EXPECT_FALSE(failed.value->has_value());
    EXPECT_EQ(state->statusMessage(), "抓前复核失败，沿用原规划");
    EXPECT_FALSE(state->errorMessage());
    EXPECT_EQ(state->segmentationResult()->clusters.size(), 1) << "nothing of a failed review is stored";
    EXPECT_EQ(requests(kPlan).size(), plansBefore);
    EXPECT_EQ(state->processPlan()->sessionId, planBefore);

    // The inner function lets the same failure through as an exception, and its text is the reason
    // that the wrapper replaced by a general status.
    const auto direct = test::runToOutcome(state->_runPregraspReview(std::nullopt, robot()));
    EXPECT_EQ(test::failureMessageOf<KestrixException>(direct), "Bad state: 抓前复核没有检测到可用工件聚类");

    // Without a part there is nothing to review against: no request at all.
    workstation.replyWith(kParts, QJsonObject{{"parts", QJsonArray{}}, {"partCount", 0}});
    // The empty catalogue clears the selected part, which is the condition for skipping.
    ASSERT_TRUE(run(&State::refreshCatalogs));
    const int scansBefore = requests(kScan).size();
    const auto skipped = test::runToOutcome(state->_tryRunPregraspReview(std::nullopt, robot()));
    ASSERT_TRUE(skipped.value);
    EXPECT_FALSE(skipped.value->has_value());
    EXPECT_EQ(requests(kScan).size(), scansBefore);
}

// Distance is measured from a previous position. If that is missing or has fewer than three
// coordinates, the first cluster of the list is taken.
TEST(AssemblyTaskHelpers, TheNearestClusterWinsAndTiesKeepTheEarlierOne)
{
    // Fills in the rank and the centroid and leaves the other fields at their defaults; the choice
    // needs nothing else.
    const auto segmentation = [](QList<std::pair<qint64, QList<double>>> clusters) {
        PointCloudSegmentationResult result;
        for (const auto &[rank, centroid] : clusters) {
            PointCloudClusterInfo cluster;
            cluster.rank = rank;
            cluster.centroidXyz = centroid;
            result.clusters.append(cluster);
        }
        return result;
    };
    const QList<double> origin{0, 0, 0};
    // In the tie both centroids are at distance 1, and the later one would have to be strictly
    // nearer to win. A centroid of two numbers is passed over even at (0, 0), where its known
    // coordinates match exactly; if that leaves no candidate, the first rank is returned, here 7.
    const struct {
        const char *name;
        PointCloudSegmentationResult clusters;
        std::optional<QList<double>> previous;
        qint64 rank;
    } rows[] = {
        {"no previous position", segmentation({{3, {5, 5, 5}}, {1, {0, 0, 0}}}), std::nullopt, 3},
        {"a two-number position", segmentation({{3, {5, 5, 5}}, {1, {0, 0, 0}}}), QList<double>{0, 0}, 3},
        {"the nearest", segmentation({{3, {5, 5, 5}}, {1, {0, 0, 0.1}}}), origin, 1},
        {"a tie keeps the earlier", segmentation({{3, {1, 0, 0}}, {1, {0, 1, 0}}}), origin, 3},
        {"a two-number centroid is never chosen", segmentation({{3, {2, 2, 2}}, {1, {0, 0}}}), origin, 3},
        {"none qualifies: the first", segmentation({{7, {0, 0}}, {1, {0}}}), origin, 7},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(State::_pickNearestClusterRank(row.clusters, row.previous), row.rank) << row.name;
    }
}

TEST(AssemblyTaskHelpers, PoseToMatrixNormalisesTheQuaternion)
{
    // No pose gives no matrix, so a caller can leave the key out of its request.
    EXPECT_FALSE(State::_poseToMatrix(std::nullopt));
    // Poses are written as position, then quaternion with w first. The second one has length 2,
    // since each of its two parts is the square root of 2; dividing by that gives the quarter
    // turn. For the zero quaternion a division would yield NaN, while the unscaled formula gives
    // the identity.
    const struct {
        Pose pose;
        AssemblyPoseMatrix matrix;
    } rows[] = {
        {Pose(1, 2, 3, 1, 0, 0, 0), {{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}}}},
        // Unnormalised: twice the 90° turn about z.
        {Pose(0, 0, 0, 2 * M_SQRT1_2, 0, 0, 2 * M_SQRT1_2),
         {{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
        // A zero quaternion is taken as it stands.
        {Pose(0, 0, 0, 0, 0, 0, 0), {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}},
    };
    for (const auto &row : rows) {
        const std::optional<AssemblyPoseMatrix> matrix = State::_poseToMatrix(row.pose);
        ASSERT_TRUE(matrix);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Square roots make exact equality unreliable, so each element may be off by
                // rounding.
                EXPECT_NEAR((*matrix)[r][c], row.matrix[r][c], 1e-12) << r << "," << c;
            }
        }
    }
}

// Blanks at the ends are ignored. Whole numbers fall back to 8, and "1.5" does so too instead of
// being cut to 1; a negative number is kept as it is.
TEST(AssemblyTaskHelpers, NumbersReadFromTrimmedTextsOrTheirDefaults)
{
    EXPECT_EQ(State::_parseInt(QStringLiteral(" 12 ")), 12);
    EXPECT_EQ(State::_parseInt(QStringLiteral("1.5")), 8);
    EXPECT_EQ(State::_parseInt(QString()), 8);
    EXPECT_EQ(State::_parseInt(QStringLiteral("-3")), -3);
    EXPECT_DOUBLE_EQ(State::_parseDouble(QStringLiteral(" 0.25"), 0.8), 0.25);
    // Infinity parses as a double but is not finite, so the default given by the caller is used,
    // as for a word.
    EXPECT_DOUBLE_EQ(State::_parseDouble(QStringLiteral("inf"), 0.8), 0.8);
    EXPECT_DOUBLE_EQ(State::_parseDouble(QStringLiteral("abc"), 0.3), 0.3);
}

} // namespace
} // namespace kestrix
