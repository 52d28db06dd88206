/*
 * Tests TaskMotionSteps in two parts: its pure formulas (time-outs, tolerances, quaternions,
 * gripper openings) from tables of numbers, and its hold, move and gripper steps against two fake
 * arm controllers. In the second part the fixture publishes both arms, captures one of them into a
 * TaskMotionSteps and lets a test await a step or start it and let it run on. The checks then
 * compare the commands each controller received, the busy labels passed to the page's callback and
 * the error a step ended with. The right arm is there to show that commands meant for the left do
 * not reach it.
 */
#include "kestrix_gui_core/services/workstation/task_motion_steps.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "support/event_loop_wait.h"
#include "support/robot_state_fixture.h"
#include "support/task_helpers.h"
#include "support/two_arm_fixture.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

using Rows = TaskMotionSteps::PoseMatrixRows;

// Puts a 3×3 rotation in the upper left and (x, y, z) in the last column, above the fixed row 0,
// 0, 0, 1. The rotation is not checked, so tests can pass matrices that are no rotation at all.
Rows poseRows(double x, double y, double z, const Rows &rotation = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})
{
    return {{rotation[0][0], rotation[0][1], rotation[0][2], x},
            {rotation[1][0], rotation[1][1], rotation[1][2], y},
            {rotation[2][0], rotation[2][1], rotation[2][2], z},
            {0, 0, 0, 1}};
}

AssemblyPoseInfo poseInfo(const Rows &rows)
{
    AssemblyPoseInfo pose;
    pose.matrix = rows;
    return pose;
}

// Passing std::nullopt gives a gripper whose model is unknown, which the opening formulas treat
// like no gripper.
DeviceConfig gripperConfig(std::optional<GripperModel> model = GripperModel::standardParallel)
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = EndEffectorType::gripper;
    fields.gripperModel = model;
    return DeviceConfig(fields);
}

DeviceConfig endEffectorConfig(EndEffectorType type)
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = type;
    return DeviceConfig(fields);
}

// A value that is not an array gives an empty list, and an element that is not a number gives 0.
QList<double> numbers(const QJsonValue &array)
{
    QList<double> values;
    for (const QJsonValue &value : array.toArray()) {
        values.append(value.toDouble());
    }
    return values;
}

// The code of the arm command failure a step ended with, or a marker text.
QString armErrorCode(const test::TaskOutcome<void> &outcome)
{
    // Checked first so that a step still under way is not mistaken for one that succeeded.
    if (!outcome.finished()) {
        return QStringLiteral("<running>");
    }
    try {
        // Throws the stored error if there is one; otherwise control goes on to the "<no failure>"
        // marker.
        outcome.rethrow();
    } catch (const ArmCommandException &error) {
        return error.code();
    } catch (...) {
        return QStringLiteral("<other failure>");
    }
    return QStringLiteral("<no failure>");
}

// A step started without waiting for it; `outcome` fills in when it ends.
struct StartedStep {
    // Shared with the settleInto coroutine, which writes to it when the step ends.
    std::shared_ptr<test::TaskOutcome<void>> outcome = std::make_shared<test::TaskOutcome<void>>();
    // Empty until start() fills it, because the coroutine needs the outcome above to exist first.
    std::optional<QCoro::Task<>> runner;

    bool finished() const { return outcome->finished(); }
    QString errorCode() const { return armErrorCode(*outcome); }
};

// Both parameters are taken by value so that they live in the coroutine frame while the step is
// suspended. Success fills value and a failure fills error, so the step's exception ends up in the
// outcome and does not leave this task.
QCoro::Task<> settleInto(QCoro::Task<> step, std::shared_ptr<test::TaskOutcome<void>> outcome)
{
    try {
        co_await std::move(step);
        outcome->value.emplace();
    } catch (...) {
        outcome->error = std::current_exception();
    }
}

// The value of a shared result once it has one.
bool settled(const SharedFuture<bool> &future)
{
    // The expectation does not stop the test, so the next line asks isFinished() again and returns
    // false after a timed-out wait instead of reading a result that is not there.
    EXPECT_TRUE(waitOnEventLoop([&] { return future.isFinished(); }, 10s));
    return future.isFinished() && future.result();
}

// QCoro tasks run at once up to their first suspension, so the step is already under way when it
// arrives here. settleInto only attaches to it and records how it ends.
std::unique_ptr<StartedStep> start(QCoro::Task<> step)
{
    auto started = std::make_unique<StartedStep>();
    started->runner.emplace(settleInto(std::move(step), started->outcome));
    return started;
}

} // namespace

// --- formulas

