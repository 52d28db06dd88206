/*
 * Runs the application's connect flow against a fake controller and checks what the operator and
 * the providers see. An attempt talks to the gateway, selects the arm, then opens the bridge link
 * that stays in use; the gateway link is closed afterwards. Tests script the fake or shorten the
 * fixture's timings first, call connect, then read the notices, the provider container and the
 * fake's link counts. A table of refusals drives the failure cases, while separate tests cover
 * success, disposal midway and an occupied slot.
 */
#include "connect_flow_fixture.h"

#include "support/qt_test_printers.h"

#include "kestrix_gui_core/communication/arm_session_readiness_exception.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_connect_flow.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace std::chrono_literals;

namespace kestrix::e2e {
namespace {

using testing::FakeController;
using testing::FakeReplyFault;

bool eventually(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

class ConnectFlowEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        // The published links belong to the providers; the shell's disconnect would dispose them.
        for (const auto &[slot, link] : container().read(communicatorBySlotProvider)) {
            delete link;
        }
    }

    // The fake sees a link close some time after the flow lets go of it, so both counts are
    // awaited. Called at the end of tests in which no connection may survive.
    void expectNoLinkOpen()
    {
        EXPECT_TRUE(eventually([&] { return controller().openGatewayLinkCount() == 0; }));
        EXPECT_TRUE(eventually([&] { return controller().openBridgeLinkCount() == 0; }));
    }
};

TEST_F(ConnectFlowEndToEnd, ConnectReachesConnectedWithProvidersPublishedInOrderAndLiveJoints)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    // Starting from the other slot makes the flow's choice of slot a real change, which the
    // expected order below relies on for its first entry.
    container().set(activeArmSlotProvider, ArmSlot::right);
    QStringList changes;
    std::vector<ProviderSubscription> subscriptions;
    // Records the provider's name on each change and ignores the value, so `changes` becomes a log
    // of the publishing order across providers of different types.
    auto track = [&](const auto &provider, const char *name) {
        subscriptions.push_back(container().listen(provider, [&changes, name](const auto &) { changes << name; }));
    };
    track(activeArmSlotProvider, "activeArmSlot");
    track(connectedArmsProvider, "connectedArms");
    track(activeArmIdProvider, "activeArmId");
    track(connectedArmInstancesProvider, "connectedArmInstances");
    track(communicatorBySlotProvider, "communicatorBySlot");
    track(communicatorByArmIdProvider, "communicatorByArmId");
    track(selectedRobotProvider, "selectedRobot");
    track(communicatorProvider, "communicator");
    track(armSessionStatusByArmIdProvider, "armSessionStatusByArmId");
    QStringList statusTexts;
    subscriptions.push_back(
        container().listen(connectionStatusProvider, [&statusTexts](const QString &text) { statusTexts << text; }));

    connect(request());

