/*
 * Tests how the real window reacts when both arms' controllers break their connections. The
 * fixture brings up two arms with fast heartbeats whose measurements go to the latency provider,
 * and opens the joints tab; each test then drops both links in the middle of normal work. One test
 * checks that stale readings disappear and that the joint controls lock, the other walks the
 * operator's way out from a failed disconnect to the forced local exit. In neither case may an arm
 * be told to move.
 */
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_latency_provider.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "pelbay_gui/main/run_control_app.h"
#include "support/application_surroundings.h"
#include "support/event_loop_wait.h"
#include "support/keyed_controls.h"
#include "support/started_application.h"
#include "support/two_arm_fixture.h"
#include "support/visible_texts.h"
#include "support/window_reachability.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The default limit suits changes of the display; the disconnect and exit steps, which have to
// deal with dead links, pass 30 seconds instead.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 15000ms)
{
    return waitOnEventLoop(condition, limit);
}

// The real window with two fake arms whose links measure their round trip every 50 ms, on the joints
// tab; then both controllers abort their links.
class ShellLinkLossWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(surroundings.isValid());
        shell = startApplication(view);
        ASSERT_NE(shell, nullptr);
        // The timings are handed over when the arms start, so the interval has to be set before
        // that call. At 50 ms a measured round trip reaches the chip quickly.
        WsCommunicatorTimings timings;
        timings.heartbeatInterval = 50ms;
        ASSERT_TRUE(arms.start(2, 50, timings));
        ProviderContainer &container = ProviderScope::current()->container();
        arms.publish(container);
        for (ArmSlot slot : {ArmSlot::left, ArmSlot::right}) {
            // Each link reports into the application's own container under its arm's address. The
            // links exist only after the start above, so the heartbeat cannot begin sooner.
            arms.link(slot)->startHeartbeat(robotLatencySink(container, arms.connection(slot).ip()));
        }
        shell->selectTab(1);
        ASSERT_EQ(shell->currentTab(), "joints");
    }

    QQuickItem *keyed(const QString &key) { return keyedItem(view, key); }
    bool click(const QString &key) { return clickKeyed(view, key); }
    bool showing(const QString &text) { return visibleTexts(view.rootObject()).contains(text); }

    // Returns the first visible text that reads like a network level, or an empty string if there
    // is none. Levels are matched by their beginning, since a round trip time may follow; the two
    // states without a measurement must match in full. "不稳定" does not begin with "稳定", so the
    // order of the tests does not matter.
    QString networkChip()
    {
        for (const QString &text : visibleTexts(view.rootObject())) {
            if (text.startsWith("非常稳定") || text.startsWith("稳定") || text.startsWith("一般") ||
                text.startsWith("不稳定") || text == "检测中" || text == "未检测") {
                return text;
            }
        }
        return {};
    }

    // Waits until both links have noticed the loss, so whatever a test checks next happens after
    // it and not while a link still counts as open.
    void dropBothLinks()
    {
        arms.fake(ArmSlot::left).dropLinks();
        arms.fake(ArmSlot::right).dropLinks();
        ASSERT_TRUE(waitUntil([&] {
            return arms.link(ArmSlot::left)->hasRawStreamEnded() && arms.link(ArmSlot::right)->hasRawStreamEnded();
        }));
    }

    // Drags the handle of the keyed slider 60 pixels to the right with real mouse events; returns the value
    // after. The page redraws its joint cards on every state frame, so the slider is looked up afresh.
    double dragSlider(const QString &key)
    {
        QQuickItem *slider = keyed(key);
        // The slider offers its handle as a property; if that yields no item, the centre of the
        // slider itself is gripped.
        auto *handle = qvariant_cast<QQuickItem *>(slider->property("handle"));
        QQuickItem *grip = handle ? handle : slider;
        const QPoint start = grip->mapToScene(QPointF(grip->width() / 2, grip->height() / 2)).toPoint();
        QTest::mousePress(&view, Qt::LeftButton, {}, start);
        // Six moves of 10 pixels, 10 ms apart, end at 60 pixels, the same point at which the
        // button is released. The path in small steps makes it a drag and not a jump.
        for (int step = 1; step <= 6; ++step) {
            QTest::mouseMove(&view, start + QPoint(10 * step, 0), 10);
        }
        QTest::mouseRelease(&view, Qt::LeftButton, {}, start + QPoint(60, 0), 10);
        return keyed(key)->property("value").toDouble();
    }

    QQuickView view;
    ApplicationSurroundings surroundings{view};
    TwoArmFixture arms;
    ControlAppShellState *shell = nullptr;
};

} // namespace

