/*
 * Runs block programs from the block page against a test controller reached through the real
 * connect flow. connectArm() has to succeed before open() builds the page, as the page's runs
 * depend on the command coordinator and a known arm state. Each test then drives the page as an
 * operator would and checks two results: the notice shown and the order of arm commands the
 * controller received. Several tests make the controller refuse a command or close the page
 * midway, to check that the program does not go on to its next motion.
 */
#include "e2e_connect/connect_flow_fixture.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/blocks/block_programming_screen.h"
#include "kestrix_gui_core/screens/trajectory/trajectory_teaching_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/blocks/program_executor.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"

#include "support/await_task.h"
#include "support/manual_clock.h"
#include "support/qt_test_printers.h"

#include <QTest>

#include <functional>
#include <memory>

namespace kestrix::e2e {
namespace {

// Keeps the event loop running while it waits and returns as soon as the condition holds. Used
// with EXPECT_FALSE and a short time, it watches that something does not happen for that long.
bool eventually(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

// The counter lives as long as the process, so ids (b1, b2 and so on) do not repeat between blocks
// or between tests.
Block block(BlockType type, const OrderedVariantMap &params = {})
{
    static int next = 0;
    return Block(QStringLiteral("b%1").arg(++next), type, params);
}

// Starts from the page's own empty program and replaces just its blocks.
Program programOf(QList<Block> blocks)
{
    return BlockProgrammingScreenState::newProgram().copyWith(ProgramChanges{.blocks = std::move(blocks)});
}

// The block page on an arm that the real connect flow reached at a test address.
class BlockPageEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        // The order matters: the page goes first as it works on the container, then pending work
        // gets time to run, then the subscription ends, and the links it listened on are deleted
        // last.
        page.reset();
        // The condition is never true, so this simply runs the event loop for 300 ms and lets work
        // set off by closing the page come to its end.
        eventually([] { return false; }, 300);
        stateFanOut = {};
        for (const auto &[slot, link] : container().read(communicatorBySlotProvider)) {
            delete link;
        }
    }

    // Returns true once the coordinator has both a prepared session and an arm state. Any step
    // that fails or times out gives false, so callers assert on the result.
    bool connectArm(const QHostAddress &address)
    {
        startController(address);
        controller().arm().stopState = QStringLiteral("CONFIRMED");
        controller().setSupersedeArmMotions(true);
        connect(request());
        stateFanOut = container().listen(robotStateListenerProvider, [](const auto &) {});
        // The coordinator is a null pointer when there is no active arm. It belongs to the
        // container, not to the fixture, and outlives the page.
        coordinator = container().read(activeArmCommandCoordinatorProvider);
        if (!coordinator) {
            return false;
        }
        const SharedFuture<> session = coordinator->prepareSession();
        if (!eventually([&] { return session.isFinished(); }) || session.hasError()) {
            return false;
        }
        // Asks for a frame at once instead of relying on the controller's own timing, then waits
        // until the coordinator has taken it in.
        controller().sendStateFrameNow();
        return eventually([&] { return coordinator->latestArmState().has_value(); });
    }

    void open(QList<Block> blocks)
    {
        page = std::make_unique<BlockProgrammingScreenState>(container(), programOf(std::move(blocks)));
    }

