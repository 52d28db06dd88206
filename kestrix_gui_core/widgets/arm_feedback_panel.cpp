/*
 * Turns an arm's last command error, session status and recovery state into display texts and
 * button states, and separately exports connection and fault data as JSON. Neither function keeps
 * state between calls, so equal inputs give equal results. The view is built in one pass: facts
 * are first read from the optional status with harmless defaults, then an early return leaves the
 * panel hidden, and only then are the lines filled in.
 */
#include "kestrix_gui_core/widgets/arm_feedback_panel.h"

#include "kestrix_gui_core/models/controller_fault_description.h"
#include "kestrix_gui_core/communication/arm_session_readiness_exception.h"
#include "kestrix_gui_core/utils/indented_json.h"

#include <QJsonArray>

namespace kestrix {

namespace {

const QString kConfirmedStopState = QStringLiteral("CONFIRMED");

QJsonValue textOrNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

ArmFeedbackPanelView buildArmFeedbackPanelView(const ArmFeedbackPanelInputs &inputs)
{
    ArmFeedbackPanelView view;
    // Without a status there are no invalid joints and the flags read as 0, so a missing status
    // never shows as a fault.
    const QList<int> invalidJoints = inputs.status ? inputs.status->invalidFeedbackJoints() : QList<int>();
    const qint64 faultFlags = inputs.status ? inputs.status->faultFlags().value_or(0) : 0;
    const bool hasFault = faultFlags != 0;
    const bool stopConfirmed = inputs.status && inputs.status->stopState() == kConfirmedStopState;
    const bool operational = inputs.status && inputs.status->phase() == ArmConnectionPhase::operational;
    // Recovery in progress does not by itself make the panel visible; with nothing else to show,
    // the default hidden view is returned.
    if (!inputs.error && !hasFault && invalidJoints.isEmpty() && !inputs.message) {
        return view;
    }
    view.visible = true;
    if (inputs.error) {
        view.errorText = describeArmCommandException(*inputs.error);
    }
    view.invalidJointsText = describeInvalidFeedbackJoints(invalidJoints);
    view.hasFault = hasFault;
    // A nonzero flag value can only come from a present status, which is what allows the
    // dereferences in this branch.
    if (hasFault) {
        view.firstFaultLine = QStringLiteral("首次记录：") + describeControllerFault(inputs.status->faultDiagnostic(),
                                                                                  inputs.status->reason(), faultFlags);
        view.faultStateLine = QStringLiteral("设备故障未清除（%1）；停止状态：%2。")
                                  .arg(faultFlags)
                                  .arg(stopConfirmed ? QStringLiteral("已确认") : QStringLiteral("待设备确认"));
        // A connection that is not operational is reported ahead of an unconfirmed stop, and
        // neither note appears while recovery runs.
        if (!inputs.recovering && !operational) {
            view.recoveryUnavailableNote = QStringLiteral("清故障不可用：设备连接或状态反馈未就绪，请先恢复连接。");
        } else if (!inputs.recovering && !stopConfirmed) {
            view.recoveryUnavailableNote =
                QStringLiteral("清故障不可用：尚未取得连续有效的停止反馈。请查看故障详情中的反馈与首次原因。");
        }
        view.recoverLabel = inputs.recovering ? QStringLiteral("等待清故障确认…") : QStringLiteral("清故障");
        // Enabled exactly when neither note applies and no recovery is running, so a disabled
        // button has either a note or the waiting label to explain it.
        view.recoverEnabled = !inputs.recovering && stopConfirmed && operational;
    }
    view.message = inputs.message.value_or(QString());
    return view;
}

QString armFaultDetailsJson(const std::optional<ArmConnection> &connection,
                            const std::optional<ArmSessionStatus> &status)
{
    // A status without diagnostics yields an empty array, while a missing status yields null.
    // Unknown fault flags likewise stay null here, although the panel counts them as 0.
    QJsonArray diagnostics;
    if (status) {
        for (const QJsonObject &diagnostic : status->controllerDiagnostics()) {
            diagnostics.append(diagnostic);
        }
    }
    const QJsonValue null(QJsonValue::Null);
    return indentedJson({
        {QStringLiteral("serial"), connection ? QJsonValue(connection->serial()) : null},
        {QStringLiteral("controller"), connection ? QJsonValue(connection->ip()) : null},
        {QStringLiteral("firmware_version"), connection ? textOrNull(connection->swVersion()) : null},
        {QStringLiteral("current_runtime_id"), connection ? QJsonValue(connection->runtimeId()) : null},
        {QStringLiteral("current_reason"), status ? QJsonValue(status->reason()) : null},
        {QStringLiteral("current_fault_flags"),
         status && status->faultFlags() ? QJsonValue(*status->faultFlags()) : null},
        {QStringLiteral("current_stop_state"), status ? QJsonValue(status->stopState()) : null},
        {QStringLiteral("first_fault"), status ? QJsonValue(status->faultDiagnostic()) : null},
        {QStringLiteral("controller_diagnostics"), status ? QJsonValue(diagnostics) : null},
    });
}

} // namespace kestrix
