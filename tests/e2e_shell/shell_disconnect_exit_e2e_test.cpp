// The operator's disconnect and exit, end to end: the real window as the host opens it, two fake
// controllers (left and right arm) on their own test addresses with the gateway on 8888 and the bridge
// on 8889, both arms connected through the connection page's connect flow, and every step driven by
// clicks on the dialogs the window shows.
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/connecting_dialog_state.h"
#include "kestrix_gui_core/screens/connection_page_notices.h"
#include "kestrix_gui_core/services/arm_connect_flow.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "kestrix_gui_core/diagnostics/diag.h"
#include "kestrix_gui_core/shell/global_status_bar_state.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"
#include "pelbay_gui/main/run_control_app.h"
#include "support/application_surroundings.h"
#include "support/event_loop_wait.h"
#include "support/fake_controller.h"
#include "support/keyed_controls.h"
#include "support/task_outcome.h"
#include "support/test_address_pool.h"
#include "support/visible_texts.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Joint angles in radians. The two poses differ in five of six joints, and the tests compare them
// whole with the q_rad array of a move, so sending one arm to the other's pose cannot pass.
const QList<double> kLeftInitialPose{0.0, -0.5, 1.0, 0.0, 0.4, 0.0};
const QList<double> kRightInitialPose{0.1, -0.6, 1.1, 0.0, 0.5, 0.2};
const QString kDisconnectedNotice = QStringLiteral("回初始位运动已结束，机械臂已失能并断开连接");

// Turns the event loop until the condition holds and returns false once the limit passes. A plain
// sleep would not do, since the window needs the loop to handle clicks and replies. Steps that
// park both arms pass 40 s because the arms are parked one after the other.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 20000ms)
{
    return waitOnEventLoop(condition, limit);
}

QJsonArray jsonArray(const QList<double> &values)
{
    QJsonArray array;
    for (double value : values) {
        array.append(value);
    }
    return array;
}

