/*
 * Runs the pickup page's execution after a planning and judges it from outside: by the commands
 * the left arm received, the targets of its moves and the requests the workstation service logged.
 * A test plans over loopback HTTP, changes a reply, an arm's answer or a provider, and then starts
 * executePlan(). The work is asynchronous, so the tests wait on the event loop until busy() falls
 * or a request or command turns up. The announcement to the service comes before the first arm
 * command and uses the plan up, so a further run needs a new planning.
 */
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/screens/workstation/print_bed_pickup_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"

#include "coordinator/coordinator_test_support.h"
#include "support/event_loop_wait.h"
#include "support/fake_workstation_service.h"
#include "support/robot_state_fixture.h"
#include "support/two_arm_fixture.h"
#include "task_arm_rig.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <memory>

namespace kestrix {
namespace {

using test::FakeWorkstationService;
using test::LoopbackHttpServer;
using test::withEntries;
using testing::activateArm;
using testing::waitOnEventLoop;
using namespace std::chrono_literals;
using State = PrintBedPickupScreenState;

// The limit for waits that are expected to succeed. One such wait can span a whole planning or the
// complete arm sequence with its seven moves, not just a single request.
constexpr auto kPatience = 20s;
const QByteArray kCheckReady = "/api/print-bed-pickup/check-ready";
const QByteArray kPlan = "/api/print-bed-pickup/plan";
const QByteArray kExecute = "/api/print-bed-pickup/execute";

// The pickup page's execution against two loopback arms (arrival shown through their state frames), the
// workstation service and the capture runtime. The left arm is the active one and carries a gripper.
class PrintBedPickupExecutionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here leaves SetUp() before the state exists; GoogleTest then skips the
        // test body, so no test dereferences a null state.
        ASSERT_TRUE(rig.start());
        state = std::make_unique<State>(rig.container());
        state->setServiceUrl(workstation.baseUrl());
    }

    void TearDown() override
    {
        // The state goes while the container it was built on still lives in the rig. Events left
        // in the queue are then handled before the fixture's members are destroyed.
        state.reset();
        QCoreApplication::processEvents();
    }

    // True means only that the action started and ended, with or without an error, so callers
    // check errorMessage() themselves. An action that refuses on the spot never raises busy() and
    // gives false; tests of such refusals call the action directly.
    bool run(void (State::*action)())
    {
        (state.get()->*action)();
        return state->busy() && waitOnEventLoop([this] { return !state->busy(); }, kPatience);
    }

    // The ASSERT macros leave only this helper, not the test that called it. A test whose planning
    // failed is then stopped by its own check on the execution, which does not start without an
    // executable plan.
    void plan()
    {
        ASSERT_TRUE(run(&State::runOneClickPlanning));
        ASSERT_TRUE(state->planExecutable()) << state->errorMessageText().toStdString();
    }

    QList<LoopbackHttpServer::Request> requests(const QByteArray &path)
    {
        return workstation.server().requestsFor(path);
    }

    QList<QList<double>> movePositions(ArmSlot slot) const { return rig.movePositions(slot); }

    // The rig comes first because the two references below are initialised from it in declaration
    // order. The state comes last, so it would also be destroyed first.
    test::TaskArmRig rig;
    testing::TwoArmFixture &arms = rig.arms();
    FakeWorkstationService &workstation = rig.workstation();
    std::unique_ptr<State> state;
};

