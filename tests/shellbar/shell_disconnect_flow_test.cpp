/*
 * Drives the shell's disconnect, close and forced-exit flows against two fake arms, checking both
 * what the operator is shown and what the arms receive. A test starts a flow as a coroutine, spins
 * the event loop until the expected dialog is on top, answers it by button key or by dismissal,
 * and waits for the flow's done flag. Outcomes are then read from the container's providers, the
 * requests recorded by the fakes, the state of the links and the recording window manager. Because
 * the answer is handled on the event loop, a wait has to stand between an answer and the checks
 * that depend on it. The last test covers the texts chosen for a failure.
 */
#include "kestrix_gui_core/shell/shell_disconnect_flow.h"

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/services/arm_disconnect_service.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/shell/shell_dialog_presenter.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"
#include "support/event_loop_wait.h"
#include "support/task_helpers.h"
#include "support/recording_window_manager.h"
#include "support/two_arm_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Runs the event loop while it waits, so flows and fake arms can progress. The default limit is 8
// s; steps that go through both arms or a lost link pass a longer one.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 8000ms)
{
    return waitOnEventLoop(condition, limit);
}

// Keeps the order in which the dialog lists its buttons, so comparing with a QStringList checks
// the order as well as the set.
QStringList buttonKeys(const QVariantMap &dialog)
{
    QStringList keys;
    for (const QVariant &button : dialog.value("buttons").toList()) {
        keys << button.toMap().value("key").toString();
    }
    return keys;
}

// Same order as buttonKeys(), so a label can be matched to its key by position.
QStringList buttonLabels(const QVariantMap &dialog)
{
    QStringList labels;
    for (const QVariant &button : dialog.value("buttons").toList()) {
        labels << button.toMap().value("label").toString();
    }
    return labels;
}

// The shell's flows over two fake arms, with an attached dialog presenter that the test answers
// as the operator would, and a window manager that records the window's end.
class ShellDisconnectFlowTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no flow runs against arms that
    // did not start. Attaching the presenter is what lets the flows ask questions; one test
    // detaches it again.
    void SetUp() override
    {
        ASSERT_TRUE(arms.start());
        arms.publish(container);
        dialogs.setAttached(true);
    }

    // The flow was built with a reference to the service, so it has to go first. Deferred
    // deletions are then delivered while the container, dialogs and window still exist; left to
    // the members' destructors they could run too late.
    void TearDown() override
    {
        flow.reset();
        service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Starts the step at once and returns a flag that becomes true when the step ends. A step that
    // finishes without suspending has the flag set on return, which lets a test check an ignored
    // call without waiting.
    std::shared_ptr<bool> run(QCoro::Task<> step) { return startFlowStep(std::move(step)); }

    // Looks at the topmost dialog only: a dialog with this key that lies under another one does
    // not satisfy the wait.
    bool waitForDialog(const QString &key)
    {
        return waitUntil([&] { return dialogs.topKey() == key; });
    }

    // A slot whose link is gone counts as closed, just like a link whose stream has ended.
    bool linkOpen(ArmSlot slot) const { return arms.link(slot) && !arms.link(slot)->hasRawStreamEnded(); }

    // Returns copies of the matching entries in the service's order; an unused category gives an
    // empty list.
    QList<AppLogEntry> logOf(const QString &category)
    {
        QList<AppLogEntry> found;
        for (const AppLogEntry &entry : container.read(appLogServiceProvider)->entries()) {
            if (entry.category() == category) {
                found << entry;
            }
        }
        return found;
    }

    // Declaration order matters: members are built from top to bottom, and the flow's initializer
    // uses the container, service, dialogs, messenger and window declared above it.
    TwoArmFixture arms;
    ProviderContainer container;
    ShellDialogPresenter dialogs;
    SnackBarMessenger messenger;
    RecordingWindowManager window;
    std::unique_ptr<ArmDisconnectService> service = std::make_unique<ArmDisconnectService>(container);
    std::unique_ptr<ShellDisconnectFlow> flow =
        std::make_unique<ShellDisconnectFlow>(container, *service, dialogs, &messenger, &window);
};

} // namespace

