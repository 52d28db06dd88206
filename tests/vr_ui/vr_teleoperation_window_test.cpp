/*
 * Drives the VR page in a window with mouse clicks on one side and a headset client's frames on
 * the other, while fake arms record what reaches them. A test calls open first, which fills the
 * provider container before the page loads; it may then pair a headset and send hand frames.
 * Results are read from the text on screen, the providers and the fake ports. Much of the work
 * between them is asynchronous, so checks poll the event loop until the awaited state appears.
 */
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/vr/vr_teleoperation_screen.h"
#include "kestrix_gui_core/services/vr/vr_arm_port_provider.h"
#include "kestrix_gui_core/services/vr/vr_headset_link.h"
#include "kestrix_gui_core/services/vr/vr_link_options.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_providers.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include "support/await_task.h"
#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/fake_vr_network.h"
#include "support/recorded_files.h"
#include "vr/fake_vr_arm_port.h"
#include "vr/headset_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// An upper limit for waiting on a condition, not a fixed delay, so a generous value costs time
// only when a test fails.
constexpr auto kPatience = 10s;

// The VR page pushed on a navigator as the home panel pushes it, over recording arms and a link on loopback whose
// beacon is recorded. A headset client on 127.0.0.1 plays the headset; the operator uses the mouse.
class VrPageWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Users go before what they use: the client before the page that serves it, and the window
        // before the container its page reads. The last event pass handles what this teardown has
        // queued.
        headset.reset();
        window.reset();
        scope.reset();
        QCoreApplication::processEvents();
    }

    // The last arm listed becomes the active one. Callers wrap this in ASSERT_NO_FATAL_FAILURE,
    // because a failed ASSERT in a helper leaves only the helper and the test would go on without
    // a page.
    void open(QList<ArmSlot> arms = {ArmSlot::right})
    {
        // Both ports write to one list, where the L or R prefix tells their entries apart.
        timeline = std::make_shared<QStringList>();
        ports[ArmSlot::left] = std::make_shared<FakeVrArmPort>("L", timeline);
        ports[ArmSlot::right] = std::make_shared<FakeVrArmPort>("R", timeline);
        auto network = std::make_shared<FakeVrNetwork>();
        // The page shows this interface's address to the operator, although the server itself
        // listens on loopback.
        network->listed = {FakeVrNetwork::ipv4("wlan0", "192.168.1.20")};
        VrLinkOptions options;
        options.listenAddress = QHostAddress::LocalHost;
        // Port 0 lets the system choose a free port, so runs side by side don't collide. Tests
        // read the real port from the link.
        options.serverPort = 0;
        options.network = network;
        // The lambda keeps a copy of the map, so both ports must be in it before this line.
        std::function<std::shared_ptr<VrArmPort>(ArmSlot)> portForSlot =
            [ports = ports](ArmSlot slot) -> std::shared_ptr<VrArmPort> { return ports.value(slot); };
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(vrLinkOptionsProvider, options),
            ProviderOverride::withValue(vrArmPortForSlotProvider, portForSlot),
        });
        // The arms are entered before the window exists, so the page finds them when it loads. The
        // slots asked for decide between the single-arm and the dual-arm card.
        BySlot<ArmConnection> connections;
        BySlot<Pose> poses;
        for (ArmSlot slot : arms) {
            ArmConnection::Fields fields;
            fields.serial = slot == ArmSlot::left ? "SN-L" : "SN-R";
            fields.toolId = "gripper_standard";
            connections.insert(slot, ArmConnection(fields));
            poses.insert(slot, Pose(0.25, -0.05, 0.40, 1.0, 0.0, 0.0, 0.0));
        }
        container().set(connectedArmsProvider, connections);
        container().set(endEffectorPoseBySlotProvider, poses);
        container().set(activeArmSlotProvider, arms.last());
        window = std::make_unique<DialogWindow>();
        ASSERT_TRUE(window->loadPushedPage("kestrix_gui_core/screens/vr/VRTeleoperationScreen.qml"));
        // The page listens for the headset from its start.
        ASSERT_TRUE(waitOnEventLoop([this] { return state()->link().serverPort() != 0; }, kPatience));
        window->settle();
    }

    ProviderContainer &container() { return scope->container(); }
    QObject *navigator() const { return window->object("navigator"); }
    QQuickItem *page() const { return window->pushedPage(); }
    VRTeleoperationScreenState *state() const
    {
        return qobject_cast<VRTeleoperationScreenState *>(page()->property("pageState").value<QObject *>());
    }
    // Empty when no notice is current; otherwise its lines joined by line breaks.
    QString notice() const
    {
        SnackBarMessenger *messenger = state()->messenger();
        return messenger->hasCurrent() ? messenger->currentLines().join('\n') : QString();
    }

    // Returns whether the click succeeded. Settling before the return lets the page react, so that
    // the next check sees the new state.
    bool press(const QString &key)
    {
        const bool clicked = window->click(key);
        window->settle();
        return clicked;
    }
    bool showsSoon(const QString &text)
    {
        return waitOnEventLoop([&] { return window->showing(text); }, kPatience);
    }

    // A headset connects; the operator accepts it on the page.
    void connectHeadset()
    {
        // Needs open first, since the port comes from the page's link. The operator must accept
        // before the wait for the welcome; after that both ends are checked, the client by its
        // message and the page by its status.
        headset = std::make_unique<HeadsetClient>();
        ASSERT_TRUE(headset->open(state()->link().serverPort()));
        ASSERT_TRUE(showsSoon("VR 设备请求连接：127.0.0.1"));
        ASSERT_TRUE(press("vr.pairing.accept"));
        ASSERT_TRUE(headset->waitForText("welcome"));
        ASSERT_TRUE(showsSoon("VR 已连接"));
    }

    // One hand frame of the right controller; every frame after it has been handled once its pong is back.
    void right(double x, bool grip, bool a = false)
    {
        // The sequence number rises with each frame, starting at 1. The grip is sent as an axis at
        // one of its end values.
        headset->sendFrame(QVariantMap{
            {"seq", ++seq},
            {"ts", 1.0},
            {"righthand", QVariantMap{{"PosX", x}, {"GripAxis", grip ? 1.0 : 0.0}, {"Buttons", a ? 1 : 0}}}});
        // The pongs are counted before the ping goes out. Otherwise one left from an earlier frame
        // would end the wait before this frame had been handled.
        const int pongs = headset->textsOfType("pong");
        headset->socket.sendTextMessage(R"({"type":"ping"})");
        ASSERT_TRUE(headset->waitForText("pong", pongs + 1));
        window->settle();
    }

    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<DialogWindow> window;
    std::unique_ptr<HeadsetClient> headset;
    std::shared_ptr<QStringList> timeline;
    QMap<ArmSlot, std::shared_ptr<FakeVrArmPort>> ports;
    qint64 seq = 0;
};