TEST_F(PrintBedPickupExecutionTest, ThePlanRunsElevenStepsInOrderOnTheArmAndOnlyOnce)
{
    plan();
    // Planning has already asked the gate, so the execution's own question is counted from this
    // number.
    const qsizetype checksBefore = requests(kCheckReady).size();
    ASSERT_TRUE(run(&State::executePlan));
    EXPECT_EQ(state->errorMessage(), std::nullopt);
    EXPECT_EQ(state->statusMessage(), "打印板取件执行完成");
    EXPECT_EQ(state->stageLabel(), "取件规划就绪");
    // normal hold, open, pre-grasp + hold, grasp + hold, close, lift + hold, clear, pre-place, place + hold,
    // release, retreat
    EXPECT_EQ(arms.methods(ArmSlot::left),
              (QStringList{"enable_hold", "set_gripper", "move_once", "enable_hold", "move_once", "enable_hold",
                           "set_gripper", "move_once", "enable_hold", "move_once", "move_once", "move_once",
                           "enable_hold", "set_gripper", "move_once"}));
    // One target for each of the seven move_once calls. Over the pick point (0.31, 0.41) the
    // height goes 0.2, 0.15, then 0.18 with the part gripped; the clear point follows; over the
    // place point (-0.2, 0.3) it goes 0.12, 0.06, then 0.15 after the release.
    EXPECT_EQ(movePositions(ArmSlot::left), (QList<QList<double>>{{0.31, 0.41, 0.2},
                                                                  {0.31, 0.41, 0.15},
                                                                  {0.31, 0.41, 0.18},
                                                                  {0.2, 0.2, 0.3},
                                                                  {-0.2, 0.3, 0.12},
                                                                  {-0.2, 0.3, 0.06},
                                                                  {-0.2, 0.3, 0.15}}));
    EXPECT_TRUE(arms.methods(ArmSlot::right).isEmpty());
    // The gate was asked right before the announcement, for the plan's printer.
    ASSERT_EQ(requests(kCheckReady).size(), checksBefore + 1);
    ASSERT_EQ(requests(kExecute).size(), 1);
    QList<QByteArray> order;
    for (const LoopbackHttpServer::Request &request : workstation.server().requests()) {
        order.append(request.path);
    }
    // The positions must be neighbours in the log of all paths: a last check at 7 and an
    // announcement at 8 pass, while 7 and 9 would mean that another request slipped in between and
    // the readiness was older than it should be.
    EXPECT_EQ(order.lastIndexOf(kCheckReady) + 1, order.lastIndexOf(kExecute));
    const QJsonObject announced = QJsonDocument::fromJson(requests(kExecute).last().body).object();
    EXPECT_EQ(announced.value("sessionId").toString(), "bed-0001");
    EXPECT_EQ(announced.value("printerId").toString(), "printer-1");
    EXPECT_EQ(announced.value("recipeId").toString(), "bracket-pickup");

    // The same plan never runs twice; a new planning gives a new one.
    EXPECT_FALSE(state->planExecutable());
    const QStringList sent = arms.methods(ArmSlot::left);
    // Called directly because the refusal is immediate. It sets the error but leaves the earlier
    // success text, and neither the request counts nor the arm's command list may grow.
    state->executePlan();
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(state->errorMessage(), "请先生成可执行的打印板取件规划");
    EXPECT_EQ(state->statusMessage(), "打印板取件执行完成");
    EXPECT_EQ(requests(kExecute).size(), 1);
    EXPECT_EQ(requests(kCheckReady).size(), checksBefore + 1);
    EXPECT_EQ(arms.methods(ArmSlot::left), sent);
    plan();
}

TEST_F(PrintBedPickupExecutionTest, APrinterNoLongerReadyStopsTheExecutionBeforeAnythingIsSent)
{
    plan();
    // Changed only after the planning, which therefore passed its gate. The execution can learn of
    // the change only by asking again.
    workstation.replyWith(kCheckReady, withEntries(FakeWorkstationService::readyCheckReply(), {{"ready", false}}));
    ASSERT_TRUE(run(&State::executePlan));
    EXPECT_EQ(state->errorMessage(), "Bad state: 打印机尚未进入可取件状态，请等待冷却或人工 mark ready");
    EXPECT_TRUE(requests(kExecute).isEmpty());
    EXPECT_TRUE(arms.methods(ArmSlot::left).isEmpty());
    ASSERT_TRUE(state->readyCheck());
    EXPECT_FALSE(state->readyCheck()->ready) << "the fresh answer replaces the plan's";
    EXPECT_TRUE(state->planExecutable()) << "a plan never announced may run once the printer is ready";

    // Neither the plan nor its recipe asks for the gate: the plan runs.
    QJsonObject relaxed = withEntries(FakeWorkstationService::pickupPlanReply(), {{"printerReadyRequired", false}});
    relaxed.insert("recipe", withEntries(FakeWorkstationService::recipeReply(), {{"requirePickupReady", false}}));
    workstation.replyWith(kPlan, relaxed);
    // The recipe reaches the page both in the catalogue and inside the plan, so the flag is
    // cleared in both and no copy still demands readiness.
    workstation.replyWith("/api/print-bed-pickup/recipes",
                          QJsonObject{{"recipes", QJsonArray{withEntries(FakeWorkstationService::recipeReply(),
                                                                         {{"requirePickupReady", false}})}},
                                      {"recipeCount", 1}});
    // Ready for the planning, then not ready again for the execution. What differs from the
    // refused run above is thus the cleared flags, and the single announcement at the end belongs
    // to this second plan.
    workstation.replyWith(kCheckReady, FakeWorkstationService::readyCheckReply());
    plan();
    workstation.replyWith(kCheckReady, withEntries(FakeWorkstationService::readyCheckReply(), {{"ready", false}}));
    ASSERT_TRUE(run(&State::executePlan));
    EXPECT_EQ(state->errorMessage(), std::nullopt);
    EXPECT_EQ(requests(kExecute).size(), 1);
}