// Each test starts from what SetUp leaves: two connected arms, the right serial saved on the right
// slot and the "joints" tab open. The order in SetUp matters: the controllers listen before the
// window opens, and the container and shell exist only once the application has run. The members
// are destroyed in reverse order, so the window goes before the controllers it talked to.
class ShellDisconnectExitEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        addresses = TestAddressPool::acquireSeveral(2, &whyNot);
        // Too few test addresses on this machine skips the test instead of failing it, with the
        // pool's reason as the message. GTEST_SKIP returns here, so nothing below runs without two
        // addresses.
        if (addresses.size() < 2) {
            GTEST_SKIP() << whyNot.toStdString();
        }
        ASSERT_TRUE(surroundings.isValid());

        left = startController(ArmSlot::left);
        right = startController(ArmSlot::right);
        ASSERT_TRUE(left && right);

        // Running the application is a coroutine, so it is awaited before the root object is
        // searched: the shell is found by type in the tree that it loads.
        QCoro::waitFor(pelbay::runControlApp(view));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        shell = view.rootObject()->findChild<ControlAppShellState *>();
        ASSERT_NE(shell, nullptr);
        ASSERT_NE(GuiDiagnostics::current(), nullptr);

        // The settings are stored before either connect, so they are in place when the flow runs.
        // The left arm gets no saved settings.
        placeOnSlot(right->options().serial, ArmSlot::right);
        connectArm(*left);
        connectArm(*right);
        ASSERT_EQ(container().read(connectedArmsProvider).size(), 2);
        ASSERT_EQ(shell->currentTab(), "joints") << "connecting enters the control pages";
    }

    void TearDown() override
    {
        // The flow holds the container, the connecting dialog and a callback into the shell, so it
        // is dropped while they all still exist. After a skipped SetUp the pointer is empty and
        // the reset does nothing.
        flow.reset();
    }

    // Looked up afresh at each call and dereferenced at once, so it may be used only after the
    // application has started.
    ProviderContainer &container() { return ProviderScope::current()->container(); }

    std::unique_ptr<FakeController> startController(ArmSlot slot)
    {
        const bool isLeft = slot == ArmSlot::left;
        FakeController::Options options;
        // The addresses are given out by slot, left first, which lets both controllers use the
        // same two ports without a clash.
        options.address = addresses.at(isLeft ? 0 : 1);
        options.gatewayPort = 8888;
        options.bridgePort = 8889;
        options.serial = isLeft ? QStringLiteral("KX6A-LEFT01") : QStringLiteral("KX6A-RIGHT1");
        options.controllerId = isLeft ? QStringLiteral("rdk-left000000000001") : QStringLiteral("rdk-right00000000002");
        options.armId = isLeft ? QStringLiteral("arm-left") : QStringLiteral("arm-right");
        options.resource = isLeft ? QStringLiteral("arm/left") : QStringLiteral("arm/right");
        auto fake = std::make_unique<FakeController>(options);
        if (!fake->start()) {
            // A controller that fails to start is recorded here as a failure and returned as null;
            // SetUp's check on both pointers then ends the test before a window opens.
            ADD_FAILURE() << fake->errorString().toStdString();
            return nullptr;
        }
        // Each arm announces its own initial pose, so a move back to the wrong one shows.
        QJsonObject capabilities = fake->sessionHello(QString()).value("capabilities").toObject();
        // The capabilities were read from the fake's own hello, so the override passes the
        // remaining entries on unchanged and replaces just the pose.
        capabilities.insert("initial_joint_positions_rad", jsonArray(isLeft ? kLeftInitialPose : kRightInitialPose));
        fake->setHelloOverrides({{"capabilities", capabilities}});
        fake->arm().stopState = QStringLiteral("CONFIRMED");
        // Operations end in success unless a test installs another script. The failure tests do so
        // on the left arm alone, after the connections are up.
        fake->setOperationScript(2, QStringLiteral("SUCCEEDED"), true);
        fake->setStateRate(50);
        const QString tag = isLeft ? QStringLiteral("L:") : QStringLiteral("R:");
        // Both arms write to one list, with a tag in front, so the order of requests across the
        // arms can be compared, which two separate records would not allow. The get_operation
        // polls are left out because their number depends on timing and would break the exact
        // comparisons.
        QObject::connect(fake.get(), &FakeController::bridgeFrameReceived, fake.get(), [this, tag](const QString &text) {
            const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString method = request.value("method").toString();
            if (request.value("type").toString() == u"api_request" && method != u"get_operation") {
                timeline.append(tag + method);
            }
        });
        return fake;
    }

    // The device settings put the arm of this serial on a slot, as the settings dialog would.
    void placeOnSlot(const QString &serial, ArmSlot slot, bool developerMode = false)
    {
        // Fields not set here keep their defaults, so a caller that turns developer mode on has to
        // pass the arm's current slot again.
        DeviceConfig::Fields fields;
        fields.armSlot = slot;
        fields.developerMode = developerMode;
        auto saving = container().notifier(robotDeviceConfigsProvider).saveConfigForSerial(DeviceConfig(fields), serial);
        const auto outcome = test::runToOutcome(std::move(saving));
        // A save that never ends fails on this check; one that ended with an exception is thrown
        // again on the next line, so neither passes unnoticed.
        ASSERT_TRUE(outcome.finished());
        outcome.rethrow();
    }

    // One attempt of the connection page's connect flow, run to its end.
    void connectArm(FakeController &fake)
    {
        // Built at the first connect, when the container and the shell are available, and kept for
        // the second arm, so both arms go through the same flow object.
        if (!flow) {
            ArmConnectFlow::Dependencies dependencies;
            dependencies.notices = &connectNoticeBoard;
            // The callback reads the shell member when it is called, not when the flow is built.
            dependencies.enterControl = [this] { shell->enterControl(); };
            flow = std::make_unique<ArmConnectFlow>(container(), connectingDialog, dependencies);
        }
        ArmConnectRequest request;
        request.host = fake.host();
        request.serial = fake.options().serial;
        request.controllerId = fake.options().controllerId;
        request.displayName = request.serial;
        const auto outcome = test::runToOutcome(flow->connectToArm(std::move(request)), 30s);
        ASSERT_TRUE(outcome.finished()) << "the connect attempt did not end";
        outcome.rethrow();
        // Exactly one link: none would mean the flow ended without opening the bridge, two that it
        // opened a second one beside it.
        ASSERT_EQ(fake.openBridgeLinkCount(), 1) << "the arm's operational link is open";
    }

    // Null when no item with this key is in the window; the tests rely on that to see that a popup
    // has gone.
    QQuickItem *keyed(const QString &key) { return keyedItem(view, key); }
    bool click(const QString &key) { return clickKeyed(view, key); }

    bool showing(const QString &text) { return visibleTexts(view.rootObject()).contains(text); }

    QStringList methodsOf(const QString &tag) const
    {
        QStringList methods;
        for (const QString &entry : timeline) {
            if (entry.startsWith(tag)) {
                // Drops the tag, so "L:move_once" comes back as "move_once". The timeline begins
                // when the controllers start, so an exact comparison also shows that connecting
                // sent no recorded request.
                methods << entry.mid(tag.size());
            }
        }
        return methods;
    }

    // Reads the fake's own record because the timeline keeps method names without parameters. The
    // record covers the whole test, so counts after a retry include the first attempt.
    QList<QJsonObject> requestsFor(FakeController &fake, const QString &method) const
    {
        QList<QJsonObject> requests;
        for (const QJsonObject &request : fake.bridgeRequests("api_request")) {
            if (request.value("method").toString() == method) {
                requests.append(request);
            }
        }
        return requests;
    }

    QJsonArray moveTarget(FakeController &fake) const
    {
        // The last move counts, which after a retry is the second attempt. With no move the result
        // is an empty array, which differs from any six-joint pose and fails the comparison
        // without reading past the end.
        const QList<QJsonObject> moves = requestsFor(fake, "move_once");
        return moves.isEmpty() ? QJsonArray()
                               : moves.last().value("params").toObject().value("target").toObject().value("q_rad").toArray();
    }

    bool linksClosed() { return left->openBridgeLinkCount() == 0 && right->openBridgeLinkCount() == 0; }

    QList<QHostAddress> addresses;
    std::unique_ptr<FakeController> left;
    std::unique_ptr<FakeController> right;
    QStringList timeline;
    QQuickView view;
    // Takes the view by reference and must therefore stay declared after it. Diagnostics are
    // recorded because SetUp and the exit tests look for a live recorder and its files.
    ApplicationSurroundings surroundings{view, ApplicationSurroundings::Diagnostics::recorded};
    ControlAppShellState *shell = nullptr;
    SnackBarMessenger connectNotices;
    // Writes to the messenger declared just above, so that order must stay. These notices belong
    // to the connect flow; the disconnect notice is read from the shell's own messenger.
    ConnectionPageNotices connectNoticeBoard{connectNotices};
    ConnectingDialogState connectingDialog;
    std::unique_ptr<ArmConnectFlow> flow;
};

} // namespace