// Each step builds on the one before: switch, headset, A button, grip, then the arm's replies. A
// status is checked before the next input replaces it.
TEST_F(VrPageWindow, TheFollowStatusLeadsFromSwitchOnToTheControllersAnswer)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(window->showing("VR 遥操作"));
    EXPECT_TRUE(window->showing("VR 未连接"));
    EXPECT_TRUE(window->showing("请在 VR 设备中连接至192.168.1.20:" + QString::number(state()->link().serverPort())));
    EXPECT_TRUE(window->showing("遥控未启用"));
    EXPECT_TRUE(window->showing("跟踪的控制器"));

    ASSERT_TRUE(press("vr.enable.switch"));
    ASSERT_TRUE(showsSoon("已启用"));
    EXPECT_TRUE(window->showing("等待 VR 连接"));
    EXPECT_EQ(ports[ArmSlot::right]->holdRequests, 1); // "enable_hold" before any headset

    ASSERT_NO_FATAL_FAILURE(connectHeadset());
    EXPECT_TRUE(window->showing("跟随已暂停"));

    // The A button starts tracking, but without the grip no pose is followed yet, so the page asks
    // for it.
    ASSERT_NO_FATAL_FAILURE(right(0.10, false, true));
    EXPECT_EQ(notice(), "开始跟踪");
    EXPECT_TRUE(window->showing("等待握持键"));
    EXPECT_TRUE(window->showing("按住握持键开始位姿跟随；trigger 控制夹爪。"));
    EXPECT_TRUE(state()->lastDataText().startsWith("最后数据: "));
    EXPECT_TRUE(window->showing(state()->lastDataText()));

    FakeVrArmPort &arm = *ports[ArmSlot::right];
    // Holding publications back makes the state between gripping and sending last. Without the
    // gate it could pass before the text is checked.
    arm.gatePublications();
    // Gripping records this hand pose as the zero, so the later frame at 0.30 stands for a motion
    // of 0.20.
    ASSERT_NO_FATAL_FAILURE(right(0.10, true));
    EXPECT_EQ(notice(), "跟随零点已记录");
    ASSERT_TRUE(showsSoon("等待手柄目标"));
    EXPECT_FALSE(window->showing("按住握持键开始位姿跟随；trigger 控制夹爪。"));
    arm.openPublications();
    ASSERT_TRUE(showsSoon("目标已发送"));
    // The reply is given by hand, so that "sent" and "accepted" can be seen as separate states.
    arm.publications.at(0).onResult(ArmCommandResult("t1", ArmCommandResultType::accepted));
    ASSERT_TRUE(showsSoon("目标已接收"));
    EXPECT_EQ(state()->followColor(), VRTeleoperationScreenState::kCyan);

    // A refusal out of reach explains how to get back; another one says VR stays on.
    ASSERT_NO_FATAL_FAILURE(right(0.30, true));
    // The size is tested first, because at(1) on a shorter list is out of range. The reply must
    // also wait until the target has been written.
    ASSERT_TRUE(
        waitOnEventLoop([&] { return arm.publications.size() == 2 && arm.publications.at(1).written; }, kPatience));
    arm.publications.at(1).onError(std::make_exception_ptr(ArmCommandException("ik_unreachable")));
    ASSERT_TRUE(showsSoon("目标未执行"));
    EXPECT_EQ(state()->followColor(), VRTeleoperationScreenState::kOrange);
    EXPECT_TRUE(window->shown("vr.pose.rejection"));
    EXPECT_TRUE(state()->rejectionText().endsWith(
        "\n将手柄移回可达范围可继续跟随；也可松开握持键，调整手柄位置后重新握住，以当前机械臂位置重新建立跟随基准。"));
    EXPECT_TRUE(window->showing(state()->rejectionText()));
    // A second error on the same publication replaces the first text, so no further hand frame is
    // needed.
    arm.publications.at(1).onError(std::make_exception_ptr(ArmCommandException("transport_busy")));
    ASSERT_TRUE(waitOnEventLoop(
        [&] { return state()->rejectionText().endsWith("\n控制开关保持开启；新的手柄输入获准后会自动恢复。"); },
        kPatience));
    EXPECT_TRUE(container().read(vrGlobalEnabledProvider));
    EXPECT_FALSE(window->saveScreenshot("vr_teleoperation_screen.png").isEmpty());
}

