/*
 * Executes the assembly page's plan on loopback arms with a fake workstation service and compares
 * the commands each arm received, in order. planStepByStep() takes the page from its catalogs to a
 * selected plan, which executePlan requires; a test then alters a service reply, an arm's
 * behaviour or the page's lifetime. Partway through, at the pre-grasp pose, execution scans and
 * plans again, and a valid new candidate replaces the old grasp. The actions are asynchronous, so
 * tests wait on the event loop until busy() falls.
 */
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/screens/workstation/assembly_task_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/workstation/task_motion_steps.h"

#include "coordinator/coordinator_test_support.h"
#include "support/event_loop_wait.h"
#include "support/fake_workstation_service.h"
#include "support/robot_state_fixture.h"
#include "support/two_arm_fixture.h"
#include "task_arm_rig.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <memory>

namespace kestrix {
namespace {

using test::FakeWorkstationService;
using test::withEntries;
using testing::activateArm;
using testing::waitOnEventLoop;
using namespace std::chrono_literals;
using State = AssemblyTaskScreenState;

// An upper limit for each wait, not a delay: waiting ends as soon as its condition holds.
constexpr auto kPatience = 20s;

// The assembly page's execution against two loopback arms (arrival shown through their state frames), the
// workstation service and the capture runtime. The left arm is the active one and carries a gripper.
class AssemblyExecutionTest : public ::testing::Test {
protected:
    // The rig must be started first, since the page's state is built on its container and talks to
    // its workstation service.
    void SetUp() override
    {
        ASSERT_TRUE(rig.start());
        state = std::make_unique<State>(rig.container());
        state->setServiceUrl(workstation.baseUrl());
    }

    void TearDown() override
    {
        // The page goes first, while the rig it uses still exists; processing events then lets
        // work queued by its destruction run before the rig is torn down.
        state.reset();
        QCoreApplication::processEvents();
    }

    // True means the action started and came to an end, not that it succeeded, so tests check
    // errorMessage() separately. An action refused at once never becomes busy and gives false.
    bool run(void (State::*action)())
    {
        (state.get()->*action)();
        return state->busy() && waitOnEventLoop([this] { return !state->busy(); }, kPatience);
    }

    void planStepByStep()
    {
        // The order is that of the page's workflow, each stage building on the one before; the
        // last check prints the page's own error if no plan was selected.
        ASSERT_TRUE(run(&State::refreshCatalogs));
        ASSERT_TRUE(run(&State::startScan));
        ASSERT_TRUE(run(&State::runReconstruction));
        ASSERT_TRUE(run(&State::runSegmentation));
        ASSERT_TRUE(run(&State::estimatePose));
        ASSERT_TRUE(run(&State::planProcess));
        ASSERT_TRUE(state->processPlan() && state->processPlan()->selectedPlan)
            << state->errorMessageText().toStdString();
    }

    QList<QList<double>> movePositions(ArmSlot slot) const { return rig.movePositions(slot); }