    QString notice() const { return page->messenger()->currentLines().join(QLatin1Char('\n')); }
    ::testing::AssertionResult noticed(const QString &text)
    {
        // The whole notice has to match. On failure the message also lists the commands sent so
        // far, which shows how far the run came.
        if (eventually([&] { return notice() == text; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "the notice reads " << notice().toStdString() << "; sent " << methods().join(", ").toStdString();
    }

    // The arm commands that matter here, in the order the controller received them.
    QStringList methods()
    {
        // Other requests on the bridge are left out, so exact comparisons of the list do not
        // depend on them. Repeats are kept, which lets callers count a command.
        static const QStringList commands{"start_gravity_compensation", "cancel_operation", "move_once", "enable_hold"};
        QStringList names;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            const QString method = request.value("method").toString();
            if (commands.contains(method)) {
                names.append(method);
            }
        }
        return names;
    }

    bool sent(const QString &method, qsizetype count = 1)
    {
        // Waits for at least this many, so a further command of the same kind does not make it
        // fail.
        return eventually([&] { return methods().count(method) >= count; });
    }

    ProviderSubscription stateFanOut;
    ArmCommandCoordinator *coordinator = nullptr;
    std::unique_ptr<BlockProgrammingScreenState> page;
};

TEST_F(BlockPageEndToEnd, ARunInZeroGravityEndsItWithEnableHoldBeforeTheFirstBlock)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    open({block(BlockType::backToZero)});
    page->toggleZeroGravityMode();
    ASSERT_TRUE(noticed("已进入零重力模式"));
    EXPECT_TRUE(page->zeroGravity());
    page->runProgram();
    ASSERT_TRUE(noticed("程序执行完成"));
    EXPECT_FALSE(page->zeroGravity());
    EXPECT_FALSE(page->running());
    // The first command comes from the toggle. The run then ends gravity mode with a cancel and a
    // hold, and only after that sends the motion of its single block.
    EXPECT_EQ(methods(), (QStringList{"start_gravity_compensation", "cancel_operation", "enable_hold", "move_once"}));
}

TEST_F(BlockPageEndToEnd, AProgramEndingInZeroGravityLeavesItToTheToggle)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    controller().setOperationScript(1000, QStringLiteral("SUCCEEDED"), true);
    open({block(BlockType::zeroGravity)});
    page->runProgram();
    ASSERT_TRUE(noticed("程序执行完成，零重力保持中；可切换普通模式结束"));
    // The run is over but the mode it started is not: running() is false while zeroGravity() stays
    // true, and the exit dialog asks about it.
    EXPECT_TRUE(page->zeroGravity());
    EXPECT_FALSE(page->running());
    EXPECT_EQ(page->exitDialogText(), "当前处于零重力模式，退出页面前是否切换到普通模式？");

    page->toggleZeroGravityMode();
    ASSERT_TRUE(noticed("已切换到普通模式"));
    EXPECT_FALSE(page->zeroGravity());
    ASSERT_TRUE(sent("enable_hold"));
    // There is just one start: the toggle took over the mode the program had left on and ended it,
    // instead of starting a second one.
    EXPECT_EQ(methods(), (QStringList{"start_gravity_compensation", "cancel_operation", "enable_hold"}));
}

TEST_F(BlockPageEndToEnd, AnErrorWhileASessionIsHeldKeepsTheStopButton)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    controller().setOperationScript(1000, QStringLiteral("SUCCEEDED"), true);
    // The arm refuses to end gravity compensation before the motion: the run fails with the session held.
    controller().rejectMethod(QStringLiteral("cancel_operation"), QStringLiteral("controller_busy"));
    // The first block leaves gravity mode on, and the second needs it ended before it can move.
    // That places the refused cancel between the two.
    open({block(BlockType::zeroGravity), block(BlockType::backToZero)});
    page->runProgram();
    ASSERT_TRUE(eventually([&] { return notice().startsWith("执行错误: "); })) << notice().toStdString();
    EXPECT_TRUE(page->running()) << "the stop button stays while the session is held";

    // Stopping needs the same cancel the controller has just refused, so it is accepted again
    // first.
    controller().acceptMethod(QStringLiteral("cancel_operation"));
    page->stopProgram();
    ASSERT_TRUE(noticed("程序已停止并保持当前位置"));
    EXPECT_FALSE(page->running());
    EXPECT_EQ(page->selectedBlock(), std::nullopt);
    // The failed cancel came before the motion, and stopping does not catch up on it.
    EXPECT_FALSE(methods().contains("move_once"));
}

