/*
 * Checks how arm status, errors and messages become the texts and flags of the feedback panel, and
 * how fault details are written as JSON. The tests fill an inputs structure, call the builder and
 * compare the view it returns, so no widget is needed. An error, a message, invalid joints or set
 * fault flags can make the panel visible; recovery has stricter conditions of its own.
 */
#include "kestrix_gui_core/widgets/arm_feedback_panel.h"

#include "kestrix_gui_core/models/controller_fault_description.h"
#include "support/robot_state_fixture.h"

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// Each status carries the same first fault and controller diagnostics, even with flags of 0. A
// test therefore chooses through the flags alone whether the fault counts as present.
ArmSessionStatus faultStatus(ArmConnectionPhase phase, qint64 flags, const QString &stopState,
                             QList<int> invalidJoints = {})
{
    ArmSessionStatus::Details details;
    details.faultFlags = flags;
    details.stopState = stopState;
    details.invalidFeedbackJoints = std::move(invalidJoints);
    details.faultDiagnostic = QJsonObject{{"code", "overcurrent"}};
    details.controllerDiagnostics = {QJsonObject{{"layer", "driver_layer"}}};
    return ArmSessionStatus(phase, QStringLiteral("fault_latched"), details);
}

} // namespace

TEST(ArmFeedbackPanelTest, NothingToShowShowsNothing)
{
    EXPECT_EQ(buildArmFeedbackPanelView({}), ArmFeedbackPanelView());
    ArmFeedbackPanelInputs healthy;
    // The recorded first fault and the latched reason are still set here; with flags of 0 they
    // must not open the panel.
    healthy.status = faultStatus(ArmConnectionPhase::operational, 0, "UNKNOWN");
    EXPECT_FALSE(buildArmFeedbackPanelView(healthy).visible);
}

TEST(ArmFeedbackPanelTest, ErrorAndInvalidJointsAreShown)
{
    ArmFeedbackPanelInputs inputs;
    inputs.error = ArmCommandException(QStringLiteral("BUSY"));
    // The joints are out of order on purpose. The lowest, 4, marks where feedback stops, so the
    // text names the link from J3 to J4 whatever the order.
    inputs.status = faultStatus(ArmConnectionPhase::operational, 0, "UNKNOWN", {5, 4, 6});
    const ArmFeedbackPanelView view = buildArmFeedbackPanelView(inputs);
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(view.errorText, describeArmCommandException(*inputs.error));
    EXPECT_EQ(view.invalidJointsText,
              QStringLiteral("可能断连的关节链路：J3→J4（J4 及下游关节均无反馈），请检查该段线缆与供电。"));
    // Missing joint feedback isn't a device fault, so there is nothing to clear and no recovery
    // label.
    EXPECT_FALSE(view.hasFault);
    EXPECT_TRUE(view.recoverLabel.isEmpty());
}