// Covers the plain disconnect from question to notice: both arms leave the providers, yet the
// window stays because only an exit ends it.
TEST_F(ShellDisconnectFlowTest, ConfirmedDisconnectParksBothArmsClosesOnlyItsProgressDialogAndReportsSuccess)
{
    QSignalSpy disconnected(flow.get(), &ShellDisconnectFlow::disconnected);
    const auto done = run(flow->confirmDisconnect());
    ASSERT_TRUE(waitForDialog("shell.disconnect-dialog"));
    EXPECT_TRUE(dialogs.topDialog().value("text").toString().contains("将依次让全部 2 台机械臂回初始位"));
    EXPECT_EQ(buttonKeys(dialogs.topDialog()), (QStringList{"shell.disconnect-cancel", "shell.disconnect-confirm"}));
    ASSERT_TRUE(dialogs.press("shell.disconnect-confirm"));
    ASSERT_TRUE(waitForDialog("shell.disconnect-progress"));
    // A dialog opened over the progress dialog is not the one the flow closes.
    ShellDialog other;
    other.key = QStringLiteral("shell.connection-quality");
    dialogs.open(other);

    // Longer than the default limit, since the arms are parked one after the other before the flow
    // ends.
    ASSERT_TRUE(waitUntil([&] { return *done; }, 15000ms));
    EXPECT_EQ(dialogs.topKey(), "shell.connection-quality");
    // One dialog left means the progress dialog was removed from beneath the one on top, rather
    // than the top dialog being popped.
    EXPECT_EQ(dialogs.dialogs().size(), 1);
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_TRUE(messenger.currentKey().startsWith("shell.disconnect-notice."));
    EXPECT_TRUE(container.read(connectedArmsProvider).isEmpty());
    EXPECT_EQ(container.read(connectionStatusProvider), "未连接");
    EXPECT_EQ(window.destroyCount, 0);
    EXPECT_FALSE(flow->isBusy());
}

TEST_F(ShellDisconnectFlowTest, CancellingTheConfirmationSendsNothing)
{
    const auto done = run(flow->confirmDisconnect());
    ASSERT_TRUE(waitForDialog("shell.disconnect-dialog"));
    // Dismissal by id stands for closing the dialog without pressing a button; the flow has to
    // treat it as a refusal.
    dialogs.dismiss(dialogs.topDialog().value("id").toInt());
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_TRUE(arms.methods(ArmSlot::left).isEmpty());
    EXPECT_EQ(container.read(connectedArmsProvider).size(), 2);
}

TEST_F(ShellDisconnectFlowTest, AFailedPlainDisconnectOffersForceKeepOrRetryAndKeepLeavesEverything)
{
    // The left arm's scripted operation now ends in FAILED, which stops the flow before anything
    // is closed.
    arms.fake(ArmSlot::left).setOperationScript(2, QStringLiteral("FAILED"), true);
    const auto done = run(flow->runDisconnectFlow(false));
    ASSERT_TRUE(waitForDialog("shell.disconnect-failure"));
    const QVariantMap failure = dialogs.topDialog();
    EXPECT_EQ(failure.value("title").toString(), "断开未完成");
    EXPECT_EQ(buttonKeys(failure),
              (QStringList{"shell.disconnect-force", "shell.disconnect-keep", "shell.disconnect-retry"}));
    EXPECT_EQ(buttonLabels(failure), (QStringList{"强制退出（不回位）", "保留连接", "重试"}));
    // Only the end of the text is compared, so the description of the cause in front of it may
    // vary.
    EXPECT_TRUE(failure.value("text").toString().endsWith("控制输入已暂停，窗口和连接已保留。请检查设备状态后重试。"));
    EXPECT_EQ(logOf("system.disconnect").size(), 1);

    // A second start while the dialog is open does nothing.
    const auto second = run(flow->runDisconnectFlow(false));
    // Read without a wait: the second call must return before it first suspends. Had it joined or
    // queued behind the first flow, the flag would still be false here.
    EXPECT_TRUE(*second);
    EXPECT_EQ(dialogs.dialogs().size(), 1);

    ASSERT_TRUE(dialogs.press("shell.disconnect-keep"));
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    // Keeping leaves even the arm whose move failed connected, and the flow is idle again so a new
    // disconnect can start.
    EXPECT_TRUE(linkOpen(ArmSlot::left));
    EXPECT_TRUE(linkOpen(ArmSlot::right));
    EXPECT_EQ(container.read(connectedArmsProvider).size(), 2);
    EXPECT_FALSE(flow->isBusy());
}

