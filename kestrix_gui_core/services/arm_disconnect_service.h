#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

namespace kestrix {

class ArmCommandCoordinator;
class ArmConnection;
class ProviderContainer;
class RobotCommunicator;

// One connected arm as the disconnect and exit flows see it: its link, and, unless it is a
// legacy single link, its coordinator, slot and arm id.
struct ConnectedRobotTarget {
    QPointer<RobotCommunicator> communicator;
    QPointer<ArmCommandCoordinator> coordinator;
    std::optional<ArmSlot> slot;
    std::optional<QString> armId;
};

// How stopping several arms at once ended: the first failure reported, or none.
struct ArmStopOutcome {
    std::exception_ptr firstFailure;
};

// The only place that ends arm connections: lists the connected arms, brings them to rest (stop
// all, hold if the stop left them disabled, move each back to its initial joint pose, stop and
// disable, close the links), forgets them in the robot state providers and switches the active
// arm. One per shell, owned by the shell's state; reads the providers of the container it is
// given at the moment of use. Runs on the UI event loop only.
class ArmDisconnectService : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kHoldLimit{15000};
    static constexpr std::chrono::milliseconds kMoveBackLimit{60000};

    explicit ArmDisconnectService(ProviderContainer &container, QObject *parent = nullptr);

    QList<ConnectedRobotTarget> connectedRobotTargets() const;

    // Parks, disables and closes every target, one attempt at a time: while one runs, any call
    // joins it whatever targets it passes. Fails with the first error; links then stay open.
    SharedFuture<> disconnectRobotTargets(const QList<ConnectedRobotTarget> &targets);
    bool isDisconnecting() const { return _pending.has_value(); }

    // Stops and disables every target at once without moving any; the first failure, or none.
    QCoro::Task<ArmStopOutcome> stopAndDisableAll(QList<ConnectedRobotTarget> targets);
    // Closes the targets' links one after another, in order.
    QCoro::Task<> closeLinks(QList<ConnectedRobotTarget> targets);

    // Removes the targets' arms from the providers and re-selects or resets the active arm. The
    // coordinators stay cached (quiesced); the links, already closed, are deleted.
    void clearRobotConnectionState(const QList<ConnectedRobotTarget> &targets);

    void setActiveArmSlot(ArmSlot slot);
    void setActiveArmId(const QString &armId);

    // The command that moves an arm back to its initial joint pose, with the speed and control
    // mode chosen now.
    QJsonObject moveBackCommand(const QList<double> &initialJoints) const;

private:
    QCoro::Task<> _disconnect(QList<ConnectedRobotTarget> targets);
    QCoro::Task<> _park(ConnectedRobotTarget target, bool stoppedEnabled);
    void _clearByArmId(const QList<QString> &armIds);
    void _clearBySlot(const QList<ArmSlot> &armSlots);
    void _resetActiveArm(bool slotPath);
    void _releaseLinks(const QList<ConnectedRobotTarget> &targets);

    ProviderContainer &_container;
    std::optional<SharedFuture<>> _pending;
    qint64 _attempt = 0;
};

} // namespace kestrix