    EXPECT_EQ(container().read(connectionStatusProvider), QStringLiteral("已连接"));
    EXPECT_EQ(statusTexts, (QStringList{"连接中", "状态同步中", "已连接"}));
    // Changes before the first activeArmSlot are cut off. From there the list must match exactly,
    // so a repeated or additional publication fails as well as a wrong order.
    const qsizetype first = changes.indexOf("activeArmSlot");
    ASSERT_GE(first, 0);
    EXPECT_EQ(changes.mid(first), (QStringList{"activeArmSlot", "connectedArms", "activeArmId", "connectedArmInstances",
                                               "communicatorBySlot", "communicatorByArmId", "selectedRobot",
                                               "communicator", "armSessionStatusByArmId"}));
    const std::optional<ArmConnection> connection = container().read(activeArmConnectionProvider);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->serial(), controller().options().serial);
    EXPECT_EQ(connection->armId(), controller().options().armId);
    EXPECT_EQ(connection->wsPort(), 8889);
    EXPECT_EQ(connection->fields().swVersion, std::optional<QString>("2.4.0"));
    EXPECT_EQ(container().read(activeArmSessionStatusProvider)->phase(), ArmConnectionPhase::operational);
    EXPECT_EQ(container().read(connectedControllerIpProvider), std::optional<QString>(host()));

    EXPECT_EQ(shownNotices(), QStringList{"已连接机械臂，开始控制吧"});
    EXPECT_EQ(enterControlCalls(), 1);
    EXPECT_FALSE(dialog().isOpen());
    // The gateway link serves the selection alone and closes once the arm is connected. The bridge
    // link must remain, and exactly once.
    EXPECT_TRUE(eventually([&] { return controller().openGatewayLinkCount() == 0; }));
    EXPECT_EQ(controller().openBridgeLinkCount(), 1);

    controller().arm().joints[2].position = 0.75;
    // The callback is empty because the subscription itself is what matters: it keeps the state
    // listener in use while joints are read. Index 2 of the fake's array is joint 3 in the
    // provider, which counts from 1.
    const ProviderSubscription live = container().listen(robotStateListenerProvider, [](const auto &) {});
    EXPECT_TRUE(eventually([&] {
        const JointStates joints = container().read(activeJointStatesProvider);
        return joints.contains(3) && qAbs(joints.value(3).position() - 0.75) < 1e-9;
    }));
}

// One scripted refusal of the controller and the text the operator reads.
struct FailureCase {
    // Also becomes part of the test's name in GoogleTest, so it must be unique in the table and
    // hold just letters, digits and underscores.
    const char *name;
    // Runs once the fake has started and before the connect, and may shorten the flow's time
    // limits as well as change replies.
    std::function<void(FakeController &, ArmConnectTimings &)> script;
    // A function, so that the text is produced when the test runs and not while the table is built
    // during static initialisation. The last row needs this, as it calls into the application.
    std::function<QString()> expectedText;
};

QJsonObject selectError(const QString &reason, const QString &details)
{
    QJsonObject frame{{"type", "select_error"}, {"reason", reason}};
    // An empty `details` leaves the key out altogether, so such rows cover a reply without the
    // field and not one with an empty string.
    if (!details.isEmpty()) {
        frame.insert("details", details);
    }
    return frame;
}

std::function<void(FakeController &, ArmConnectTimings &)> refuseSelection(QString reason, QString details)
{
    // The strings are captured by value because the lambda is stored in the table and runs long
    // after this function has returned.
    return [reason, details](FakeController &controller, ArmConnectTimings &) {
        controller.setSelectReply(selectError(reason, details));
    };
}

std::function<QString()> text(const char *value)
{
    return [value] { return QString::fromUtf8(value); };
}