TEST(ArmFeedbackPanelTest, RecoveryIsOfferedOnlyWithAConfirmedStopInTheOperationalPhase)
{
    struct Row {
        ArmConnectionPhase phase;
        QString stopState;
        bool recovering;
        QString note;
        QString label;
        bool enabled;
    };
    const QString notReady = QStringLiteral("清故障不可用：设备连接或状态反馈未就绪，请先恢复连接。");
    const QString noStop = QStringLiteral("清故障不可用：尚未取得连续有效的停止反馈。请查看故障详情中的反馈与首次原因。");
    // Both conditions are needed: a stale connection blocks recovery even with a confirmed stop,
    // and an unconfirmed stop blocks it in the operational phase. While recovery is running, the
    // button is disabled without a note, since its label already explains the wait.
    const QList<Row> rows{
        {ArmConnectionPhase::operational, "RUNNING", false, noStop, "清故障", false},
        {ArmConnectionPhase::stale, "CONFIRMED", false, notReady, "清故障", false},
        {ArmConnectionPhase::operational, "CONFIRMED", false, "", "清故障", true},
        {ArmConnectionPhase::operational, "CONFIRMED", true, "", "等待清故障确认…", false},
    };
    for (const Row &row : rows) {
        ArmFeedbackPanelInputs inputs;
        inputs.status = faultStatus(row.phase, 4, row.stopState);
        inputs.recovering = row.recovering;
        const ArmFeedbackPanelView view = buildArmFeedbackPanelView(inputs);
        EXPECT_TRUE(view.hasFault);
        EXPECT_EQ(view.firstFaultLine,
                  QStringLiteral("首次记录：") +
                      describeControllerFault(QJsonObject{{"code", "overcurrent"}}, "fault_latched", 4));
        // Only the exact state "CONFIRMED" reads as confirmed; the "RUNNING" row gets the waiting
        // text.
        EXPECT_EQ(view.faultStateLine, QStringLiteral("设备故障未清除（4）；停止状态：%1。")
                                           .arg(row.stopState == "CONFIRMED" ? "已确认" : "待设备确认"));
        EXPECT_EQ(view.recoveryUnavailableNote, row.note);
        EXPECT_EQ(view.recoverLabel, row.label);
        EXPECT_EQ(view.recoverEnabled, row.enabled);
    }
}

TEST(ArmFeedbackPanelTest, AMessageAloneKeepsThePanelVisible)
{
    ArmFeedbackPanelInputs inputs;
    // Flags of 0 are the state after a successful clear. The panel must stay open for the message,
    // or the operator would miss the result.
    inputs.status = faultStatus(ArmConnectionPhase::operational, 0, "CONFIRMED");
    inputs.message = QStringLiteral("设备已确认故障清除；使能需要单独操作。");
    const ArmFeedbackPanelView view = buildArmFeedbackPanelView(inputs);
    EXPECT_TRUE(view.visible);
    EXPECT_FALSE(view.hasFault);
    EXPECT_EQ(view.message, *inputs.message);
}

TEST(ArmFeedbackPanelTest, FaultDetailsListTheKeysInOrderWithNullsWithoutAConnection)
{
    // The whole text is compared because order and layout matter. QJsonObject sorts its keys and
    // would put "controller" before "serial", while this output keeps a fixed order. Unknown
    // values appear as null instead of being left out.
    EXPECT_EQ(armFaultDetailsJson(std::nullopt, std::nullopt),
              QStringLiteral("{\n  \"serial\": null,\n  \"controller\": null,\n  \"firmware_version\": null,\n"
                             "  \"current_runtime_id\": null,\n  \"current_reason\": null,\n"
                             "  \"current_fault_flags\": null,\n  \"current_stop_state\": null,\n"
                             "  \"first_fault\": null,\n  \"controller_diagnostics\": null\n}"));
    const ArmConnection arm = makeArmConnection(ArmSlot::left, "arm-1", "SN-1");
    // With an arm, known values replace the nulls, while a firmware version that isn't known stays
    // null. Nested objects and arrays are indented by two more spaces per level.
    const QString details = armFaultDetailsJson(arm, faultStatus(ArmConnectionPhase::operational, 4, "CONFIRMED"));
    EXPECT_TRUE(details.startsWith(QStringLiteral("{\n  \"serial\": \"SN-1\",\n  \"controller\": \"10.20.0.11\",\n"
                                                  "  \"firmware_version\": null,\n")));
    EXPECT_TRUE(details.contains(QStringLiteral("  \"current_fault_flags\": 4,\n")));
    EXPECT_TRUE(details.contains(QStringLiteral("  \"first_fault\": {\n    \"code\": \"overcurrent\"\n  },\n")));
    EXPECT_TRUE(details.endsWith(
        QStringLiteral("  \"controller_diagnostics\": [\n    {\n      \"layer\": \"driver_layer\"\n    }\n  ]\n}")));
}