TEST_F(PrintBedPickupExecutionTest, AnUnreadableExecuteReplyFailsBeforeTheArmMoves)
{
    plan();
    // Valid JSON, but an array where an object is needed. The service did receive the
    // announcement, so the plan counts as used although the arm never moved; a refusal at the
    // gate, by contrast, leaves the plan executable.
    workstation.replyWithBody(kExecute, "[1, 2]");
    ASSERT_TRUE(run(&State::executePlan));
    EXPECT_TRUE(state->errorMessage());
    EXPECT_TRUE(arms.methods(ArmSlot::left).isEmpty());
    EXPECT_FALSE(state->planExecutable()) << "the announced plan is used up";
}

TEST_F(PrintBedPickupExecutionTest, AFailedLiftSendsNoLaterStepAndLeavesTheGripperClosed)
{
    QJsonObject candidate = FakeWorkstationService::pickupCandidateReply();
    // An empty matrix does not keep the plan from being executable; it fails only when the
    // sequence comes to the lift. By then the pre-grasp and grasp moves are done and the gripper
    // has closed, hence seven commands and two moves. No opening may follow, since the part is in
    // the gripper.
    candidate.insert("initialLiftPose", QJsonObject{{"matrix", QJsonArray{}}});
    workstation.replyWith(kPlan, withEntries(FakeWorkstationService::pickupPlanReply(), {{"selectedPlan", candidate}}));
    plan();
    ASSERT_TRUE(run(&State::executePlan));
    EXPECT_TRUE(state->errorMessage());
    EXPECT_NE(state->statusMessage(), "打印板取件执行完成");
    EXPECT_EQ(arms.methods(ArmSlot::left), (QStringList{"enable_hold", "set_gripper", "move_once", "enable_hold",
                                                        "move_once", "enable_hold", "set_gripper"}))
        << "the closing of the gripper is the last command";
    EXPECT_EQ(movePositions(ArmSlot::left).size(), 2);
}

TEST_F(PrintBedPickupExecutionTest, ChecksBeforeExecutionSendNothing)
{
    state->executePlan();
    EXPECT_EQ(state->errorMessage(), "请先生成可执行的打印板取件规划");
    plan();
    // A default configuration has no gripper enabled, which is enough to refuse a plan that is
    // otherwise executable.
    rig.setLeftDeviceConfig(DeviceConfig());
    state->executePlan();
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(state->errorMessage(), "当前设备未启用夹爪，无法执行板载取件");
    // The gripper is still disabled here, yet the missing robot is what gets reported: the robot
    // is checked before the gripper.
    rig.container().set(selectedRobotProvider, std::optional<OrderedTextMap>());
    state->executePlan();
    EXPECT_EQ(state->errorMessage(), "当前还没有选择机器人，无法执行取件动作");
    EXPECT_TRUE(requests(kExecute).isEmpty());
    EXPECT_TRUE(arms.methods(ArmSlot::left).isEmpty());
}