// Four rows share the reason not_ready and differ in their details, which choose the text:
// "runtime partially active" gets its own message, while "joint 3 offline" matches no special case
// and is quoted in the general one. The reason weird_state is likewise quoted when there are no
// details to show.
const FailureCase kFailureCases[] = {
    {"NoArmsListReply",
     [](FakeController &controller, ArmConnectTimings &) {
         controller.setReplyFault("list_arms", FakeReplyFault{true});
     },
     text("控制器没有返回协议与固件信息，已拒绝进入控制状态。")},
    {"ProductOfAnotherKind",
     [](FakeController &controller, ArmConnectTimings &) {
         // Starts from the fake's regular reply and changes a single field, so the refusal can
         // come from the product kind alone.
         QJsonObject reply = controller.armsListReply();
         QJsonObject profile = reply.value("product_profile").toObject();
         profile.insert("product_kind", "varnel");
         reply.insert("product_profile", profile);
         controller.setArmsListReply(reply);
     },
     text("控制器与当前应用产品不匹配。")},
    {"UnprovisionedProfile",
     [](FakeController &controller, ArmConnectTimings &) {
         QJsonObject reply = controller.armsListReply();
         // With the profile missing from the arms list and the capability switched off, the status
         // comes from the separate get_product_profile request answered below.
         reply.remove("product_profile");
         reply.insert("capabilities", QJsonObject{{"single_arm_setup_v1", false}});
         controller.setArmsListReply(reply);
         controller.setGatewayHandler("get_product_profile", [](const QJsonObject &) {
             return QJsonObject{{"type", "product_profile"}, {"status", "unprovisioned"}};
         });
     },
     text("控制器尚未配置 Product Profile")},
    {"InvalidSerial", refuseSelection("invalid_sn", {}), text("没有找到这台机械臂，请刷新列表后重试。")},
    {"NotReadyPartiallyActive", refuseSelection("not_ready", "runtime partially active"),
     text("设备控制进程状态不完整，为保护机械臂已取消本次连接，请重启设备后再试。")},
    {"NotReadyConfigMissing", refuseSelection("not_ready", "arm config is missing"),
     text("设备运行配置缺失，请联系售后处理。")},
    {"NotReadyNotRunning", refuseSelection("not_ready", "driver not running"),
     text("设备驱动未在运行，请稍后重试；若多次失败请重启设备。")},
    {"NotReadyOther", refuseSelection("not_ready", "joint 3 offline"),
     text("机械臂尚未就绪（joint 3 offline），请确认机械臂供电与线缆连接后重试。")},
    {"UnknownReasonWithoutDetails", refuseSelection("weird_state", {}),
     text("连接没有成功（weird_state），请稍后再试。")},
    {"AcknowledgementOfAnotherStatus",
     [](FakeController &controller, ArmConnectTimings &timings) {
         // An acknowledgement with another status is ignored, not treated as a refusal, so the
         // attempt ends by running out of time. The shorter limit keeps that wait at 1.5 s. The
         // next row does the same with a foreign serial.
         timings.selection = 1500ms;
         controller.setSelectReply(
             {{"type", "select_ack"}, {"status", "pending"}, {"sn", controller.options().serial}});
     },
     text("连接超时了，请确认机械臂已开机，并和当前电脑在同一网络后重试。")},
    {"AcknowledgementOfAnotherArm",
     [](FakeController &controller, ArmConnectTimings &timings) {
         timings.selection = 1500ms;
         controller.setSelectReply({{"type", "select_ack"}, {"status", "started"}, {"sn", "OTHER-SERIAL"}});
     },
     text("连接超时了，请确认机械臂已开机，并和当前电脑在同一网络后重试。")},
    {"HandshakeNeverOperational",
     [](FakeController &controller, ArmConnectTimings &timings) {
         // Selection succeeds here and the bridge handshake is what fails: without the hello the
         // session does not become operational, and the attempt gives up after 1.5 s.
         timings.operationalSession = 1500ms;
         controller.setAutoHello(false);
     },
     [] {
         return describeArmSessionReadinessError(ArmSessionReadinessException(QStringLiteral("state_sync_timeout"),
                                                                              QStringLiteral("session_hello_missing")));
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const FailureCase &row, std::ostream *out)
{
    *out << row.name;
}

// Adds the table row as a parameter to the ordinary fixture, so failure cases share its teardown
// and its link check.
class ConnectFailureMatrix : public ConnectFlowEndToEnd, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFailureMatrix, FailureShowsItsTextClosesEveryLinkAndRestoresTheStatus)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    // The row may edit the fixture's timings in place, so it has to run before the connect below.
    GetParam().script(controller(), timings);

    connect(request());

    EXPECT_EQ(shownNotices(), QStringList{GetParam().expectedText()});
    EXPECT_EQ(container().read(connectionStatusProvider), QStringLiteral("连接失败"));
    // A refused attempt must leave no trace in the providers: no session status, no connected arm,
    // and no attempt still counted as running.
    EXPECT_EQ(container().read(armSessionStatusBySlotProvider).size(), 0);
    EXPECT_EQ(container().read(connectedArmsProvider).size(), 0);
    EXPECT_FALSE(dialog().isOpen());
    EXPECT_EQ(flow().runningAttemptCount(), 0);
    expectNoLinkOpen();
}