TEST_F(VrPageWindow, ChoosingTheOtherControllerEndsFollowingOnBothSides)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(press("vr.enable.switch"));
    ASSERT_NO_FATAL_FAILURE(connectHeadset());
    ASSERT_NO_FATAL_FAILURE(right(0.10, false, true));
    ASSERT_NO_FATAL_FAILURE(right(0.10, true));
    // Shows that following was under way; otherwise the false results below would prove nothing.
    ASSERT_TRUE(container().read(vrIsFollowingProvider("right")));

    ASSERT_TRUE(press("vr.controller.left"));
    EXPECT_EQ(container().read(vrActiveControllerProvider), "left");
    EXPECT_EQ(notice(), "已切换至 left 控制器");
    EXPECT_TRUE(window->showing("左侧"));
    EXPECT_FALSE(container().read(vrIsFollowingProvider("right")));
    // The zero goes together with the following, so a later start can't measure from an old hand
    // pose.
    EXPECT_FALSE(container().read(vrZeroHandPoseProvider("right")));
    EXPECT_TRUE(container().read(vrTriggerHoldProvider("right"))); // the grip stays as it is
    EXPECT_TRUE(window->showing("跟随已暂停"));
}

TEST_F(VrPageWindow, WithBothArmsTheControllerCardIsTheDualCardAndClosingStopsAndReleasesBoth)
{
    ASSERT_NO_FATAL_FAILURE(open({ArmSlot::left, ArmSlot::right}));
    EXPECT_TRUE(window->showing("双臂控制器"));
    EXPECT_TRUE(window->showing("左手控制左臂，右手控制右臂"));
    EXPECT_TRUE(window->showing("双臂"));
    ASSERT_TRUE(press("vr.enable.switch"));
    // One press of the switch must ask each arm for a hold of its own.
    ASSERT_TRUE(waitOnEventLoop(
        [&] { return ports[ArmSlot::left]->holdRequests == 1 && ports[ArmSlot::right]->holdRequests == 1; },
        kPatience));
    ASSERT_NO_FATAL_FAILURE(connectHeadset());

    // The switch is still on here: leaving the page has to stop and release the arms by itself.
    ASSERT_TRUE(press("vr.back"));
    ASSERT_TRUE(waitOnEventLoop([&] { return navigator()->property("depth").toInt() == 1; }, kPatience));
    // Releasing may still be running when the page has left the navigator, so it needs its own
    // wait. A count of exactly one also shows that no arm is released twice.
    ASSERT_TRUE(waitOnEventLoop(
        [&] {
            return ports[ArmSlot::left]->releasedOwners.size() == 1 &&
                   ports[ArmSlot::right]->releasedOwners.size() == 1;
        },
        kPatience));
    EXPECT_TRUE(timeline->contains("L:stopAndHold"));
    EXPECT_TRUE(timeline->contains("R:stopAndHold"));
    ASSERT_TRUE(headset->waitForClose());
    // The container outlives the page, so state left set here would still be there for a page
    // opened later.
    EXPECT_FALSE(container().read(vrGlobalEnabledProvider));
    EXPECT_FALSE(container().read(vrClientConnectedProvider));
    EXPECT_FALSE(container().read(vrServerRunningProvider));
    EXPECT_FALSE(container().read(vrPageOwnershipProvider)->owner);
}

