#pragma once

#include "kestrix_gui_core/models/arm_command_result.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrix {

// The arm actions of a calibration: the arm made hand-movable (zero gravity) between samples and brought back to
// normal hold. The commands go through the arm's command coordinator by the callbacks the calibration workflow
// hands in; this class remembers the running zero-gravity operation so that exactly one cancel ends it, however
// many stops (page exit, disposal) ask for it. Event loop only; owned by HandEyeCalibrationService.
class ZeroGravityHold {
public:
    // Each may be missing; a missing one fails the action that needs it.
    struct ArmActions {
        // Sends one command object; the coordinator's result.
        std::function<QCoro::Task<ArmCommandResult>(QJsonObject command)> actuatorCommand;
        // Cancels the operation with this id; completes once it has stopped.
        std::function<QCoro::Task<void>(QJsonObject operationId)> actuatorCancel;
        // Gives the arm back after the hold.
        std::function<QCoro::Task<void>()> actuatorRelease;
    };

    explicit ZeroGravityHold(ArmActions actions) : _actions(std::move(actions)) {}

    // Starts gravity compensation and remembers its operation. After `close`, fails with "标定控制器已关闭" and
    // sends nothing; a close during the entry stops the operation right after it.
    QCoro::Task<void> enterZeroGravityMode();
    // Cancels the remembered operation, waiting for an entry still running first; nothing to do without one.
    // Single flight: calls while a stop runs share it.
    QCoro::Task<void> stopZeroGravityMode();
    // The stop, then "enable_hold", then the release.
    QCoro::Task<void> enableHoldCurrent();
    // No entry is accepted any more; then the stop.
    QCoro::Task<void> close();

    const std::optional<QJsonObject> &operationId() const { return _operationId; }

private:
    QCoro::Task<void> _enter();
    QCoro::Task<void> _stopOnce();
    QCoro::Task<ArmCommandResult> _sendActuatorCommand(QString failureText, QJsonObject command);

    ArmActions _actions;
    bool _closed = false;
    std::optional<QJsonObject> _operationId;
    SharedFuture<void> _pendingEntry;
    SharedFuture<void> _pendingStop;
};

} // namespace kestrix