TEST(TaskMotionFormulas, ArrivalTimeoutsFollowEachProfilesRule)
{
    struct Row {
        TaskArrivalProfile profile;
        double metres;
        std::chrono::milliseconds timeout;
    };
    // The critical rows at 0.5 m and 0.75 m lie on 7000 ms + 18000 ms per metre: 7000 + 9000 =
    // 16000 and 7000 + 13500 = 20500. At 0 m that line gives 7000, which is raised to the minimum
    // of 10000. Transit has a minimum too: 0 m and 0.1 m both give 7000.
    const Row rows[] = {
        {TaskArrivalProfile::critical, 0.0, 10000ms},
        {TaskArrivalProfile::transit, 0.0, 7000ms},
        {TaskArrivalProfile::critical, 0.5, 16000ms},
        {TaskArrivalProfile::transit, 0.5, 11000ms},
        {TaskArrivalProfile::critical, 0.75, 20500ms},
        {TaskArrivalProfile::transit, 0.1, 7000ms},
        // Halves round away from zero: 18000 × 0.25 + 0.5 ms.
        {TaskArrivalProfile::critical, 0.2500277777777778, 11501ms},
        // A distance beyond any reach stays a defined, bounded time-out.
        {TaskArrivalProfile::transit, 1e300, 3'605'000ms},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(taskArrivalProfileName(row.profile).toStdString() + " " + std::to_string(row.metres));
        EXPECT_EQ(TaskMotionSteps::arrivalTimeoutForProfile(row.profile, row.metres), row.timeout);
    }
}

TEST(TaskMotionFormulas, ProfilesCarryTheirTolerancesAndThePagesTextForm)
{
    // The two profiles differ in the third and fourth tolerance alone; transit allows twice as
    // much there (0.04 against 0.02 and 0.9 against 0.45).
    EXPECT_EQ(TaskMotionSteps::moveTolerances(TaskArrivalProfile::critical),
              (ArmStateCompletionTarget::Tolerances{0.03, 0.08, 0.02, 0.45, 0.02, 0.05}));
    EXPECT_EQ(TaskMotionSteps::moveTolerances(TaskArrivalProfile::transit),
              (ArmStateCompletionTarget::Tolerances{0.03, 0.08, 0.04, 0.9, 0.02, 0.05}));
    ProviderContainer container;
    // An empty arm and an empty callback are enough, because the owner and the profile text come
    // from the page description.
    const TaskMotionSteps assembly(container, {}, TaskMotionPage::assembly(), {});
    const TaskMotionSteps pickup(container, {}, TaskMotionPage::printBedPickup(), {});
    EXPECT_EQ(assembly.owner(), "kestrix_gui:assembly");
    EXPECT_EQ(pickup.owner(), "kestrix_gui:print_bed_pickup");
    EXPECT_EQ(assembly.profileText(TaskArrivalProfile::critical), "_AssemblyArrivalProfile.critical");
    EXPECT_EQ(pickup.profileText(TaskArrivalProfile::transit), "_PickupArrivalProfile.transit");
}