    // Must stay ahead of the two references below, which are bound to parts of it. The state comes
    // last and is therefore also destroyed before the rig if it still exists.
    test::TaskArmRig rig;
    testing::TwoArmFixture &arms = rig.arms();
    FakeWorkstationService &workstation = rig.workstation();
    std::unique_ptr<State> state;
};

TEST_F(AssemblyExecutionTest, APlanWithInsertionRunsTwelveStepsInOrderOnTheArm)
{
    planStepByStep();
    ASSERT_TRUE(run(&State::executePlan));
    EXPECT_EQ(state->errorMessage(), std::nullopt);
    EXPECT_EQ(state->statusMessage(), "装配执行完成 · 抓取模板 顶部夹取");
    // The list holds fifteen commands: seven moves, three gripper commands and five enable_hold
    // calls. An enable_hold directly precedes each gripper command, and also the grasp and
    // insertion moves.
    EXPECT_EQ(arms.methods(ArmSlot::left),
              (QStringList{"enable_hold", "set_gripper", "move_once", "enable_hold", "move_once", "enable_hold",
                           "set_gripper", "move_once", "move_once", "move_once", "enable_hold", "move_once",
                           "enable_hold", "set_gripper", "move_once"}));
    // pre-grasp, grasp, lift, pre-place, place, insertion, retreat as the plan gives them
    EXPECT_EQ(movePositions(ArmSlot::left), (QList<QList<double>>{{0.42, -0.05, 0.14},
                                                                  {0.42, -0.05, 0.08},
                                                                  {0.42, -0.05, 0.16},
                                                                  {0.5, 0.1, 0.12},
                                                                  {0.5, 0.1, 0.07},
                                                                  {0.5, 0.1, 0.055},
                                                                  {0.5, 0.1, 0.14}}));
    // The review scanned once from the pre-grasp pose into the task's session.
    const QList<test::LoopbackHttpServer::Request> scans =
        workstation.server().requestsFor("/api/point-cloud-grasp/scan");
    // One scan belongs to the planning and the other to the review; the review's request is
    // recognised by the marker in its session name.
    ASSERT_EQ(scans.size(), 2);
    EXPECT_TRUE(scans.last().body.contains("_review"));
    // The right arm is connected but not active, so no command may reach it.
    EXPECT_TRUE(arms.methods(ArmSlot::right).isEmpty());
}

TEST_F(AssemblyExecutionTest, AReviewThatOffersAnotherGraspApproachesItBeforeGrasping)
{
    planStepByStep();
    QJsonObject moved = FakeWorkstationService::assemblyCandidateReply();
    moved.insert("graspFrameLabel", "侧面夹取");
    moved.insert("pregraspPose", FakeWorkstationService::poseReply(0.44, -0.02, 0.15));
    moved.insert("graspPose", FakeWorkstationService::poseReply(0.44, -0.02, 0.09));
    moved.remove("insertionPose");
    // Replaced only after planning, so the page starts out with the original candidate and meets
    // this one in the review.
    workstation.replyWith("/api/assembly/plan-process",
                          withEntries(FakeWorkstationService::assemblyPlanReply(), {{"selectedPlan", moved}}));
    ASSERT_TRUE(run(&State::executePlan));
    EXPECT_EQ(state->statusMessage(), "装配执行完成 · 抓取模板 侧面夹取");
    const QList<QList<double>> positions = movePositions(ArmSlot::left);
    ASSERT_GE(positions.size(), 3);
    // The first move still goes to the old pre-grasp pose because the review takes place from
    // there.
    EXPECT_EQ(positions.mid(0, 3),
              (QList<QList<double>>{{0.42, -0.05, 0.14}, {0.44, -0.02, 0.15}, {0.44, -0.02, 0.09}}))
        << "the new candidate's own pre-grasp pose comes before its grasp pose";
    // Dropping the insertion leaves six of the usual seven moves, and the extra approach brings
    // the count back to seven.
    EXPECT_EQ(positions.size(), 7) << "no insertion: eleven steps plus the new approach";
}

TEST_F(AssemblyExecutionTest, AReviewCandidateWithoutAValidGraspIsNotTaken)
{
    planStepByStep();
    QJsonObject broken = FakeWorkstationService::assemblyCandidateReply();
    broken.insert("graspFrameLabel", "无效候选");
    // An empty matrix yields no usable pose. The candidate is then ignored as a whole: neither its
    // label nor its other poses reach the run, so the status names the original grasp.
    broken.insert("graspPose", QJsonObject{{"matrix", QJsonArray{}}});
    workstation.replyWith("/api/assembly/plan-process",
                          withEntries(FakeWorkstationService::assemblyPlanReply(), {{"selectedPlan", broken}}));
    ASSERT_TRUE(run(&State::executePlan));
    EXPECT_EQ(state->statusMessage(), "装配执行完成 · 抓取模板 顶部夹取");
    EXPECT_EQ(movePositions(ArmSlot::left).at(1), (QList<double>{0.42, -0.05, 0.08}));
}

TEST_F(AssemblyExecutionTest, AReviewWithoutClustersGoesOnWithTheOldGrasp)
{
    planStepByStep();
    // Set after planning, so the empty result affects only the review. Finding nothing there is no
    // error: the run keeps the planned grasp and makes all seven moves, insertion included.
    workstation.replyWith(
        "/api/point-cloud-grasp/segment",
        withEntries(FakeWorkstationService::segmentationReply(), {{"clusters", QJsonArray{}}, {"clusterCount", 0}}));
    ASSERT_TRUE(run(&State::executePlan));
    EXPECT_EQ(state->errorMessage(), std::nullopt);
    EXPECT_EQ(state->statusMessage(), "装配执行完成 · 抓取模板 顶部夹取");
    EXPECT_EQ(movePositions(ArmSlot::left).size(), 7);
    EXPECT_EQ(movePositions(ArmSlot::left).at(1), (QList<double>{0.42, -0.05, 0.08}));
}

TEST_F(AssemblyExecutionTest, AFailingStepEndsTheSequenceWhereItIs)
{
    planStepByStep();
    // The gripper's opening is the second command of the sequence, so the refusal comes before any
    // move, and only the enable_hold ahead of it has gone through.
    arms.fake(ArmSlot::left).rejectMethod("set_gripper", "gripper_fault");
    ASSERT_TRUE(run(&State::executePlan));
    ASSERT_TRUE(state->errorMessage());
    EXPECT_NE(state->statusMessage(), "装配执行完成 · 抓取模板 顶部夹取");
    EXPECT_EQ(arms.methods(ArmSlot::left), (QStringList{"enable_hold", "set_gripper"}))
        << "nothing after the refused opening";
    EXPECT_TRUE(movePositions(ArmSlot::left).isEmpty());
}

TEST_F(AssemblyExecutionTest, ChecksBeforeExecutionSendNothing)
{
    // Called directly because run() would report false for an action that is refused before it
    // becomes busy.
    state->executePlan();
    EXPECT_EQ(state->errorMessage(), "当前没有可执行的装配规划");
    planStepByStep();
    // The default configuration has no gripper enabled. It is set after planning, so that the
    // check for a plan passes and the gripper check is the one that refuses.
    rig.setLeftDeviceConfig(DeviceConfig());
    state->executePlan();
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(state->errorMessage(), "当前设备未启用夹爪，无法执行抓取装配");
    EXPECT_TRUE(arms.methods(ArmSlot::left).isEmpty());
}

TEST_F(AssemblyExecutionTest, SwitchingTheActiveArmMidSequenceLeavesEveryStepOnTheFirstArm)
{
    planStepByStep();
    state->executePlan();
    // Waiting for the first move places the switch in the middle of the sequence. The arm is fixed
    // when execution starts, so all seven moves still go to the left one.
    ASSERT_TRUE(waitOnEventLoop([this] { return !arms.requestsFor(ArmSlot::left, "move_once").isEmpty(); }, kPatience));
    activateArm(rig.container(), arms.connection(ArmSlot::right), arms.link(ArmSlot::right));
    ASSERT_TRUE(waitOnEventLoop([this] { return !state->busy(); }, kPatience));
    EXPECT_EQ(state->errorMessage(), std::nullopt);
    EXPECT_EQ(movePositions(ArmSlot::left).size(), 7);
    EXPECT_TRUE(arms.methods(ArmSlot::right).isEmpty());
}

TEST_F(AssemblyExecutionTest, ClosingThePageMidSequenceSendsNothingMore)
{
    planStepByStep();
    // The gripper's opening runs until the test ends it.
    arms.fake(ArmSlot::left).setOperationScript(1'000'000, QStringLiteral("SUCCEEDED"), true);
    state->executePlan();
    ASSERT_TRUE(waitOnEventLoop([this] { return arms.methods(ArmSlot::left).contains("set_gripper"); }, kPatience));
    // Taken while the gripper command is still running. Ending that command with success would
    // normally let the next step begin, so any growth of this list would come from the closed
    // page.
    const QStringList before = arms.methods(ArmSlot::left);
    state.reset();
    arms.fake(ArmSlot::left).endRunningOperations(QStringLiteral("SUCCEEDED"));
    // The wait is expected to run out: a full second passes in which a further command would have
    // shown up.
    EXPECT_FALSE(waitOnEventLoop([&] { return arms.methods(ArmSlot::left).size() > before.size(); }, 1s));
    EXPECT_EQ(arms.methods(ArmSlot::left), before);
}

// A refusal that leaves the arm under the page's control (the controller busy) keeps the owner, so the operator
// can try again; any other failure lets the arm go.
TEST_F(AssemblyExecutionTest, AFailedMoveKeepsTheOwnerOnlyWhenTheFailureLeavesControl)
{
    struct Case {
        const char *reason;
        bool ownerKept;
    };
    planStepByStep();
    for (const Case &refusal : {Case{"BUSY", true}, Case{"FAULT", false}}) {
        SCOPED_TRACE(refusal.reason);
        ArmCommandCoordinator *coordinator = rig.container().read(activeArmCommandCoordinatorProvider);
        ASSERT_NE(coordinator, nullptr);
        // Releasing the owner changes this generation, so equal numbers before and after mean the
        // page kept control: BUSY must leave it alone, FAULT must change it.
        const qint64 before = ArmCommandCoordinatorTestPeer::ownerGeneration(*coordinator, State::owner());
        arms.fake(ArmSlot::left).rejectMethod(QStringLiteral("move_once"), QString::fromUtf8(refusal.reason));
        ASSERT_TRUE(run(&State::executePlan));
        ASSERT_TRUE(state->errorMessage());
        EXPECT_EQ(arms.methods(ArmSlot::left).last(), "move_once") << "the refused move is the last command";
        // The release runs on its own after the failure was shown.
        QCoreApplication::processEvents();
        const qint64 after = ArmCommandCoordinatorTestPeer::ownerGeneration(*coordinator, State::owner());
        EXPECT_EQ(after == before, refusal.ownerKept) << before << " -> " << after;
        // Lifts the refusal so that the next case starts with an arm that accepts moves again.
        arms.fake(ArmSlot::left).acceptMethod(QStringLiteral("move_once"));
    }
}

} // namespace
} // namespace kestrix
