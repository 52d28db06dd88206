#pragma once

#include "kestrix_gui_core/models/arm_command_result_type.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

#include <optional>

namespace kestrix {

// What accompanies a reason code when the controller, not the client, refused or failed a
// command. Client failures carry none of it.
struct ArmCommandFailureDetails {
    std::optional<ArmCommandResultType> resultType = std::nullopt;
    std::optional<QString> requestId = std::nullopt;
    // The connection a candidate rejection belongs to; none on every other failure.
    std::optional<QString> connectionScope = std::nullopt;
    // The previously accepted motion target stays in force despite this rejection.
    bool preservedTarget = false;
    // The device's own reason for a failed, interrupted or cancelled operation.
    std::optional<QString> deviceReason = std::nullopt;
};

// The one failure type of an arm's command path: a rejection by the controller, or the
// coordinator refusing, giving up on or losing track of a command. Raised by the coordinator
// and its helpers; pages decide with `preservesControl` whether they keep their controls.
// Its message is the operator's Chinese text of `describeArmCommandException`.
class ArmCommandException : public KestrixException {
public:
    explicit ArmCommandException(QString code, ArmCommandFailureDetails details = {});

    const QString &code() const { return _code; }
    const std::optional<ArmCommandResultType> &resultType() const { return _details.resultType; }
    const std::optional<QString> &requestId() const { return _details.requestId; }
    const std::optional<QString> &connectionScope() const { return _details.connectionScope; }
    bool preservedTarget() const { return _details.preservedTarget; }
    const std::optional<QString> &deviceReason() const { return _details.deviceReason; }

    // The operator keeps the owner and the controls and may try again.
    bool preservesControl() const;
    bool isCancellation() const;
    // The controller refused admission because it is busy.
    bool isAdmissionBusy() const;
    // The controller judged this target (not the session) unacceptable.
    bool isCandidateRejection() const;

private:
    QString _code;
    ArmCommandFailureDetails _details;
};

// Membership in the controller's code vocabularies; exact and case-sensitive.
bool isArmCandidateCancellation(const QString &code);
bool isOrdinaryArmTargetRejection(const QString &code);
bool isNativeTargetRejection(const QString &code);
bool isCartesianPreflightRejection(const QString &code);
bool isModeHandoffRejection(const QString &code);

// The operator's Chinese text for a reason code; never fails (unknown codes get a generic text).
QString describeArmCommandError(const QString &code);

// The text of a whole failure: its code, the device's reason, and whether the old target holds.
QString describeArmCommandException(const ArmCommandException &exception);

} // namespace kestrix