TEST_F(ShellDisconnectExitEndToEnd, DisconnectParksLeftThenRightHoldsOnlyTheDisabledArmThenDisablesAndClosesLinks)
{
    // With its joints disabled, the right arm has to be enabled in a hold before it can move back.
    // The left arm stays enabled and must go straight to its move.
    for (FakeMotor &joint : right->arm().joints) {
        joint.enable = false;
    }
    ASSERT_TRUE(click("shell.disconnect"));
    // Either wording of the confirmation dialog is accepted.
    ASSERT_TRUE(waitUntil([&] { return showing("确认全部断开？") || showing("断开连接"); }));
    ASSERT_TRUE(click("shell.disconnect-confirm"));

    ASSERT_TRUE(waitUntil([&] { return container().read(connectedArmsProvider).isEmpty(); }, 40000ms));
    // The arms may leave the provider's list before the fakes see their sockets close, so the
    // links are waited for separately.
    EXPECT_TRUE(waitUntil([&] { return linksClosed(); }));
    EXPECT_EQ(methodsOf("L:"), (QStringList{"move_once", "set_gripper_torque", "disable"}));
    EXPECT_EQ(methodsOf("R:"), (QStringList{"enable_hold", "move_once", "set_gripper_torque", "disable"}));
    // In the expected run the left arm's requests are entries 0 to 2 and the right arm's 3 to 6,
    // so this compares 2 with 3. A missing left "disable" would give -1 and pass here, but the
    // exact lists above already exclude that.
    EXPECT_LT(timeline.lastIndexOf("L:disable"), timeline.indexOf("R:enable_hold")) << timeline.join(' ').toStdString();
    EXPECT_EQ(moveTarget(*left), jsonArray(kLeftInitialPose));
    EXPECT_EQ(moveTarget(*right), jsonArray(kRightInitialPose));

    EXPECT_EQ(container().read(connectionStatusProvider), "未连接");
    EXPECT_FALSE(container().read(activeArmIdProvider).has_value());
    EXPECT_EQ(shell->currentTab(), "connection");
    // The notice may appear a little after the arms are gone, so it is waited for. It has to match
    // a whole line of the messenger.
    EXPECT_TRUE(waitUntil([&] { return shell->messenger()->currentLines().contains(kDisconnectedNotice); }, 5000ms));
    EXPECT_TRUE(view.isVisible());
}