TEST(TaskMotionFormulas, QuaternionsComeFromTheBranchOfTheLargestDiagonalTerm)
{
    // The cosine and the sine of 45 degrees, the half angle of a 90 degree turn.
    const double h = std::sqrt(0.5);
    struct Row {
        const char *name;
        Rows rotation;
        QuaternionRecord expected;
    };
    // A half turn has trace -1, so w is 0 and cannot serve as the divisor; the largest diagonal
    // term picks the branch instead. For 90 degrees about x the trace is 1, so s = 2√2, w = s/4 =
    // h and x = (1 - (-1))/s = h.
    const Row rows[] = {
        {"identity, positive trace", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 0, 0, 0}},
        {"180 degrees about x, step 2", {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0, 1, 0, 0}},
        {"180 degrees about y, step 3", {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {0, 0, 1, 0}},
        {"180 degrees about z, step 4", {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {0, 0, 0, 1}},
        {"90 degrees about x", {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {h, h, 0, 0}},
        // Not a rotation: trace 2 gives s = 2√3, (√3/2, 0, 0, 2/√3), normalised at the end.
        {"twice 90 degrees about z", {{0, -2, 0}, {2, 0, 0}, {0, 0, 2}}, {0.6, 0, 0, 0.8}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The translation is not zero on purpose: it must have no influence on the quaternion.
        const QuaternionRecord q = TaskMotionSteps::quaternionFromRotationMatrix(poseRows(0.1, 0.2, 0.3, row.rotation));
        EXPECT_NEAR(q.qw, row.expected.qw, 1e-12);
        EXPECT_NEAR(q.qx, row.expected.qx, 1e-12);
        EXPECT_NEAR(q.qy, row.expected.qy, 1e-12);
        EXPECT_NEAR(q.qz, row.expected.qz, 1e-12);
    }
    // The zero matrix takes step 4 with s = 2 and a quaternion (0, 0, 0, 0.5), normalised to (0, 0, 0, 1).
    const QuaternionRecord zero =
        TaskMotionSteps::quaternionFromRotationMatrix(poseRows(0, 0, 0, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(zero, (QuaternionRecord{0, 0, 0, 1}));
}

TEST(TaskMotionFormulas, TranslationDistanceIsTheStraightLineBetweenTheLastColumns)
{
    // The differences are 0.3, 0.4 and 0, so the distance is √(0.09 + 0.16) = 0.5.
    EXPECT_DOUBLE_EQ(TaskMotionSteps::translationDistance(poseRows(0.1, 0.2, 0.3), poseRows(0.4, 0.6, 0.3)), 0.5);
    EXPECT_DOUBLE_EQ(TaskMotionSteps::translationDistance(poseRows(1, 1, 1), poseRows(1, 1, 1)), 0.0);
}

TEST(TaskMotionFormulas, GripperOpeningsFollowThePartWidthOnlyWithAGripperModel)
{
    struct Row {
        const char *name;
        DeviceConfig config;
        double widthMm;
        double pregrasp;
        double grasp;
    };
    // The expected values fit an 80 mm opening with 10 mm added before the grasp and 4 mm taken
    // off for it. A 30 mm part gives 40/80 = 0.5 and 26/80 = 0.325. The results are held between 0
    // and 1: 2 mm gives 12/80 = 0.15 and then 0 instead of -2/80, and 75 mm gives 1 instead of
    // 85/80. Without a gripper model the pair is simply fully open and fully closed.
    const Row rows[] = {
        {"30 mm", gripperConfig(), 30, 0.5, 0.325},
        {"2 mm closes fully", gripperConfig(), 2, 0.15, 0.0},
        {"75 mm opens fully", gripperConfig(), 75, 1.0, 71.0 / 80.0},
        {"the compact model", gripperConfig(GripperModel::compactParallel), 30, 0.5, 0.325},
        {"a gripper without a model", gripperConfig(std::nullopt), 30, 1.0, 0.0},
        {"a screwdriver", endEffectorConfig(EndEffectorType::screwdriver), 30, 1.0, 0.0},
        {"no end effector", DeviceConfig(), 30, 1.0, 0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(TaskMotionSteps::pregraspOpenPercent(row.config, row.widthMm), row.pregrasp);
        EXPECT_DOUBLE_EQ(TaskMotionSteps::graspClosePercent(row.config, row.widthMm), row.grasp);
    }
    // A negative width is held at 0, while a device without a gripper returns the given fallback
    // of 0.7 whatever the width.
    EXPECT_DOUBLE_EQ(TaskMotionSteps::gripperOpenPercentForWidthMm(gripperConfig(), -5, 0.7), 0.0);
    EXPECT_DOUBLE_EQ(TaskMotionSteps::gripperOpenPercentForWidthMm(DeviceConfig(), 40, 0.7), 0.7);
}

// --- steps on real fake controllers

namespace {

// Two arms on 127.0.0.1 with the application's state fan-out; the left arm has a gripper and the tool id
// "tool-left", the right arm no end effector and "tool-right". The right arm is active after publishing.
class TaskMotionStepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settings.isValid());
        // The configuration service gets this test's own temporary folder, so stored settings are
        // not shared between tests.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(robotDeviceConfigServiceProvider,
                                        RobotDeviceConfigService([folder = settings.path()] { return folder; }))});
        ASSERT_TRUE(arms.start(2));
        // Set before publishing, so that the right arm's frames show it from the start. The x of
        // 1.3 lies 1 m from the left arm's pose, which lets a test tell from a distance which arm
        // was measured.
        arms.fake(ArmSlot::right).arm().eefPose = {{"x", 1.3},  {"y", 0.0},  {"z", 0.4}, {"qw", 1.0},
                                                   {"qx", 0.0}, {"qy", 0.0}, {"qz", 0.0}};
        arms.publish(*container, [](ArmSlot slot, ArmConnection::Fields &fields) {
            fields.toolId = slot == ArmSlot::left ? QStringLiteral("tool-left") : QStringLiteral("tool-right");
        });
        ASSERT_TRUE(arms.waitForControlSessions(*container));
        stateFanOut = container->listen(robotStateListenerProvider, [](const auto &) {});
        // Arrival time-outs are measured from these poses, so a test may begin only when both
        // slots have one.
        ASSERT_TRUE(waitOnEventLoop(
            [&] {
                const auto poses = container->read(endEffectorPoseBySlotProvider);
                return poses.contains(ArmSlot::left) && poses.contains(ArmSlot::right);
            },
            10s));
        // Filed under the left arm's serial alone; the right arm keeps the default settings, which
        // the capture test relies on.
        container->notifier(robotDeviceConfigsProvider)
            .observeConfigForSerial(gripperConfig(), arms.connection(ArmSlot::left).serial());
    }

    void TearDown() override
    {
        // Reset while the rest of the fixture is intact. The busy callback writes to busyLabels,
        // which is declared after steps and would otherwise be destroyed before it.
        steps.reset();
        stateFanOut = {};
    }

    // Looks the coordinator up by slot, so the answer does not depend on which arm is active.
    ArmCommandCoordinator *coordinator(ArmSlot slot) const
    {
        return container->read(armCommandCoordinatorForSlotProvider(slot));
    }

    // Captures the arm's tool id and settings at the moment of the call.
    TaskMotionSteps &makeSteps(ArmSlot slot = ArmSlot::left, TaskMotionTimings timings = {})
    {
        return makeStepsFor(TaskMotionArm::capture(*container, coordinator(slot)), timings);
    }

    // Replaces the steps object of any earlier call, so references returned before are no longer
    // valid. The page is assembly in each case, and so is the owner of the commands.
    TaskMotionSteps &makeStepsFor(TaskMotionArm arm, TaskMotionTimings timings = {})
    {
        steps = std::make_unique<TaskMotionSteps>(
            *container, std::move(arm), TaskMotionPage::assembly(),
            [this](const QString &label) { busyLabels.append(label); }, timings);
        return *steps;
    }

    // The commands the arm's controller received, once it has received `count` of them (a hold step ends as
    // soon as its frame is written).
    QStringList receivedMethods(ArmSlot slot, qsizetype count) const
    {
        // The result of the wait is ignored on purpose: after a time-out the list is simply too
        // short and the caller's comparison fails, showing what did arrive. The list holds all
        // commands since the test began.
        waitOnEventLoop([&] { return arms.methods(slot).size() >= count; }, 10s);
        return arms.methods(slot);
    }

    QJsonObject lastParams(ArmSlot slot, const QString &method) const
    {
        const QList<QJsonObject> requests = arms.requestsFor(slot, method);
        // With no such request the empty object makes number lookups give 0, so a check for a
        // non-zero value fails instead of crashing.
        return requests.isEmpty() ? QJsonObject() : requests.last().value("params").toObject();
    }

    // Declared first so that the folder outlives the container, whose configuration service refers
    // to it.
    QTemporaryDir settings;
    std::unique_ptr<ProviderContainer> container;
    TwoArmFixture arms;
    ProviderSubscription stateFanOut;
    std::unique_ptr<TaskMotionSteps> steps;
    QStringList busyLabels;
};

} // namespace

