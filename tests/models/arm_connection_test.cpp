/*
 * Pins two results in which order matters: the text map made from a connection, where the sequence
 * of keys is part of the result, and the label of a session status, where the first matching rule
 * decides. The map tests start from one small set of fields and change or add to it. The label
 * test runs one table through both the free function and the status's own method. The last test
 * fixes the defaults and the equality of a status.
 */
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/arm_session_status.h"

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

// The optional names and ids aren't listed, so they stay without a value. Tests that need them set
// them on the returned copy.
ArmConnection::Fields minimalFields()
{
    return {.slot = ArmSlot::left,
            .ip = QStringLiteral("10.0.0.5"),
            .serial = QStringLiteral("SN001"),
            .wsPort = 8889,
            .armModel = ArmModel::mk6,
            .mountMode = MountMode::upright,
            .cameraConnectionMode = CameraConnectionMode::autoDetect,
            .displayName = QString()};
}

// The fault flags can be absent or zero, which are different inputs that must lead to the same
// label. The other phases are built directly in the table.
ArmSessionStatus operational(const QString &reason, bool motionReady, std::optional<qint64> faultFlags = std::nullopt)
{
    // C++20 requires designated initializers in the order the members are declared, so faultFlags
    // has to stay before motionReady.
    return ArmSessionStatus(ArmConnectionPhase::operational, reason,
                            {.faultFlags = faultFlags, .motionReady = motionReady});
}

} // namespace

TEST(SelectedRobotMap, LeavesOutAbsentNamesButAlwaysHasTheDisplayName)
{
    const OrderedTextMap map = ArmConnection(minimalFields()).toSelectedRobotMap();
    // The keys that remain keep the relative order of the full list in the next test. Leaving out
    // sw_version, for example, just closes the gap between display_name and
    // camera_connection_mode.
    EXPECT_EQ(map.keys(), QStringList({"ip", "serial", "ws_port", "display_name", "camera_connection_mode", "arm_slot",
                                       "mount_mode", "arm_model"}));
    // The display name was given as a null QString, which Qt compares equal to an empty one. The
    // contains check makes sure that the key itself is there and not left out like the optional
    // names.
    EXPECT_EQ(map.value("display_name"), "");
    EXPECT_TRUE(map.contains("display_name"));
    EXPECT_EQ(map.value("ws_port"), "8889");
    EXPECT_EQ(map.value("camera_connection_mode"), "auto_detect");
    EXPECT_EQ(map.value("arm_slot"), "left");
    EXPECT_EQ(map.value("mount_mode"), "upright");
    EXPECT_EQ(map.value("arm_model"), "mk6");
}

TEST(SelectedRobotMap, ListsEveryPresentFieldInItsFixedOrder)
{
    ArmConnection::Fields fields = minimalFields();
    fields.slot = ArmSlot::right;
    fields.wsPort = 9000;
    fields.armModel = ArmModel::mk5;
    fields.mountMode = MountMode::side;
    fields.cameraConnectionMode = CameraConnectionMode::disconnected;
    fields.displayName = QStringLiteral("工位一");
    fields.armId = QStringLiteral("arm-1");
    fields.cameraId = QStringLiteral("cam-1");
    fields.remoteDisplayName = QStringLiteral("remote");
    fields.hostDisplayName = QStringLiteral("host");
    fields.swVersion = QStringLiteral("1.2.3");
    const OrderedTextMap map = ArmConnection(fields).toSelectedRobotMap();
    // The entries are compared as a list, so a key that moves fails the test even when all the
    // values are right. Numbers and enum values must come out as text, such as "9000" for the port
    // and "mk5" for the model.
    const QList<OrderedTextMap::Entry> expected{
        {"ip", "10.0.0.5"},
        {"serial", "SN001"},
        {"ws_port", "9000"},
        {"display_name", "工位一"},
        {"sw_version", "1.2.3"},
        {"host_display_name", "host"},
        {"remote_display_name", "remote"},
        {"camera_connection_mode", "disconnected"},
        {"arm_slot", "right"},
        {"mount_mode", "side"},
        {"arm_model", "mk5"},
        {"arm_id", "arm-1"},
        {"camera_id", "cam-1"},
    };
    EXPECT_EQ(map.entries(), expected);
}