TEST_F(ShellLinkLossWindowTest, AfterTheLinkDropsTheNetworkChipDropsItsRoundTripAndTheJointSlidersLock)
{
    const QString slider = QStringLiteral("joint.axis.1.slider");
    // The slider must be seen enabled first; otherwise the lock checked later could simply be the
    // state it started in.
    ASSERT_TRUE(waitUntil([&] { return keyed(slider) && keyed(slider)->isEnabled(); }))
        << "the fake arm reports all joints enabled: the page holds it";
    // A measured round trip: a level in place of "检测中" (loopback round trips may round to 0 ms, shown bare).
    ASSERT_TRUE(waitUntil([&] {
        const QString chip = networkChip();
        return !chip.isEmpty() && chip != "检测中" && chip != "未检测";
    }))
        << networkChip().toStdString();

    dropBothLinks();
    ASSERT_TRUE(waitUntil([&] { return !keyed(slider)->isEnabled(); }));
    // This text was ruled out before the drop, so its return shows that the last measured round
    // trip was discarded.
    EXPECT_TRUE(waitUntil([&] { return networkChip() == "检测中"; })) << networkChip().toStdString();
    EXPECT_TRUE(waitUntil([&] { return showing("状态超时"); })) << "the connection chip tells the loss";
    EXPECT_TRUE(showing("部分关节尚未使能，可释放或点击正常重新使能"));
    // No further wait is needed: the first slider has already locked, and these controls are
    // expected to be locked along with it.
    for (const char *key : {"joint.axis.2.slider", "joint.axis.6.slider", "joint.zero", "joint.mode.gravity"}) {
        ASSERT_NE(keyed(key), nullptr) << key;
        EXPECT_FALSE(keyed(key)->isEnabled()) << key;
    }
    // Read after the lock and with both links ended, so no new arm state can shift the value
    // between the two readings, and an exact comparison of the numbers is fair.
    const double locked = keyed(slider)->property("value").toDouble();
    EXPECT_EQ(dragSlider(slider), locked) << "a locked slider ignores the drag";
    EXPECT_TRUE(arms.requestsFor(ArmSlot::right, "move_once").isEmpty());

    ASSERT_TRUE(resizeWindowAndSettle(view, {1200, 800}));
    EXPECT_TRUE(view.grabWindow().save("/tmp/linkloss.png"));
}

// Nothing can be parked over the dead links; the failure dialog of the plain disconnect offers the forced
// exit, and the operator's real clicks take the arms off the list and close the application.
TEST_F(ShellLinkLossWindowTest, TheFailedDisconnectOffersTheForcedExitWhichReleasesTheArmsAndCloses)
{
    // The button is awaited while the arms are still connected, so the loss hits a status bar that
    // is already drawn.
    ASSERT_TRUE(keyedShown(view, "shell.disconnect"));
    dropBothLinks();
    ASSERT_TRUE(click("shell.disconnect"));
    ASSERT_TRUE(click("shell.disconnect-confirm"));
    ASSERT_TRUE(waitUntil([&] { return showing("断开未完成"); }, 30000ms));
    EXPECT_TRUE(showing("强制退出（不回位）"));
    EXPECT_TRUE(showing("保留连接"));
    EXPECT_TRUE(showing("重试"));
    // A failed disconnect removes nothing: both arms stay listed until the operator decides.
    EXPECT_EQ(ProviderScope::current()->container().read(connectedArmsProvider).size(), 2);

    // A callable instead of a pointer: the dialog is looked up by its key whenever the check asks
    // for it.
    const auto failureDialog = [&] { return keyed("shell.disconnect-failure"); };
    EXPECT_TRUE(unreachableKeyedControlsAtSizes(view, kReachabilityWindowSizes, failureDialog).isEmpty())
        << unreachableKeyedControlsAtSizes(view, kReachabilityWindowSizes, failureDialog).join("\n").toStdString();
    ASSERT_TRUE(resizeWindowAndSettle(view, {1200, 800}));
    EXPECT_TRUE(view.grabWindow().save("/tmp/linkloss-failure.png"));

    ASSERT_TRUE(click("shell.disconnect-force"));
    // Over dead links the forced exit cannot learn whether the arms stopped, so it asks once more
    // before it closes on this side alone.
    ASSERT_TRUE(waitUntil([&] { return showing("无法确认机械臂已停止失能"); }, 30000ms));
    ASSERT_TRUE(click("shell.force-exit-local-only"));
    ASSERT_TRUE(waitUntil([&] { return !view.isVisible(); }, 30000ms));
    EXPECT_TRUE(ProviderScope::current()->container().read(connectedArmsProvider).isEmpty());
    // Either outcome is accepted: the link object is gone, or it still exists but is disposed. The
    // null check has to come first.
    for (ArmSlot slot : {ArmSlot::left, ArmSlot::right}) {
        EXPECT_TRUE(!arms.link(slot) || arms.link(slot)->isDisposed()) << "the link was closed and let go";
    }
    EXPECT_TRUE(arms.requestsFor(ArmSlot::left, "move_once").isEmpty());
    EXPECT_TRUE(arms.requestsFor(ArmSlot::right, "move_once").isEmpty());
}