TEST_F(TaskMotionStepsTest, HoldsSendTheSpeedModesLimitsNormalInFullAndSoftScaledDown)
{
    struct Row {
        QString mode;
        QList<double> normal; // max_vel, max_acc, max_jerk
        QList<double> soft;
    };
    // The soft values are the normal ones times 0.35 for velocity and acceleration and 0.2 for
    // jerk: 10, 30, 50 become 3.5, 10.5, 10, and 3, 5, 5 become 1.05, 1.75, 1.
    const Row rows[] = {
        {kSpeedModeNormal, {10, 30, 50}, {3.5, 10.5, 10}},
        {kSpeedModeSafe, {3, 5, 5}, {1.05, 1.75, 1}},
    };
    TaskMotionSteps &motion = makeSteps();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode.toStdString());
        // The steps object was made before this change, so the test also shows that a step takes
        // the speed mode current when it runs.
        container->set(speedModeProvider, row.mode);
        for (const bool soft : {false, true}) {
            // Counted before the step, so that the wait below looks for exactly one more command
            // and lastParams does not return the previous hold.
            const qsizetype sent = arms.methods(ArmSlot::left).size();
            awaitTask(soft ? motion.softHoldCurrentPose("移动到抓取位") : motion.enterNormalMode());
            ASSERT_EQ(receivedMethods(ArmSlot::left, sent + 1).size(), sent + 1);
            const QJsonObject hold = lastParams(ArmSlot::left, "enable_hold");
            const QList<double> &expected = soft ? row.soft : row.normal;
            EXPECT_DOUBLE_EQ(hold.value("max_vel").toDouble(), expected[0]);
            EXPECT_DOUBLE_EQ(hold.value("max_acc").toDouble(), expected[1]);
            EXPECT_DOUBLE_EQ(hold.value("max_jerk").toDouble(), expected[2]);
        }
    }
    EXPECT_EQ(arms.requestsFor(ArmSlot::left, "enable_hold").size(), 4);
    // The soft hold adds its own suffix to the label it is given; the normal hold has a fixed
    // label.
    EXPECT_EQ(busyLabels, (QStringList{"正在切换到 Normal Mode...", "移动到抓取位 · 重采样关节并保持",
                                       "正在切换到 Normal Mode...", "移动到抓取位 · 重采样关节并保持"}));
}