// Four of the optionals hold an empty text here, while armId holds no value at all. Both cases
// must leave the key out, unlike an empty display name, which stays in the map.
TEST(SelectedRobotMap, EmptyOptionalTextsCountAsAbsent)
{
    ArmConnection::Fields fields = minimalFields();
    fields.cameraId = QString();
    fields.swVersion = QString();
    fields.hostDisplayName = QString();
    fields.remoteDisplayName = QString();
    const OrderedTextMap map = ArmConnection(fields).toSelectedRobotMap();
    for (const char *key : {"camera_id", "sw_version", "host_display_name", "remote_display_name", "arm_id"}) {
        EXPECT_FALSE(map.contains(key)) << key;
    }
}

// For the operational phase the rows fix this order: nonzero fault flags, then the two reasons
// that mean waiting while motion isn't ready, then any other reason as a fault, then not ready,
// then connected. For example, feedback_unavailable waits for the motors when motionReady is
// false, but is a fault when it is true. The reason texts "" and "operational" count as no reason.
// In the stale phase fault flags are ignored.
TEST(ArmSessionStatusLabel, FollowsTheFirstRuleThatHolds)
{
    const struct {
        const char *name;
        std::optional<ArmSessionStatus> status;
        const char *label;
    } rows[] = {
        {"fault flags win over readiness and reason", operational("operational", true, 4), "已连接 · 故障未清除"},
        {"fault flags win over any reason", operational("feedback_unavailable", false, 1), "已连接 · 故障未清除"},
        {"zero fault flags count as none", operational("operational", true, 0), "已连接"},
        {"waiting for motor feedback", operational("feedback_unavailable", false), "已连接 · 等待电机反馈"},
        {"device not ready", operational("device_not_ready", false), "设备未就绪：device_not_ready"},
        {"feedback reason while motion ready is a fault", operational("feedback_unavailable", true),
         "故障：feedback_unavailable"},
        {"device_not_ready while motion ready is a fault", operational("device_not_ready", true),
         "故障：device_not_ready"},
        {"controller state reason", operational("estop_pressed", false), "故障：estop_pressed"},
        {"operational but not yet ready", operational("operational", false), "设备未就绪：等待状态确认"},
        {"empty reason not ready", operational("", false), "设备未就绪：等待状态确认"},
        {"empty reason ready", operational("", true), "已连接"},
        {"ready", operational("operational", true), "已连接"},
        {"stale", ArmSessionStatus(ArmConnectionPhase::stale, "state_timeout"), "状态超时"},
        {"stale ignores fault flags", ArmSessionStatus(ArmConnectionPhase::stale, "x", {.faultFlags = 2}), "状态超时"},
        {"quiescing", ArmSessionStatus(ArmConnectionPhase::quiescing, ""), "正在断开"},
        {"connecting", ArmSessionStatus(ArmConnectionPhase::connecting, "connecting"), "连接中"},
        {"disconnected", ArmSessionStatus(ArmConnectionPhase::disconnected, ""), "未连接"},
        {"syncing", ArmSessionStatus(ArmConnectionPhase::stateSyncing, "waiting_for_fresh_complete_state"),
         "状态同步中"},
        {"no status", std::nullopt, "状态同步中"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(armSessionStatusLabel(row.status), QString::fromUtf8(row.label)) << row.name;
        // A row without a status can be checked through the free function alone, which must then
        // give the same text as the syncing phase.
        if (row.status) {
            EXPECT_EQ(row.status->label(), QString::fromUtf8(row.label)) << row.name;
        }
    }
}

TEST(ArmSessionStatus, UngivenFieldsTakeTheirDefaults)
{
    const ArmSessionStatus status(ArmConnectionPhase::connecting, "connecting");
    EXPECT_EQ(status.stateSeq(), 0);
    EXPECT_FALSE(status.updatedAt().has_value());
    EXPECT_FALSE(status.faultFlags().has_value());
    // An unset stop state reads as the text UNKNOWN and not as an empty string, so code that
    // compares this text has to expect it.
    EXPECT_EQ(status.stopState(), "UNKNOWN");
    EXPECT_FALSE(status.motionReady());
    EXPECT_TRUE(status.invalidFeedbackJoints().isEmpty());
    EXPECT_TRUE(status.faultDiagnostic().isEmpty());
    EXPECT_TRUE(status.controllerDiagnostics().isEmpty());
    // Two statuses built separately from the same values must be equal, and a different stateSeq
    // alone must make them unequal.
    EXPECT_EQ(status, ArmSessionStatus(ArmConnectionPhase::connecting, "connecting"));
    EXPECT_NE(status, ArmSessionStatus(ArmConnectionPhase::connecting, "connecting", {.stateSeq = 1}));
}