TEST_F(ShellDisconnectExitEndToEnd, AFailedMoveKeepsLinksAndStateAndRetryResumesFromTheStop)
{
    // Only the left arm fails. It is parked first, so the failure must stop the sequence before
    // the right arm receives a move.
    left->setOperationScript(2, QStringLiteral("FAILED"), true);
    ASSERT_TRUE(click("shell.disconnect"));
    ASSERT_TRUE(click("shell.disconnect-confirm"));
    ASSERT_TRUE(waitUntil([&] { return showing("断开未完成"); }, 40000ms));
    ASSERT_NE(keyed("shell.disconnect-force"), nullptr) << "a plain disconnect offers the forced exit too";
    EXPECT_TRUE(showing("强制退出（不回位）"));
    EXPECT_TRUE(showing("保留连接"));
    EXPECT_EQ(left->openBridgeLinkCount(), 1);
    EXPECT_EQ(right->openBridgeLinkCount(), 1);
    EXPECT_EQ(container().read(connectedArmsProvider).size(), 2);
    EXPECT_TRUE(requestsFor(*right, "move_once").isEmpty()) << "the right arm waits for the left";
    EXPECT_EQ(requestsFor(*left, "disable").size(), 1) << "the arm whose move failed is disabled";

    // Changed before the retry is clicked, because the retry sends a new move that has to find the
    // new script.
    left->setOperationScript(2, QStringLiteral("SUCCEEDED"), true);
    ASSERT_TRUE(click("shell.disconnect-retry"));
    ASSERT_TRUE(waitUntil([&] { return container().read(connectedArmsProvider).isEmpty(); }, 40000ms));
    EXPECT_TRUE(waitUntil([&] { return linksClosed(); }));
    // Totals over both attempts: the left arm has its failed move and the repeated one, the right
    // arm just the one from the retry.
    EXPECT_EQ(requestsFor(*left, "move_once").size(), 2);
    EXPECT_EQ(requestsFor(*right, "move_once").size(), 1);
    EXPECT_EQ(moveTarget(*left), jsonArray(kLeftInitialPose));
    // The retry starts again from the stop: it finds the left arm disabled by the failed attempt and holds
    // it before moving it back.
    const QStringList leftMethods = methodsOf("L:");
    // Everything after the first "disable" belongs to the retry. If the first attempt sent
    // "move_once disable", indexOf gives 1 and the slice starts at entry 2. Without a "disable" it
    // would start at 0, with a move, and the comparison would fail.
    const QStringList retried = leftMethods.mid(leftMethods.indexOf("disable") + 1);
    EXPECT_EQ(retried.mid(0, 2), (QStringList{"enable_hold", "move_once"})) << leftMethods.join(' ').toStdString();
    // The failed attempt never disabled the right arm, so its list has no "enable_hold".
    EXPECT_EQ(methodsOf("R:"), (QStringList{"move_once", "set_gripper_torque", "disable"}));
    EXPECT_TRUE(view.isVisible());
}