TEST_F(TaskMotionStepsTest, AMoveSendsOnePoseCommandWithItsToolIdAndSpeedThenTheSoftHoldWhenAsked)
{
    container->set(speedModeProvider, kSpeedModeSport);
    TaskMotionSteps &motion = makeSteps();
    // 90 degrees about x: the quaternion (w, x) = (h, h) shows the order of "orientation_xyzw".
    const Rows target = poseRows(0.35, -0.05, 0.25, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}});
    // The first argument asks for the soft hold after arrival; the later call with false shows a
    // move without it.
    awaitTask(motion.moveToPose(true, TaskArrivalProfile::critical, "移动到预抓取位", poseInfo(target)));

    const QJsonObject move = lastParams(ArmSlot::left, "move_once");
    const QJsonObject pose = move.value("target").toObject();
    EXPECT_EQ(pose.value("type").toString(), "POSE");
    EXPECT_EQ(pose.value("frame").toString(), "base");
    EXPECT_EQ(pose.value("tool_id").toString(), "tool-left");
    EXPECT_EQ(numbers(pose.value("position_m")), (QList<double>{0.35, -0.05, 0.25}));
    // The list puts w last, so this turn must read (h, 0, 0, h). With w first it would read (h, h,
    // 0, 0) and fail at the second element.
    const QList<double> xyzw = numbers(pose.value("orientation_xyzw"));
    ASSERT_EQ(xyzw.size(), 4);
    EXPECT_NEAR(xyzw[0], std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(xyzw[1], 0.0, 1e-12);
    EXPECT_NEAR(xyzw[2], 0.0, 1e-12);
    EXPECT_NEAR(xyzw[3], std::sqrt(0.5), 1e-12);
    const QJsonObject requirements = move.value("requirements").toObject();
    EXPECT_EQ(requirements.value("path").toString(), "JOINT");
    EXPECT_EQ(requirements.value("mode").toInt(), 1);
    EXPECT_EQ(requirements.value("speed_scale").toDouble(), 1.0);
    EXPECT_EQ(receivedMethods(ArmSlot::left, 2), (QStringList{"move_once", "enable_hold"}));
    // The soft hold uses the sport mode's velocity limit of 20 scaled by 0.35, which is 7.
    EXPECT_EQ(lastParams(ArmSlot::left, "enable_hold").value("max_vel").toDouble(), 0.35 * 20);
    EXPECT_EQ(busyLabels, (QStringList{"移动到预抓取位", "移动到预抓取位 · 重采样关节并保持"}));

    awaitTask(motion.moveToPose(false, TaskArrivalProfile::transit, "抬起工件", poseInfo(poseRows(0.3, 0, 0.4))));
    // The third command is the second move, with no enable_hold behind it.
    EXPECT_EQ(arms.methods(ArmSlot::left), (QStringList{"move_once", "enable_hold", "move_once"}));
}

TEST_F(TaskMotionStepsTest, AGripperStepSendsThisArmsPositionForTheOpening)
{
    TaskMotionSteps &motion = makeSteps();
    const DeviceConfig config = gripperConfig();
    // The values are fractions from 0 to 1 despite the method's name; 0.325 is the grasp opening
    // of a 30 mm part.
    for (const double fraction : {1.0, 0.325, 0.0}) {
        awaitTask(motion.sendGripperPercent("闭合夹爪", fraction));
        EXPECT_DOUBLE_EQ(lastParams(ArmSlot::left, "set_gripper").value("target_pos").toDouble(),
                         config.gripperPercentToPosition(fraction));
    }
    // The last fraction sent was 0, so 2.2 is the fully closed position of this gripper. A fixed
    // number here also guards against the test and the code sharing a wrong conversion.
    EXPECT_DOUBLE_EQ(lastParams(ArmSlot::left, "set_gripper").value("target_pos").toDouble(), 2.2);
    EXPECT_EQ(busyLabels, (QStringList{"闭合夹爪", "闭合夹爪", "闭合夹爪"}));
}

TEST_F(TaskMotionStepsTest, ChecksFailBeforeAnythingIsSent)
{
    struct Row {
        const char *name;
        std::function<void()> arrange;
        std::function<QCoro::Task<>(TaskMotionSteps &)> step;
        QString expected; // an arm command code, or the text of a format error
    };
    const AssemblyPoseInfo target = poseInfo(poseRows(0.3, 0, 0.3));
    // The target is captured by value, so each row that uses this step works on its own copy of
    // the pose.
    const auto move = [target](TaskMotionSteps &motion) {
        return motion.moveToPose(true, TaskArrivalProfile::critical, "移动到抓取位", target);
    };
    const QString turbo = QStringLiteral("不支持的速度模式: turbo");
    const QString noMatrix = QStringLiteral("目标位姿缺少有效的 4×4 矩阵");
    // Rows without an arrange step use the fixture's default left arm. The expected text is an
    // error code where the arm command layer refuses, and a message where an input has a bad
    // format.
    const Row rows[] = {
        {"unknown speed mode, move", [&] { container->set(speedModeProvider, QStringLiteral("turbo")); }, move, turbo},
        {"unknown speed mode, hold", [&] { container->set(speedModeProvider, QStringLiteral("turbo")); },
         [](TaskMotionSteps &motion) { return motion.enterNormalMode(); }, turbo},
        {"no coordinator", [&] { makeStepsFor({}); }, move, "arm_not_operational"},
        {"no coordinator, gripper", [&] { makeStepsFor({}); },
         [](TaskMotionSteps &motion) { return motion.sendGripperPercent("张开夹爪", 1.0); }, "arm_not_operational"},
        {"no tool id",
         [&] {
             // A normally captured arm with just the tool id removed, so the missing id is the one
             // thing left to refuse.
             TaskMotionArm arm = TaskMotionArm::capture(*container, coordinator(ArmSlot::left));
             arm.toolId.clear();
             makeStepsFor(arm);
         },
         move, "cartesian_tool_id_unadvertised"},
        {"empty matrix", [] {},
         [](TaskMotionSteps &motion) {
             return motion.moveToPose(true, TaskArrivalProfile::critical, "移动到抓取位", AssemblyPoseInfo());
         },
         noMatrix},
        {"a short row", [] {},
         [](TaskMotionSteps &motion) {
             // The second row has three numbers. A move needs four rows of four, so this fails
             // with the same message as an empty matrix.
             return motion.moveToPose(false, TaskArrivalProfile::transit, "抬起工件",
                                      poseInfo({{1, 0, 0, 0.3}, {0, 1, 0}, {0, 0, 1, 0.3}, {0, 0, 0, 1}}));
         },
         noMatrix},
        {"a rotation too large for a finite quaternion", [] {},
         [](TaskMotionSteps &motion) {
             // The three diagonal terms add up to 3e308, beyond the largest double of about
             // 1.8e308. The trace becomes infinite, and the quaternion is refused at its first
             // component.
             return motion.moveToPose(false, TaskArrivalProfile::transit, "抬起工件",
                                      poseInfo(poseRows(0.3, 0, 0.3, {{1e308, 0, 0}, {0, 1e308, 0}, {0, 0, 1e308}})));
         },
         "qw 必须是有限数值"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // An earlier row may have left "turbo" in the container, so the mode is restored before
        // each row arranges its own fault.
        container->set(speedModeProvider, kSpeedModeNormal);
        makeSteps();
        row.arrange();
        // steps is read after arrange(), which may have replaced the object made just above.
        const test::TaskOutcome<void> outcome = test::runToOutcome(row.step(*steps));
        ASSERT_TRUE(outcome.finished());
        try {
            outcome.rethrow();
            // Reached only if rethrow() had nothing to throw, that is, if the step succeeded.
            ADD_FAILURE() << "the step succeeded";
        } catch (const ArmCommandException &error) {
            EXPECT_EQ(error.code(), row.expected);
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), row.expected);
        }
        EXPECT_TRUE(arms.methods(ArmSlot::left).isEmpty());
        EXPECT_TRUE(arms.methods(ArmSlot::right).isEmpty());
    }
    // Nothing was on its way either: the first command the arm receives is the next step's.
    container->set(speedModeProvider, kSpeedModeNormal);
    awaitTask(makeSteps().enterNormalMode());
    EXPECT_EQ(receivedMethods(ArmSlot::left, 1), QStringList{"enable_hold"});
    EXPECT_TRUE(arms.methods(ArmSlot::right).isEmpty());
}

