#pragma once

#include "kestrix_gui_core/services/vr/vr_arm_port.h"

#include <QPointer>

namespace kestrix {

// VR's port onto a connected arm's coordinator. It does not own the coordinator: once the
// coordinator providers have disposed it, every command fails with "coordinator_disposed".
class VrCoordinatorArmPort : public VrArmPort {
public:
    explicit VrCoordinatorArmPort(ArmCommandCoordinator *coordinator) : _coordinator(coordinator) {}

    ArmCommandCoordinator *coordinator() const { return _coordinator; }

    QString toolId() const override;
    QCoro::Task<> publishTarget(QJsonObject command, ArmCommandCoordinator::TargetErrorCallback onError,
                                ArmCommandCoordinator::TargetResultCallback onResult, QString owner,
                                ArmTargetPublishOptions options) override;
    QCoro::Task<ArmCommandResult> sendAndAwaitAnswer(QJsonObject command, QString owner) override;
    QCoro::Task<> stopAndHold() override;
    QCoro::Task<bool> releaseOwner(QString owner) override;
    void reportInputRejection(const ArmCommandException &error) override;

private:
    ArmCommandCoordinator &_live() const;

    QPointer<ArmCommandCoordinator> _coordinator;
};

} // namespace kestrix