TEST_F(ShellDisconnectFlowTest, RetryAfterAFailedMoveResumesFromTheStopAndFinishes)
{
    arms.fake(ArmSlot::left).setOperationScript(2, QStringLiteral("FAILED"), true);
    const auto done = run(flow->runDisconnectFlow(false));
    ASSERT_TRUE(waitForDialog("shell.disconnect-failure"));
    // The script has to change before the answer, because pressing retry sends the left arm its
    // next move.
    arms.fake(ArmSlot::left).setOperationScript(2, QStringLiteral("SUCCEEDED"), true);
    ASSERT_TRUE(dialogs.press("shell.disconnect-retry"));
    ASSERT_TRUE(waitUntil([&] { return *done; }, 15000ms));
    // Left has two moves, the failed one and the retry. Right has one, which shows that it was not
    // moved during the failed round and was reached only after left succeeded.
    EXPECT_EQ(arms.requestsFor(ArmSlot::left, "move_once").size(), 2);
    EXPECT_EQ(arms.requestsFor(ArmSlot::right, "move_once").size(), 1);
    EXPECT_TRUE(container.read(connectedArmsProvider).isEmpty());
}

TEST_F(ShellDisconnectFlowTest, CloseAsksToConfirmIgnoresRepeatsAndConfirmingParksThenDestroysTheWindow)
{
    const auto done = run(flow->onWindowClose());
    ASSERT_TRUE(waitForDialog("shell.exit-dialog"));
    EXPECT_EQ(dialogs.topDialog().value("title").toString(), "确认退出");
    EXPECT_EQ(buttonKeys(dialogs.topDialog()),
              (QStringList{"shell.exit-cancel", "shell.exit-force", "shell.exit-confirm"}));
    // The flag is read straight from the returned pointer with no event loop turn in between, so
    // the repeat has to end synchronously.
    EXPECT_TRUE(*run(flow->onWindowClose())) << "a second close request is ignored at once";
    EXPECT_EQ(dialogs.dialogs().size(), 1);

    ASSERT_TRUE(dialogs.press("shell.exit-confirm"));
    ASSERT_TRUE(waitUntil([&] { return *done; }, 15000ms));
    EXPECT_EQ(window.destroyCount, 1);
    // The close guard must be lifted as well as the window destroyed, so that nothing holds the
    // window back at the end of an exit.
    EXPECT_FALSE(window.isPreventClose());
    EXPECT_EQ(arms.requestsFor(ArmSlot::left, "move_once").size(), 1);
    EXPECT_EQ(arms.requestsFor(ArmSlot::right, "disable").size(), 1);
    EXPECT_FALSE(linkOpen(ArmSlot::left));
    EXPECT_FALSE(linkOpen(ArmSlot::right));
}

TEST_F(ShellDisconnectFlowTest, DismissingTheExitConfirmationKeepsEverythingAndTheNextCloseAsksAgain)
{
    const auto done = run(flow->onWindowClose());
    ASSERT_TRUE(waitForDialog("shell.exit-dialog"));
    dialogs.dismiss(dialogs.topDialog().value("id").toInt());
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    // If this flag stayed set after a dismissal, the next close request would be taken for a
    // repeat and ignored.
    EXPECT_FALSE(flow->isExitConfirmationShown());
    EXPECT_EQ(window.destroyCount, 0);
    // This flow is left suspended at its question; TearDown destroys it in that state.
    run(flow->onWindowClose());
    EXPECT_TRUE(waitForDialog("shell.exit-dialog"));
}

TEST_F(ShellDisconnectFlowTest, AFailedParkAtExitKeepsWindowAndLinksAndForceStopsAndDisablesWithoutMoving)
{
    arms.fake(ArmSlot::left).setOperationScript(2, QStringLiteral("FAILED"), true);
    const auto done = run(flow->onWindowClose());
    ASSERT_TRUE(waitForDialog("shell.exit-dialog"));
    ASSERT_TRUE(dialogs.press("shell.exit-confirm"));
    ASSERT_TRUE(waitForDialog("shell.disconnect-failure"));
    EXPECT_EQ(dialogs.topDialog().value("title").toString(), "退出未完成");
    EXPECT_EQ(buttonKeys(dialogs.topDialog()),
              (QStringList{"shell.disconnect-force", "shell.disconnect-keep", "shell.disconnect-retry"}));
    EXPECT_TRUE(linkOpen(ArmSlot::left));
    EXPECT_EQ(window.destroyCount, 0);
    // Taken before forcing, so the later comparison isolates what the forced exit adds. It is 0
    // because the left arm failed first and the right arm's turn to park had not come.
    const qsizetype movesBefore = arms.requestsFor(ArmSlot::right, "move_once").size();

    ASSERT_TRUE(dialogs.press("shell.disconnect-force"));
    ASSERT_TRUE(waitUntil([&] { return *done; }, 15000ms));
    EXPECT_EQ(arms.requestsFor(ArmSlot::right, "move_once").size(), movesBefore) << "the forced exit moves nothing";
    EXPECT_EQ(movesBefore, 0);
    // A lower bound only: what matters is that the right arm was told to disable, not how many
    // times the request was sent.
    EXPECT_GE(arms.requestsFor(ArmSlot::right, "disable").size(), 1);
    EXPECT_EQ(window.destroyCount, 1);
    EXPECT_FALSE(linkOpen(ArmSlot::right));
}