TEST_F(TaskMotionStepsTest, AMoveEndsOnlyOnceTheArmHasArrivedAndFailsAtItsTimeOut)
{
    FakeController &left = arms.fake(ArmSlot::left);
    TaskMotionSteps &motion = makeSteps();
    // So many reports before success that the move stays running until the test ends it itself.
    left.setOperationScript(1'000'000, QStringLiteral("SUCCEEDED"), true);
    const Rows target = poseRows(0.45, 0.1, 0.3);
    const auto moving = start(motion.moveToPose(true, TaskArrivalProfile::critical, "移动到抓取位", poseInfo(target)));
    // The controller keeps reporting the move as running, in its operation snapshots and its state frames.
    const qsizetype polls = left.bridgeRequests("api_request").size();
    // At least six further requests reach the controller while the move runs, so the check below
    // is not made too early.
    ASSERT_TRUE(waitOnEventLoop([&] { return left.bridgeRequests("api_request").size() > polls + 5; }, 10s));
    const auto reportsRunning = [&] {
        const std::optional<QJsonObject> frame = coordinator(ArmSlot::left)->latestArmState();
        return frame && frame->value("operation").toObject().value("active_operation").toBool();
    };
    // Waits for the state frames as well, since these reach the coordinator on a different path
    // from the operation snapshots.
    ASSERT_TRUE(waitOnEventLoop(reportsRunning, 10s));
    EXPECT_FALSE(moving->finished());
    EXPECT_TRUE(coordinator(ArmSlot::left)->hasActiveOperation(ArmCommandOwners::assembly()));

    // The arm arrives: its frames show the target pose, its operation ends.
    left.arm().eefPose = {{"x", 0.45}, {"y", 0.1}, {"z", 0.3}, {"qw", 1.0}, {"qx", 0.0}, {"qy", 0.0}, {"qz", 0.0}};
    // Called after the pose has been set, so the operation does not end while the arm still
    // appears to be elsewhere.
    left.endRunningOperations(QStringLiteral("SUCCEEDED"));
    ASSERT_TRUE(waitOnEventLoop([&] { return moving->finished(); }, 10s));
    EXPECT_EQ(moving->errorCode(), "<no failure>");
    EXPECT_EQ(receivedMethods(ArmSlot::left, 2), (QStringList{"move_once", "enable_hold"}));
    // The measured distance comes from this provider, so the new pose must have reached it before
    // the time-out is computed.
    ASSERT_TRUE(waitOnEventLoop(
        [&] { return container->read(endEffectorPoseBySlotProvider).value(ArmSlot::left).x() == 0.45; }, 10s));
    // The next move is measured from where the arm now is: 0.5 m away.
    EXPECT_EQ(motion.arrivalTimeoutFor(TaskArrivalProfile::critical, poseRows(0.45, 0.6, 0.3)), 16000ms);

    // With a short time limit a move that never ends fails at it and sends nothing after.
    TaskMotionTimings quick;
    // With the other two terms at zero the limit is 300 ms whatever the distance.
    quick.transit = {300ms, 0.0, 0ms};
    // This destroys the object behind motion, so only hurried may be used from here on.
    TaskMotionSteps &hurried = makeSteps(ArmSlot::left, quick);
    const QDateTime begun = QDateTime::currentDateTime();
    // The arm already stands at this target. The move stays open because the controller still
    // reports its operation as running, so a matching pose alone does not end it.
    const test::TaskOutcome<void> timedOut =
        test::runToOutcome(hurried.moveToPose(false, TaskArrivalProfile::transit, "抬起工件", poseInfo(target)));
    ASSERT_TRUE(timedOut.finished());
    EXPECT_GE(begun.msecsTo(QDateTime::currentDateTime()), 300);
    EXPECT_EQ(armErrorCode(timedOut), "motion_completion_timeout");
    // The list ends with the timed-out move: no hold follows it.
    EXPECT_EQ(arms.methods(ArmSlot::left), (QStringList{"move_once", "enable_hold", "move_once"}));
}