TEST_F(BlockPageEndToEnd, ClosingMidMotionLetsTheAcceptedMotionFinishAndStopsTheProgram)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    controller().setOperationScript(3, QStringLiteral("SUCCEEDED"), true);
    open({block(BlockType::backToZero), block(BlockType::backToInitial)});
    page->runProgram();
    // The page is closed only after the controller has the first motion; closing earlier would
    // test a program that had not moved yet.
    ASSERT_TRUE(sent("move_once"));
    page.reset();
    // The operation is looked up by the executor's owner, not through the page, which no longer
    // exists at this point.
    ASSERT_TRUE(eventually([&] { return !coordinator->hasActiveOperation(ProgramExecutor::owner()); }));
    // The second block would send another move_once, so a count above 1 within 500 ms means that
    // the program went on.
    EXPECT_FALSE(eventually([&] { return methods().count("move_once") > 1; }, 500))
        << "the program went on after its page closed";
    EXPECT_FALSE(methods().contains("cancel_operation")) << "the accepted motion runs to its goal";
}

TEST_F(BlockPageEndToEnd, ARefusedGravityCancelAtCloseStillStopsTheProgram)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    controller().setOperationScript(1000, QStringLiteral("SUCCEEDED"), true);
    // The one second wait leaves time to turn on gravity mode and close the page before the motion
    // is due.
    open({block(BlockType::wait, {{"seconds", 1.0}}), block(BlockType::backToZero)});
    page->runProgram();
    ASSERT_TRUE(eventually([&] { return page->running(); }));
    // The toggle is not blocked while a program runs.
    page->toggleZeroGravityMode();
    ASSERT_TRUE(noticed("已进入零重力模式"));
    controller().rejectMethod(QStringLiteral("cancel_operation"), QStringLiteral("controller_busy"));
    page.reset();
    ASSERT_TRUE(sent("cancel_operation"));
    // The watch lasts 2500 ms, well past the one second wait, so a program still alive would have
    // reached its motion by then.
    EXPECT_FALSE(eventually([&] { return methods().contains("move_once"); }, 2500))
        << "the program went on after its page closed";
}

TEST_F(BlockPageEndToEnd, AReplayOnTheTeachingPageWhileTheProgramMovesTheArmIsRefusedAndShown)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    controller().setOperationScript(1000, QStringLiteral("SUCCEEDED"), true);
    const JointTrajectoryPoints saved{JointPositions{0.1, 0.2, -0.3, 0.4, -0.5, 0.6},
                                      JointPositions{0.2, 0.2, -0.3, 0.4, -0.5, 0.6}};
    // Saved in the shared container, which is where the teaching page finds it as entry 0 below.
    container().notifier(savedTrajectoriesProvider).addTrajectory(QStringLiteral("已存轨迹"), saved);
    open({block(BlockType::backToZero), block(BlockType::backToInitial)});
    page->runProgram();
    ASSERT_TRUE(sent("move_once"));
    ASSERT_TRUE(page->running());

    // The teaching page pushed above the block page, as its "跳转去录制" opens it.
    page->openTrajectoryTeaching();
    testing::ManualClock clock;
    // Both pages use the same container and so the same coordinator, which is how the replay
    // learns that the arm is busy. The clock is declared first because the page keeps a pointer to
    // it.
    TrajectoryTeachingScreenState teaching(container(), TrajectoryTeachingScreenState::Environment{&clock, {}});
    QStringList notices;
    // Connected before the replay starts, so a refusal shown right away is recorded too.
    QObject::connect(&teaching, &TrajectoryTeachingScreenState::noticeShown,
                     [&](const QString &text) { notices.append(text); });
    teaching.selectTrajectory(0);
    test::awaitTask(teaching.startReplay());
    EXPECT_EQ(notices, QStringList{"机械臂已有动作正在执行，请等待完成或先停止当前动作。"});
    EXPECT_FALSE(teaching.isReplaying());
    // The single motion is the program's first block. It is still under way, so the second block
    // has not added one either.
    EXPECT_EQ(methods().count("move_once"), 1) << "the replay sent nothing";
    EXPECT_TRUE(page->running()) << "the program goes on";
}

} // namespace
} // namespace kestrix::e2e
