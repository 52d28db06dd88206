#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/arm_session_status.h"

#include <QString>

#include <optional>

namespace kestrix {

// What the arm feedback panel is given: the active arm's last command error and session status,
// and the panel's own recovery state.
struct ArmFeedbackPanelInputs {
    std::optional<ArmCommandException> error;
    std::optional<ArmSessionStatus> status;
    bool recovering = false;
    std::optional<QString> message;
};

// What the panel shows, top to bottom; empty texts are not shown.
struct ArmFeedbackPanelView {
    bool visible = false;
    QString errorText;
    QString invalidJointsText;
    bool hasFault = false;
    QString firstFaultLine;
    QString faultStateLine;
    QString recoveryUnavailableNote;
    QString recoverLabel;
    bool recoverEnabled = false;
    QString message;

    bool operator==(const ArmFeedbackPanelView &other) const = default;
};

// The panel's lines and button states for its inputs; nothing visible without an error, a fault,
// invalid joints or a message.
ArmFeedbackPanelView buildArmFeedbackPanelView(const ArmFeedbackPanelInputs &inputs);

// The fault details the panel shows and copies, as JSON indented by two spaces with the keys in
// a fixed order; null for what is not known.
QString armFaultDetailsJson(const std::optional<ArmConnection> &connection,
                            const std::optional<ArmSessionStatus> &status);

} // namespace kestrix