TEST_F(TaskMotionStepsTest, AFailingStepReportsTheArmsError)
{
    FakeController &left = arms.fake(ArmSlot::left);
    TaskMotionSteps &motion = makeSteps();
    // The controller refuses the command itself, and its own error code must reach the caller
    // unchanged.
    left.rejectMethod("set_gripper", "gripper_fault");
    const auto refused = awaitFailure<ArmCommandException>(motion.sendGripperPercent("张开夹爪", 1.0));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), "gripper_fault");

    // This time the command is accepted and the operation fails later, so the code is that of a
    // failed motion and not of a refusal.
    left.setOperationScript(2, QStringLiteral("FAILED"), true);
    const auto failed = awaitFailure<ArmCommandException>(
        motion.moveToPose(true, TaskArrivalProfile::critical, "移动到抓取位", poseInfo(poseRows(0.3, 0, 0.3))));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), "motion_operation_failed");
    EXPECT_FALSE(failed->preservesControl());
    EXPECT_EQ(arms.methods(ArmSlot::left), (QStringList{"set_gripper", "move_once"})) << "no soft hold after it";
}

TEST_F(TaskMotionStepsTest, AMoveRunsUnderThePagesOwnerAndOnlyThatOwnerCancelsIt)
{
    FakeController &left = arms.fake(ArmSlot::left);
    ArmCommandCoordinator *arm = coordinator(ArmSlot::left);
    TaskMotionSteps &motion = makeSteps();
    left.setOperationScript(1'000'000, QStringLiteral("SUCCEEDED"), true);
    const auto moving =
        start(motion.moveToPose(true, TaskArrivalProfile::critical, "移动到抓取位", poseInfo(poseRows(0.3, 0.1, 0.3))));
    ASSERT_TRUE(waitOnEventLoop([&] { return arm->hasActiveOperation(ArmCommandOwners::assembly()); }, 10s));
    EXPECT_FALSE(arm->hasActiveOperation(ArmCommandOwners::printBedPickup()));

    // The request settles with false instead of throwing, and the move goes on.
    EXPECT_FALSE(settled(arm->cancelActiveOperation(ArmCommandOwners::printBedPickup())));
    EXPECT_FALSE(moving->finished()) << "another owner cannot end the move";
    EXPECT_TRUE(settled(arm->cancelActiveOperation(ArmCommandOwners::assembly())));
    ASSERT_TRUE(waitOnEventLoop([&] { return moving->finished(); }, 10s));
    EXPECT_EQ(moving->errorCode(), "motion_operation_canceled");
    // A single cancel_operation in the list shows that the other owner's request was turned down
    // before it reached the controller.
    EXPECT_EQ(receivedMethods(ArmSlot::left, 2), (QStringList{"move_once", "cancel_operation"}))
        << "no soft hold after the cancellation";
}

TEST_F(TaskMotionStepsTest, TheArmIsCapturedFromItsCoordinatorWhateverArmIsActive)
{
    // States the starting point: right is active, so the left arm captured below cannot have come
    // from the active one.
    ASSERT_EQ(container->read(activeArmSlotProvider), ArmSlot::right);
    const TaskMotionArm left = TaskMotionArm::capture(*container, coordinator(ArmSlot::left));
    EXPECT_EQ(left.coordinator, coordinator(ArmSlot::left));
    EXPECT_EQ(left.slot, ArmSlot::left);
    EXPECT_EQ(left.toolId, "tool-left");
    EXPECT_EQ(left.deviceConfig, gripperConfig()) << "the settings of its own serial, not the active arm's";
    const TaskMotionArm right = TaskMotionArm::capture(*container, coordinator(ArmSlot::right));
    EXPECT_EQ(right.toolId, "tool-right");
    // Nothing was filed under the right arm's serial, so it has default settings and not the left
    // arm's gripper.
    EXPECT_EQ(right.deviceConfig, DeviceConfig());
    // Capturing with no coordinator is allowed and gives an arm without one; the steps then fail
    // with arm_not_operational.
    EXPECT_FALSE(TaskMotionArm::capture(*container, nullptr).coordinator);
}