// Both controllers abort their links: nothing can be parked any more, and the failure dialog of the
// plain disconnect is the operator's way out.
TEST_F(ShellDisconnectFlowTest, AfterALinkLossForceFromTheFailedDisconnectReleasesTheArmsWithoutMovingThem)
{
    // Read as the application's state fan-out reads them, so that their end reaches a reader.
    QSignalSpy leftEnded(arms.link(ArmSlot::left), &RobotCommunicator::rawStreamEnded);
    QSignalSpy rightEnded(arms.link(ArmSlot::right), &RobotCommunicator::rawStreamEnded);
    arms.fake(ArmSlot::left).dropLinks();
    arms.fake(ArmSlot::right).dropLinks();
    // Both ends must have been noticed before the flow starts; otherwise it could begin with a
    // link that still looks open and test a different case.
    ASSERT_TRUE(waitUntil([&] { return leftEnded.count() == 1 && rightEnded.count() == 1; }));
    const auto done = run(flow->runDisconnectFlow(false));
    // The limit is 30 s here and at the next dialog because requests over dead links have to fail
    // before the flow can report anything.
    ASSERT_TRUE(waitUntil([&] { return dialogs.topKey() == "shell.disconnect-failure"; }, 30000ms));
    EXPECT_EQ(dialogs.topDialog().value("title").toString(), "断开未完成");
    EXPECT_EQ(logOf("system.disconnect").size(), 1);
    EXPECT_EQ(container.read(connectedArmsProvider).size(), 2) << "still listed until the operator chooses";

    ASSERT_TRUE(dialogs.press("shell.disconnect-force"));
    // The stop and disable cannot be confirmed over a lost link: only the operator's word closes.
    ASSERT_TRUE(waitUntil([&] { return dialogs.topKey() == "shell.force-exit-warning"; }, 30000ms));
    EXPECT_TRUE(flow->isBusy()) << "the forced exit is part of the disconnect flow";
    ASSERT_TRUE(dialogs.press("shell.force-exit-local-only"));
    ASSERT_TRUE(waitUntil([&] { return *done; }, 15000ms));
    EXPECT_TRUE(container.read(connectedArmsProvider).isEmpty());
    EXPECT_TRUE(container.read(communicatorBySlotProvider).isEmpty());
    EXPECT_EQ(container.read(connectionStatusProvider), "未连接");
    for (ArmSlot slot : {ArmSlot::left, ArmSlot::right}) {
        // Either outcome is accepted: the slot has no link object any more, or the object remains
        // but has been disposed.
        EXPECT_TRUE(!arms.link(slot) || arms.link(slot)->isDisposed()) << "the link was closed and let go";
    }
    EXPECT_TRUE(arms.requestsFor(ArmSlot::left, "move_once").isEmpty());
    EXPECT_TRUE(arms.requestsFor(ArmSlot::right, "move_once").isEmpty());
    EXPECT_EQ(window.destroyCount, 1) << "forcing closes the application";
    EXPECT_FALSE(flow->isBusy());
}

