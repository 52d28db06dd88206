#pragma once

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/models/arm_connect_request.h"
#include "kestrix_gui_core/models/arm_session_status.h"
#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/models/single_arm_setup_choice.h"
#include "kestrix_gui_core/services/end_effector_configuration_service.h"
#include "kestrix_gui_core/services/single_arm_setup_service.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class ArmConnectAttempt;
class ArmConnectNotices;
class ArmConnectProgress;
class ProviderContainer;
class UrdfTransferService;
struct ArmConnectPlan;

// Waits of ArmConnectFlow; tests shorten them.
struct ArmConnectTimings {
    std::chrono::milliseconds armsListReply{2000};
    std::chrono::milliseconds profileReply{2000};
    std::chrono::milliseconds endEffectorQuery{10000};
    // Each reply of the end-effector configuration exchange.
    std::chrono::milliseconds endEffectorReply = EndEffectorConfigurationService::kReplyTimeout;
    std::chrono::milliseconds selection{15000};
    std::chrono::milliseconds operationalSession{15000};
    SingleArmSetupTimings setup{};
    WsCommunicator::Timings link{};
};

// The connect flow of the connection page: turns one listed arm into an operational arm published in the
// robot state providers. Talks to the controller's gateway (contract, product profile, single-arm setup,
// end effector, selection), opens the operational link on the arm's bridge port, waits for the operational
// session and publishes the arm; reports through its progress and notices (which the connection page
// implements) and the providers, never to its caller. Owned by the connection page, which disposes it with
// itself (cancelling every running attempt).
class ArmConnectFlow : public QObject {
    Q_OBJECT
public:
    using Timings = ArmConnectTimings;

    struct Dependencies {
        // Where notices go; none shows nothing.
        ArmConnectNotices *notices = nullptr;
        // The setup dialog; none (or no choice) cancels the attempt.
        std::function<QCoro::Task<std::optional<SingleArmSetupChoice>>(QString serial)> chooseSingleArmSetup;
        // The "机械臂绑定失败" dialog with its body text; completes when it closes.
        std::function<QCoro::Task<>(QString body)> showBindingFailure;
        // The shell's enter-control callback.
        std::function<void()> enterControl;
        // Remembers the arm as last connected (the quick-access store).
        std::function<QCoro::Task<>(QString serial, QString controllerId)> markLastConnected;
        // A fresh model-file transfer service per attempt; the vendor's server by default.
        std::function<std::shared_ptr<UrdfTransferService>()> createUrdfTransferService;
        // Opens a maintenance runtime of an arm at a host; connectMaintenanceRuntime by default.
        std::function<QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>>(ProductArm arm, QString host)>
            connectMaintenanceRuntime;
    };

    ArmConnectFlow(ProviderContainer &container, ArmConnectProgress &progress, Dependencies dependencies,
                   Timings timings = {}, QObject *parent = nullptr);
    ~ArmConnectFlow() override;

    // The flow proper on a known address; finishes when the attempt is over.
    QCoro::Task<> connectToArm(ArmConnectRequest request);

    void setMounted(bool mounted) { _mounted = mounted; }
    bool isMounted() const { return _mounted && !_disposed; }
    // The page goes away: every running attempt is cancelled.
    void dispose();
    bool isDisposed() const { return _disposed; }
    qsizetype runningAttemptCount() const { return _cancelCallbacks.size(); }

private:
    QCoro::Task<> _run(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan);
    QCoro::Task<> _checkContractAndProfile(std::shared_ptr<ArmConnectAttempt> attempt);
    QCoro::Task<> _prepareSingleArm(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan);
    QCoro::Task<> _applyEndEffector(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan);
    QCoro::Task<QJsonObject> _queryEndEffector(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan);
    QCoro::Task<> _select(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan);
    QCoro::Task<> _openOperationalSession(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan);
    void _publish(ArmConnectAttempt &attempt, ArmConnectPlan &plan);
    QCoro::Task<> _afterPublish(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan);
    QCoro::Task<> _reportFailure(std::exception_ptr failure, ArmConnectAttempt &attempt, ArmConnectPlan &plan);
    void _restoreAfterCancel(const ArmConnectPlan &plan);
    std::optional<QString> _slotRefusal(const ArmConnectPlan &plan) const;
    void _clearSlotLiveState(ArmSlot slot);
    void _writeSlotStatus(ArmSlot slot, std::optional<ArmSessionStatus> status);
    QString _statusAfterFailure(const QString &whenNoArm) const;
    void _notice(const QString &family, const QString &message, const QString &tone,
                 std::chrono::milliseconds duration = std::chrono::milliseconds(4000));
    void _showConnectedNotice(const QString &displayName, const QString &serial);

    ProviderContainer &_container;
    ArmConnectProgress &_progress;
    Dependencies _dependencies;
    Timings _timings;
    bool _mounted = true;
    bool _disposed = false;
    quint64 _nextAttemptId = 0;
    QList<std::pair<quint64, std::function<void()>>> _cancelCallbacks;
    // Which attempt last wrote each slot's connecting status: a cancelled attempt removes only its own.
    QMap<ArmSlot, quint64> _slotStatusWriters;
};

} // namespace kestrix