TEST_F(PrintBedPickupExecutionTest, ClosingThePageDuringTheExecuteRequestMovesNothing)
{
    plan();
    LoopbackHttpServer::Reply slow;
    slow.headers = {{"Content-Type", "application/json"}};
    slow.body = QJsonDocument(FakeWorkstationService::executeReply()).toJson();
    // Holds the reply back long enough for the request to be seen at the service and the page to
    // be closed while it still waits for the answer.
    slow.headDelay = 300ms;
    workstation.server().setReply(kExecute, slow);
    state->executePlan();
    ASSERT_TRUE(waitOnEventLoop([this] { return !requests(kExecute).isEmpty(); }, kPatience));
    const int connection = requests(kExecute).last().connectionId;
    state.reset();
    // Without this wait the silence checked next could simply mean that the reply had not gone out
    // yet. The check itself passes by running out its full 500 ms.
    ASSERT_TRUE(waitOnEventLoop([&] { return workstation.server().connection(connection).replyComplete; }, kPatience));
    EXPECT_FALSE(waitOnEventLoop([this] { return !arms.methods(ArmSlot::left).isEmpty(); }, 500ms));
}

TEST_F(PrintBedPickupExecutionTest, ClosingThePageMidSequenceSendsNothingMore)
{
    plan();
    // The gripper's opening runs until the test ends it.
    arms.fake(ArmSlot::left).setOperationScript(1'000'000, QStringLiteral("SUCCEEDED"), true);
    state->executePlan();
    // The sequence is now inside its second step, with the opening still running. If the page
    // lived on, the end of that operation would lead to the pre-grasp move.
    ASSERT_TRUE(waitOnEventLoop([this] { return arms.methods(ArmSlot::left).contains("set_gripper"); }, kPatience));
    const QStringList before = arms.methods(ArmSlot::left);
    state.reset();
    arms.fake(ArmSlot::left).endRunningOperations(QStringLiteral("SUCCEEDED"));
    EXPECT_FALSE(waitOnEventLoop([&] { return arms.methods(ArmSlot::left).size() > before.size(); }, 1s));
    EXPECT_EQ(arms.methods(ArmSlot::left), before);
}

// A refusal that leaves the arm under the page's control (the controller busy) keeps the owner, so the operator
// can try again; any other failure lets the arm go.
TEST_F(PrintBedPickupExecutionTest, AFailedMoveKeepsTheOwnerOnlyWhenTheFailureLeavesControl)
{
    struct Case {
        const char *reason;
        bool ownerKept;
    };
    // Both rounds share one fixture: each plans anew because the previous plan was announced, and
    // counts moves relative to the start because the arm's record carries on.
    for (const Case &refusal : {Case{"BUSY", true}, Case{"FAULT", false}}) {
        SCOPED_TRACE(refusal.reason);
        plan();
        ArmCommandCoordinator *coordinator = rig.container().read(activeArmCommandCoordinatorProvider);
        ASSERT_NE(coordinator, nullptr);
        // Read before the execution and compared after it: an equal generation stands for an owner
        // that was kept, a different one for an arm that was let go.
        const qint64 before = ArmCommandCoordinatorTestPeer::ownerGeneration(*coordinator, State::owner());
        const qsizetype movesBefore = movePositions(ArmSlot::left).size();
        arms.fake(ArmSlot::left).rejectMethod(QStringLiteral("move_once"), QString::fromUtf8(refusal.reason));
        ASSERT_TRUE(run(&State::executePlan));
        ASSERT_TRUE(state->errorMessage());
        // The refused pre-grasp move is the last command.
        EXPECT_EQ(movePositions(ArmSlot::left).size(), movesBefore + 1);
        EXPECT_EQ(arms.methods(ArmSlot::left).last(), "move_once");
        // The release runs on its own after the failure was shown.
        QCoreApplication::processEvents();
        const qint64 after = ArmCommandCoordinatorTestPeer::ownerGeneration(*coordinator, State::owner());
        EXPECT_EQ(after == before, refusal.ownerKept) << before << " -> " << after;
        // Lifts the refusal, so a round does not leave its reason behind on the arm.
        arms.fake(ArmSlot::left).acceptMethod(QStringLiteral("move_once"));
    }
}

} // namespace
} // namespace kestrix