// The flow takes an answer from the event loop; a close request that comes in between must not find
// the flow's flags still set and vanish.
TEST_F(ShellDisconnectFlowTest, ACloseRequestRightAfterTheAnswerThatEndsTheFlowAsksAgain)
{
    // Set once for all rows, but it matters only to the row that confirms the exit; the other two
    // end before any arm is asked to park.
    arms.fake(ArmSlot::left).setOperationScript(2, QStringLiteral("FAILED"), true);
    struct Row {
        const char *name;
        std::function<void()> answer;
    };
    // An ASSERT inside one of these lambdas leaves only the lambda, so after a failed answer the
    // loop body still continues and its own checks report too.
    const QList<Row> rows{
        {"exit confirmation cancelled", [&] { ASSERT_TRUE(dialogs.press("shell.exit-cancel")); }},
        {"exit confirmation dismissed", [&] { dialogs.dismiss(dialogs.topDialog().value("id").toInt()); }},
        {"failed exit kept",
         [&] {
             ASSERT_TRUE(dialogs.press("shell.exit-confirm"));
             ASSERT_TRUE(waitUntil([&] { return dialogs.topKey() == "shell.disconnect-failure"; }, 20000ms));
             ASSERT_TRUE(dialogs.press("shell.disconnect-keep"));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        run(flow->onWindowClose());
        ASSERT_TRUE(waitForDialog("shell.exit-dialog"));
        row.answer();
        // Called directly after the answer, with no wait between them, so the old flow may not
        // have resumed yet when this request arrives.
        const auto again = run(flow->onWindowClose());
        EXPECT_TRUE(waitForDialog("shell.exit-dialog"));
        // Exactly one dialog: the answered question is gone and the new one is not stacked on top
        // of it.
        EXPECT_EQ(dialogs.dialogs().size(), 1);
        ASSERT_TRUE(dialogs.press("shell.exit-cancel"));
        ASSERT_TRUE(waitUntil([&] { return *again; }));
    }
    EXPECT_EQ(window.destroyCount, 0);
    const QList<AppLogEntry> requests = logOf("system.exit");
    // Each row makes two close requests, so three rows must log 2 * 3 = 6 of them. Other entries
    // in the category are filtered out by message.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const AppLogEntry &entry) { return entry.message() == "收到关闭窗口请求"; }),
              2 * rows.size());
}

TEST_F(ShellDisconnectFlowTest, ForcedExitWithAnUnconfirmedDisableWarnsAndKeepsTheWindowUnlessTheSiteIsConfirmedSafe)
{
    // The right arm stays silent on disable, so the forced exit cannot confirm it and has to ask
    // before giving up the link.
    arms.fake(ArmSlot::right).setIgnoreDisable(true);
    auto done = run(flow->forceExitWithoutParking());
    ASSERT_TRUE(waitUntil([&] { return dialogs.topKey() == "shell.force-exit-warning"; }, 20000ms));
    EXPECT_EQ(logOf("system.exit").size(), 1);
    ASSERT_TRUE(dialogs.press("shell.force-exit-keep"));
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_TRUE(linkOpen(ArmSlot::right));
    EXPECT_EQ(window.destroyCount, 0);

    // The same exit is started afresh after the operator chose to keep the window. The warning
    // must come up again, as the earlier answer is not remembered.
    done = run(flow->forceExitWithoutParking());
    ASSERT_TRUE(waitUntil([&] { return dialogs.topKey() == "shell.force-exit-warning"; }, 20000ms));
    ASSERT_TRUE(dialogs.press("shell.force-exit-local-only"));
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_FALSE(linkOpen(ArmSlot::right));
    EXPECT_TRUE(arms.requestsFor(ArmSlot::right, "move_once").isEmpty());
    EXPECT_EQ(window.destroyCount, 1);
}

TEST_F(ShellDisconnectFlowTest, WithoutAnAttachedDialogHostNothingIsAskedAndTheWindowStays)
{
    // With no host to show the question, it counts as unanswered: the flow ends by itself, and
    // neither the window nor the arms are touched.
    dialogs.setAttached(false);
    const auto done = run(flow->onWindowClose());
    ASSERT_TRUE(waitUntil([&] { return *done; }));
    EXPECT_EQ(window.destroyCount, 0);
    EXPECT_TRUE(arms.methods(ArmSlot::left).isEmpty());
}

// Two command error codes have a sentence of their own. Another kind of exception gets a fixed
// prefix, checked with startsWith because the error's own text may follow it.
TEST(ShellDisconnectFailureMessage, NamesTheCommandErrorOrTheErrorText)
{
    EXPECT_EQ(ShellDisconnectFlow::disconnectFailureMessage(
                  std::make_exception_ptr(ArmCommandException(QStringLiteral("initial_pose_unavailable")))),
              "设备未提供有效初始姿态，连接已保留，请重新获取设备配置。");
    EXPECT_EQ(ShellDisconnectFlow::disconnectFailureMessage(
                  std::make_exception_ptr(ArmCommandException(QStringLiteral("control_coordinator_unavailable")))),
              "当前连接缺少控制会话，无法确认停止和失能。");
    EXPECT_TRUE(ShellDisconnectFlow::disconnectFailureMessage(std::make_exception_ptr(std::runtime_error("boom")))
                    .startsWith("停止或失能未完成："));
}