TEST_F(TaskMotionStepsTest, SwitchingTheActiveArmMidSequenceLeavesEveryCommandOnTheFirstArm)
{
    activateArm(*container, arms.connection(ArmSlot::left), arms.link(ArmSlot::left));
    TaskMotionSteps &motion = makeSteps(ArmSlot::left);
    const ArmConnection right = arms.connection(ArmSlot::right);
    const Rows target = poseRows(0.3, 0.0, 0.4);

    // The right arm's distant pose must be known first, or measuring from the wrong arm could go
    // unnoticed.
    ASSERT_TRUE(waitOnEventLoop(
        [&] { return container->read(endEffectorPoseBySlotProvider).value(ArmSlot::right).x() == 1.3; }, 10s));

    awaitTask(motion.enterNormalMode());
    activateArm(*container, right, arms.link(ArmSlot::right));
    // Confirms that the switch took effect; without it the rest would pass without testing
    // anything.
    ASSERT_EQ(container->read(activeArmCommandCoordinatorProvider), coordinator(ArmSlot::right));
    awaitTask(motion.sendGripperPercent("张开夹爪", 0.5));
    // Measured from the left arm's pose (at the target), not the active right arm's 1 m away.
    EXPECT_EQ(motion.arrivalTimeoutFor(TaskArrivalProfile::critical, target), 10000ms);
    // Started while the right arm is active, so both the move and its soft hold must follow the
    // arm captured at the beginning.
    awaitTask(motion.moveToPose(true, TaskArrivalProfile::critical, "移动到预抓取位", poseInfo(target)));

    EXPECT_TRUE(arms.methods(ArmSlot::right).isEmpty());
    EXPECT_EQ(receivedMethods(ArmSlot::left, 4),
              (QStringList{"enable_hold", "set_gripper", "move_once", "enable_hold"}));
    EXPECT_DOUBLE_EQ(lastParams(ArmSlot::left, "set_gripper").value("target_pos").toDouble(),
                     gripperConfig().gripperPercentToPosition(0.5));
    // Keeps the comparison above meaningful: if both settings gave the same position, it could not
    // tell whose were used.
    EXPECT_NE(gripperConfig().gripperPercentToPosition(0.5), DeviceConfig().gripperPercentToPosition(0.5))
        << "the active arm's settings would have given another position";
    EXPECT_EQ(lastParams(ArmSlot::left, "move_once").value("target").toObject().value("tool_id").toString(),
              "tool-left");
}

TEST_F(TaskMotionStepsTest, ClosingMidStepSendsNothingMore)
{
    FakeController &left = arms.fake(ArmSlot::left);
    TaskMotionSteps &motion = makeSteps();
    left.setOperationScript(1'000'000, QStringLiteral("SUCCEEDED"), true);
    const auto moving =
        start(motion.moveToPose(true, TaskArrivalProfile::critical, "移动到抓取位", poseInfo(poseRows(0.3, 0.1, 0.3))));
    // Waits until the controller has the command, so that closing happens in the middle of the
    // step and not before it.
    ASSERT_TRUE(waitOnEventLoop([&] { return !arms.requestsFor(ArmSlot::left, "move_once").isEmpty(); }, 10s));

    motion.close();
    // The controller reports success, yet the step must end as cancelled, because it was closed
    // before the arm finished.
    left.endRunningOperations(QStringLiteral("SUCCEEDED"));
    ASSERT_TRUE(waitOnEventLoop([&] { return moving->finished(); }, 10s));
    EXPECT_EQ(moving->errorCode(), "motion_command_cancelled");
    // Closing is lasting: a new step on the same object fails with the same code and sends
    // nothing.
    const auto gripper = awaitFailure<ArmCommandException>(motion.sendGripperPercent("闭合夹爪", 0.0));
    ASSERT_TRUE(gripper);
    EXPECT_EQ(gripper->code(), "motion_command_cancelled");
    EXPECT_EQ(arms.methods(ArmSlot::left), QStringList{"move_once"});
    // The one label is the move's, so neither the soft hold nor the refused gripper step reached
    // the callback.
    EXPECT_EQ(busyLabels, QStringList{"移动到抓取位"});

    // A page that is destroyed mid-step is the same.
    left.setOperationScript(1'000'000, QStringLiteral("SUCCEEDED"), true);
    const auto again = start(
        makeSteps().moveToPose(true, TaskArrivalProfile::critical, "移动到抓取位", poseInfo(poseRows(0.3, 0.1, 0.3))));
    // The controller's list still holds the first move, so the second one brings the count to two.
    ASSERT_TRUE(waitOnEventLoop([&] { return arms.requestsFor(ArmSlot::left, "move_once").size() == 2; }, 10s));
    // Destroys the steps object while its coroutine is suspended. When the step resumes it must
    // end without using that object.
    steps.reset();
    left.endRunningOperations(QStringLiteral("SUCCEEDED"));
    ASSERT_TRUE(waitOnEventLoop([&] { return again->finished(); }, 10s));
    EXPECT_EQ(again->errorCode(), "motion_command_cancelled");
    // Two moves and no enable_hold: neither the closed nor the destroyed steps object sent its
    // soft hold.
    EXPECT_EQ(arms.methods(ArmSlot::left), (QStringList{"move_once", "move_once"}));
}