INSTANTIATE_TEST_SUITE_P(Scripted, ConnectFailureMatrix, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The acknowledgement's port decides the operational link; a late error answering an earlier request
// does not fail the selection.
TEST_F(ConnectFlowEndToEnd, SelectionTakesTheBridgePortOfItsAcknowledgementAndIgnoresEarlierErrors)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    FakeController *fake = &controller();
    controller().setGatewayHandler("get_end_effector_config", [fake](const QJsonObject &request) {
        // Sent while the request is still being handled, so this error is on its way before the
        // proper reply returned below. It carries no request_id that would tie it to a request.
        fake->sendToGateway(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"type", "error"}, {"reason", "stale_request"}}).toJson(QJsonDocument::Compact)));
        return QJsonObject{{"type", "end_effector_config"},
                           {"request_id", request.value("request_id")},
                           {"status", "ready"},
                           {"controller_id", fake->options().controllerId},
                           {"sn", request.value("sn")},
                           {"end_effector", QJsonObject{{"type", "none"}}}};
    });
    // The port is sent as a string and must come out as the number 8889. The status
    // already_started has to be accepted just like a fresh start.
    controller().setSelectReply({{"type", "select_ack"},
                                 {"status", "already_started"},
                                 {"sn", fake->options().serial},
                                 {"bridge_port", "8889"}});

    connect(request());

    EXPECT_EQ(container().read(connectionStatusProvider), QStringLiteral("已连接"));
    EXPECT_EQ(container().read(activeArmConnectionProvider)->wsPort(), 8889);
}

TEST_F(ConnectFlowEndToEnd, DisposingThePageMidAttemptClosesEverySocketQuietly)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    // Keeps the selection from being answered, so the attempt is still waiting when the page goes
    // away.
    controller().setReplyFault("select_sn", FakeReplyFault{true});
    // QObject::connect is spelled out because plain connect in this class is the fixture's call
    // that runs the flow. The flow is disposed from inside the fake's signal, at the moment the
    // selection request arrives.
    QObject::connect(&controller(), &FakeController::gatewayFrameReceived, &controller(), [this](const QString &text) {
        if (text.contains(QLatin1String("select_sn"))) {
            flow().dispose();
        }
    });

    connect(request(), 5s);

    // Disposal is not a failure: the status returns to not connected instead of showing the failed
    // text, and no notice appears.
    EXPECT_TRUE(eventually([&] { return container().read(connectionStatusProvider) == QStringLiteral("未连接"); }));
    EXPECT_EQ(container().read(armSessionStatusBySlotProvider).size(), 0);
    EXPECT_TRUE(shownNotices().isEmpty());
    expectNoLinkOpen();
}

TEST_F(ConnectFlowEndToEnd, AnArmIsRefusedWhenAnotherConnectedArmHoldsItsSlot)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    ArmConnection::Fields other;
    other.serial = QStringLiteral("KX6A-000999");
    other.armId = QStringLiteral("arm-other");
    // Another arm already holds the left slot, the one the fake's arm is configured for.
    // Publishing it directly avoids connecting a second controller.
    container().set(connectedArmsProvider, BySlot<ArmConnection>{{ArmSlot::left, ArmConnection(other)}});

    connect(request());

    ASSERT_EQ(shownNotices().size(), 1);
    EXPECT_TRUE(shownNotices().first().startsWith(controller().options().serial + QStringLiteral(" 的设备配置槽位")));
    EXPECT_TRUE(shownNotices().first().contains(QStringLiteral("arm-other")));
    // The conflict is found before anything is sent to the gateway, so the controller is not asked
    // to start an arm that cannot be used.
    EXPECT_TRUE(controller().gatewayFrames().isEmpty());
    // The refused attempt must not replace or remove the arm that was there first.
    EXPECT_EQ(container().read(connectedArmsProvider).get(ArmSlot::left)->serial(), other.serial);
}

} // namespace
} // namespace kestrix::e2e