TEST_F(VrPageWindow, ARejectedHeadsetIsClosedFromThePage)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // The client is opened by hand, because connectHeadset would accept the request.
    headset = std::make_unique<HeadsetClient>();
    ASSERT_TRUE(headset->open(state()->link().serverPort()));
    ASSERT_TRUE(showsSoon("VR 设备请求连接：127.0.0.1"));
    ASSERT_TRUE(press("vr.pairing.reject"));
    ASSERT_TRUE(headset->waitForClose());
    EXPECT_TRUE(showsSoon("VR 未连接"));
}

TEST_F(VrPageWindow, TheSwitchRecordsItsPointerInputAndResultsInTheDiagnostics)
{
    // The folder is declared before the recorder and so is removed after it. Recording starts
    // before the page opens, so that the first press is captured.
    QTemporaryDir folder;
    std::unique_ptr<GuiDiagnostics> recorder =
        awaitTask(GuiDiagnostics::start(folder.filePath(QStringLiteral("run")), QStringLiteral("vr")));
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(press("vr.enable.switch"));
    // The second press waits until activation is complete, so that switching off doesn't overlap
    // switching on and the recorded results keep a fixed order.
    ASSERT_TRUE(waitOnEventLoop(
        [&] { return container().read(vrDynamicModeActivatedBySlotProvider).value(ArmSlot::right); }, kPatience));
    ASSERT_TRUE(showsSoon("已启用"));
    ASSERT_TRUE(press("vr.enable.switch"));
    ASSERT_TRUE(waitOnEventLoop([&] { return ports[ArmSlot::right]->releasedOwners.size() == 1; }, kPatience));
    window->settle();
    // The recorder is closed before its file is read, so that the events are complete on disk.
    awaitTask(recorder->close());

    QMap<QString, QList<QJsonObject>> byKind;
    // Each line is one JSON object. Grouping by kind keeps the order within a kind, so the lists
    // compare as sequences. A line that doesn't parse, such as an empty last one, lands under the
    // empty kind, which isn't read.
    for (const QByteArray &line : recordedBytes(folder.filePath(QStringLiteral("run/events.jsonl"))).split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        byKind[event.value("kind").toString()].append(event.value("data").toObject());
    }
    // The generation is the value at the time of the press: 0 for the first and 1 for the second.
    EXPECT_EQ(byKind.value("vr_toggle_input"),
              (QList<QJsonObject>{QJsonObject{{"requested_enabled", true}, {"generation", 0}},
                                  QJsonObject{{"requested_enabled", false}, {"generation", 1}}}));
    EXPECT_EQ(byKind.value("vr_toggle_result"),
              (QList<QJsonObject>{
                  QJsonObject{{"requested_enabled", true}, {"activated", QJsonArray{true}}, {"enabled", true}},
                  QJsonObject{{"requested_enabled", false}, {"enabled", false}}}));
    const QList<QJsonObject> pointer = byKind.value("vr_switch_pointer");
    // Two presses give a down and an up each, hence four events. The buttons value is Qt's mask: 1
    // while the left button is held and 0 once it is released.
    ASSERT_EQ(pointer.size(), 4);
    EXPECT_EQ(pointer.at(0).value("phase"), "down");
    EXPECT_EQ(pointer.at(0).value("buttons").toInt(), 1);
    EXPECT_GT(pointer.at(0).value("x").toDouble(), 0.0);
    EXPECT_EQ(pointer.at(1).value("phase"), "up");
    EXPECT_EQ(pointer.at(1).value("buttons").toInt(), 0);
}

TEST_F(VrPageWindow, EveryControlIsReachableAndReadableAtTheThreeSizes)
{
    ASSERT_NO_FATAL_FAILURE(open());
    headset = std::make_unique<HeadsetClient>();
    ASSERT_TRUE(headset->open(state()->link().serverPort()));
    ASSERT_TRUE(showsSoon("VR 设备请求连接：127.0.0.1"));
    // Checked with the pairing request open and again with VR enabled, since the two states show
    // different controls. The page is passed as a function, so it can be looked up afresh.
    EXPECT_EQ(window->usabilityProblems([this] { return page(); }), QStringList());
    ASSERT_TRUE(press("vr.pairing.accept"));
    ASSERT_TRUE(press("vr.enable.switch"));
    ASSERT_TRUE(showsSoon("已启用"));
    EXPECT_EQ(window->usabilityProblems([this] { return page(); }), QStringList());
}

} // namespace