TEST_F(ShellDisconnectExitEndToEnd, ExitAsksToConfirmThenParksDisablesClosesAndClosesTheWindowAfterTheRecorder)
{
    // QWindow::close returns false when the close event is refused. The shell refuses it and asks
    // first, so the window is still there for the clicks.
    EXPECT_FALSE(view.close());
    ASSERT_TRUE(waitUntil([&] { return showing("确认退出"); }));
    EXPECT_FALSE(view.close()) << "a second close request while asking changes nothing";
    // Starts as true, so the check below also fails if the window's signal never arrives.
    bool recorderOpenWhenWindowWent = true;
    // The recorder is looked at in the moment the window hides. A look after the wait could not
    // tell whether it was closed before or after that.
    QObject::connect(&view, &QWindow::visibleChanged, &view, [&](bool visible) {
        if (!visible) {
            recorderOpenWhenWindowWent = GuiDiagnostics::current() != nullptr;
        }
    });

    ASSERT_TRUE(click("shell.exit-confirm"));
    ASSERT_TRUE(waitUntil([&] { return !view.isVisible(); }, 40000ms));
    EXPECT_FALSE(recorderOpenWhenWindowWent) << "the recorder is closed before the window goes";
    // Searches the subdirectories too, so the test does not depend on how the recorder names its
    // folders; one health.json is enough.
    QDirIterator health(surroundings.diagnosticsPath(), {"health.json"}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_TRUE(health.hasNext());
    EXPECT_EQ(moveTarget(*left), jsonArray(kLeftInitialPose));
    EXPECT_EQ(moveTarget(*right), jsonArray(kRightInitialPose));
    EXPECT_EQ(requestsFor(*left, "disable").size(), 1);
    EXPECT_EQ(requestsFor(*right, "disable").size(), 1);
    EXPECT_TRUE(waitUntil([&] { return linksClosed(); }));
}

TEST_F(ShellDisconnectExitEndToEnd, WithParkingFailingTheWindowAndLinksStayAndForceExitStopsAndDisablesWithoutMoving)
{
    left->setOperationScript(2, QStringLiteral("FAILED"), true);
    EXPECT_FALSE(view.close());
    ASSERT_TRUE(click("shell.exit-confirm"));
    ASSERT_TRUE(waitUntil([&] { return showing("退出未完成"); }, 40000ms));
    EXPECT_TRUE(showing("保留窗口"));
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(left->openBridgeLinkCount(), 1);
    EXPECT_EQ(right->openBridgeLinkCount(), 1);
    EXPECT_NE(GuiDiagnostics::current(), nullptr);
    // Counted after the failed attempt and before forcing, so the later comparison covers the
    // forced exit alone.
    const qsizetype leftMovesBefore = requestsFor(*left, "move_once").size();

    ASSERT_TRUE(click("shell.disconnect-force"));
    ASSERT_TRUE(waitUntil([&] { return !view.isVisible(); }, 40000ms));
    EXPECT_EQ(requestsFor(*left, "move_once").size(), leftMovesBefore) << "forcing moves no arm";
    EXPECT_TRUE(requestsFor(*right, "move_once").isEmpty());
    EXPECT_EQ(requestsFor(*right, "disable").size(), 1);
    // A lower bound, since the exact number of repeated disables is not part of what is tested
    // here.
    EXPECT_GE(requestsFor(*left, "disable").size(), 2) << "disabled after the failed move and again when forcing";
    EXPECT_TRUE(waitUntil([&] { return linksClosed(); }));
    EXPECT_EQ(GuiDiagnostics::current(), nullptr);
}

TEST_F(ShellDisconnectExitEndToEnd, TheDeveloperChipOpensTheActiveArmsTuningAndWritesOnlyAfterEachConfirmation)
{
    const std::optional<ArmConnection> active = container().read(activeArmConnectionProvider);
    ASSERT_TRUE(active);
    // The test does not assume which arm is active after two connects; it picks the fake whose
    // serial matches the active connection.
    FakeController &arm = active->serial() == left->options().serial ? *left : *right;
    // The chip shows only with developer mode on; its gate still holds when tapped without it.
    auto *bar = view.rootObject()->findChild<GlobalStatusBarState *>();
    ASSERT_NE(bar, nullptr);
    // Called directly because there is no chip to click yet. The gate must answer with a notice
    // and send no request to the gateway.
    bar->tapChip("developer");
    EXPECT_TRUE(waitUntil([&] { return showing("请先为当前 SN 开启开发者模式"); }, 5000ms));
    EXPECT_TRUE(arm.gatewayRequests("get_motor_tuning").isEmpty());

    // Turns developer mode on for this serial and keeps the slot the arm already has.
    placeOnSlot(arm.options().serial, active->slot(), true);
    arm.setGatewayHandler("get_motor_tuning", [](const QJsonObject &) {
        return QJsonObject{{"type", "motor_tuning"},
                           {"tuning", QJsonObject{{"0x01", QJsonObject{{"vel_kp", 3.0}}}}},
                           {"base_tuning", QJsonObject{{"0x01", QJsonObject{{"vel_kp", 3.0}}}}}};
    });
    arm.setGatewayHandler("save_initial_pose", [](const QJsonObject &) {
        return QJsonObject{{"type", "initial_pose_saved"}, {"requires_restart", false}};
    });

    ASSERT_TRUE(click("shell.status.developer"));
    // The control can exist before it is visible, so both are checked before it is clicked.
    ASSERT_TRUE(waitUntil([&] { return keyed("admin.initial") && keyed("admin.initial")->isVisible(); }, 10000ms));
    const QJsonObject read = arm.gatewayRequests("get_motor_tuning").first();
    EXPECT_EQ(read.value("sn").toString(), arm.options().serial);
    // The reply's motor "0x01" appears under the key "1-vel_kp", and its value 3.0 as text with
    // one decimal.
    EXPECT_EQ(keyed("admin.parameter.1-vel_kp")->property("text").toString(), "3.0");

    ASSERT_TRUE(click("admin.initial"));
    ASSERT_TRUE(click("admin.initial.cancel"));
    // The popup has to be gone before the button is clicked again; otherwise the next lookup could
    // find the old one.
    ASSERT_TRUE(waitUntil([&] { return !keyed("admin.initial.cancel"); }, 5000ms)) << "a closed popup leaves the window";
    EXPECT_TRUE(arm.gatewayRequests("save_initial_pose").isEmpty()) << "cancelling writes nothing";
    ASSERT_TRUE(click("admin.initial"));
    ASSERT_TRUE(click("admin.initial.confirm"));
    ASSERT_TRUE(waitUntil([&] { return !arm.gatewayRequests("save_initial_pose").isEmpty(); }, 10000ms));
    const QJsonObject recorded = arm.gatewayRequests("save_initial_pose").first();
    EXPECT_EQ(recorded.value("sn").toString(), arm.options().serial);
    EXPECT_EQ(recorded.value("slot").toString(), enumName(active->slot()));
    EXPECT_EQ(recorded.value("positions").toArray().size(), 6) << "the arm's live joints";
    // Recording the initial pose must not write the motor tuning as well.
    EXPECT_TRUE(arm.gatewayRequests("save_motor_tuning").isEmpty());

    // The confirmation has gone before the operator closes the dialog.
    ASSERT_TRUE(waitUntil([&] { return !keyed("admin.initial.confirm"); }, 5000ms));
    ASSERT_TRUE(click("admin.close"));
    EXPECT_TRUE(waitUntil([&] { return !keyed("admin.close"); }, 5000ms));
    EXPECT_EQ(arm.openBridgeLinkCount(), 1) << "the tuning exchange leaves the arm's link alone";
}
