#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_command_result.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

namespace kestrix {

// What VR teleoperation asks of one arm's command coordinator. The application's port forwards to
// the arm's `ArmCommandCoordinator` (VrCoordinatorArmPort); tests put a recording or refusing
// stand-in behind it to exercise each channel case without a controller.
class VrArmPort {
public:
    virtual ~VrArmPort() = default;

    // The tool id the arm's controller advertised; empty when it advertised none.
    virtual QString toolId() const = 0;
    virtual QCoro::Task<> publishTarget(QJsonObject command, ArmCommandCoordinator::TargetErrorCallback onError,
                                        ArmCommandCoordinator::TargetResultCallback onResult, QString owner,
                                        ArmTargetPublishOptions options) = 0;
    // Sends the command and completes with the controller's answer to it (not just its write).
    virtual QCoro::Task<ArmCommandResult> sendAndAwaitAnswer(QJsonObject command, QString owner) = 0;
    virtual QCoro::Task<> stopAndHold() = 0;
    virtual QCoro::Task<bool> releaseOwner(QString owner) = 0;
    virtual void reportInputRejection(const ArmCommandException &error) = 0;
};

} // namespace kestrix
