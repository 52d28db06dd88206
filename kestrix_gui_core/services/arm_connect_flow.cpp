/*
 * Takes one listed arm through a connect attempt: it is refused early, or its slot is marked as
 * connecting, the attempt runs, and its outcome is reported and cleaned up. connectToArm gathers
 * its decisions in an ArmConnectPlan and keeps the links in a shared ArmConnectAttempt, while the
 * providers carry the state that other code reads. Cancellation goes through a list of callbacks
 * keyed by attempt id, which dispose() runs for the attempts still listed. A coroutine can outlive
 * the flow, so connectToArm checks a QPointer after a suspension before it touches members.
 */
#include "kestrix_gui_core/services/arm_connect_flow.h"

#include "kestrix_gui_core/communication/arm_session_readiness_exception.h"
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/arm_replacement_protocol_exception.h"
#include "kestrix_gui_core/models/controller_contract_exception.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/services/arm_connect_attempt.h"
#include "kestrix_gui_core/services/arm_connect_notices.h"
#include "kestrix_gui_core/services/arm_connect_plan.h"
#include "kestrix_gui_core/services/arm_connect_progress.h"
#include "kestrix_gui_core/services/firmware_maintenance_runtime.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/robot_name_providers.h"
#include "kestrix_gui_core/services/urdf_transfer_service.h"
#include "kestrix_gui_core/utils/developer_console.h"

#include <QPointer>

namespace kestrix {

namespace {

// Also serves as a marker: _restoreAfterCancel puts the earlier status text back only while the
// provider still holds exactly this text.
const QString kConnectingLabel = QStringLiteral("连接中");

// An exception_ptr does not reveal its type, so the failure is rethrown and sorted by the handler
// that catches it. It must not be null, because std::rethrow_exception requires a real exception;
// connectToArm gets here only with one captured.
bool isReplacementFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ArmReplacementProtocolException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Separates the quiet end of an attempt from a real failure: a match keeps connectToArm from
// calling _reportFailure, so nothing is logged and no notice appears.
bool isCancellation(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ArmReplacementCancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

// What the operator reads of a failure: the readiness text of a failed handshake, else the failure's own
// text without a leading "Exception: ".
QString userTextOf(const std::exception_ptr &failure)
{
    // Handlers are tried from top to bottom, so the one for std::exception has to stay below the
    // typed ones; placed first, it would also catch every type derived from it and their own texts
    // would be lost.
    try {
        std::rethrow_exception(failure);
    } catch (const ArmSessionReadinessException &error) {
        return describeArmSessionReadinessError(error);
    } catch (const ArmReplacementProtocolException &error) {
        return error.text();
    } catch (const KestrixException &error) {
        return error.message();
    } catch (const std::exception &error) {
        QString text = QString::fromUtf8(error.what());
        // The 11 removed characters are the length of the searched text including its space, so
        // "Exception: timed out" becomes "timed out".
        if (const qsizetype at = text.indexOf(QLatin1String("Exception: ")); at >= 0) {
            text.remove(at, 11);
        }
        return text;
    } catch (...) {
        // Reached by a thrown value that is not a std::exception and so has no text to read.
        return QStringLiteral("机械臂连接失败");
    }
}

} // namespace

ArmConnectFlow::ArmConnectFlow(ProviderContainer &container, ArmConnectProgress &progress, Dependencies dependencies,
                               Timings timings, QObject *parent)
    : QObject(parent), _container(container), _progress(progress), _dependencies(std::move(dependencies)),
      _timings(timings)
{
    // Fills in the two factories a caller may leave empty, so that later code can call them
    // without a test. The other dependencies stay optional and are tested where they are used.
    if (!_dependencies.createUrdfTransferService) {
        _dependencies.createUrdfTransferService = [] { return std::make_shared<UrdfTransferService>(); };
    }
    if (!_dependencies.connectMaintenanceRuntime) {
        // The timings are copied into the lambda, which therefore holds no reference to the flow
        // and stays valid on its own.
        const WsCommunicator::Timings linkTimings = _timings.link;
        _dependencies.connectMaintenanceRuntime = [linkTimings](ProductArm arm, QString host) {
            return connectMaintenanceRuntime(std::move(arm), std::move(host), linkTimings);
        };
    }
}

ArmConnectFlow::~ArmConnectFlow()
{
    dispose();
}

void ArmConnectFlow::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the callbacks run, so isMounted() is already false for any attempt that resumes
    // during its cancellation. The flag also makes a second call, such as the destructor's after
    // an explicit dispose(), do nothing.
    _disposed = true;
    // The list is moved out before the loop because a cancelled attempt may resume at once and
    // remove its own entry from _cancelCallbacks; the loop walks the local list, which that
    // removal cannot disturb.
    const auto callbacks = std::exchange(_cancelCallbacks, {});
    for (const auto &[id, cancel] : callbacks) {
        cancel();
    }
}

QCoro::Task<> ArmConnectFlow::connectToArm(ArmConnectRequest request)
{
    ArmConnectPlan plan;
    plan.request = request;
    plan.config = _container.notifier(robotDeviceConfigsProvider).configForSerial(request.serial);
    plan.slot = plan.config.armSlot();
    // The refusals from here to the gripper check come before any provider write, so a refused
    // request leaves the state of the slot and of other arms as it was. This one compares serials,
    // since the map is keyed by arm id.
    for (const auto &[armId, connection] : _container.read(connectedArmInstancesProvider)) {
        if (connection.serial() == request.serial) {
            _notice(QStringLiteral("discovery.duplicate-notice"),
                    request.serial + QStringLiteral(" 已作为 ") + connection.armId() + QStringLiteral(" 连接"),
                    QStringLiteral("warning"));
            co_return;
        }
    }
    if (const std::optional<QString> refusal = _slotRefusal(plan)) {
        _notice(QStringLiteral("discovery.slot-occupied-notice"), *refusal, QStringLiteral("warning"));
        co_return;
    }
    plan.displayName = request.displayName.value_or(
        _container.notifier(robotAliasesProvider).displayNameFor(request.remoteDisplayName, request.serial));
    // A gripper without a chosen model is turned away before any link is opened; other end
    // effector types pass.
    if (plan.config.endEffectorType() == EndEffectorType::gripper && !plan.config.hasGripperModel()) {
        _notice(QStringLiteral("discovery.gripper-model-notice"), QStringLiteral("请先在设备配置中选择夹爪型号"),
                QStringLiteral("warning"));
        co_return;
    }
    if (!request.connectingDialogAlreadyShown) {
        _progress.showConnecting(plan.displayName, request.serial);
    }
    _clearSlotLiveState(plan.slot);
    plan.hadConnectedArm = _container.read(connectedArmsProvider).size() > 0;
    plan.previousStatusText = _container.read(connectionStatusProvider);
    // The connection text is shared by all arms, so it changes to connecting only when no arm is
    // connected. With one arm working, a second attempt shows only in its slot status.
    if (!plan.hadConnectedArm) {
        _container.set(connectionStatusProvider, kConnectingLabel);
    }
    plan.attemptId = ++_nextAttemptId;
    plan.connectingStatus = ArmSessionStatus(ArmConnectionPhase::connecting, QStringLiteral("connecting"));
    _writeSlotStatus(plan.slot, plan.connectingStatus);
    // Two attempts on one slot write the same connecting status, so the id is kept beside it to
    // tell whose it is.
    _slotStatusWriters.insert(plan.slot, plan.attemptId);

    const QPointer<ArmConnectFlow> self(this);
    auto attempt = std::make_shared<ArmConnectAttempt>(request.host, request.serial, request.controllerId,
                                                       [self] { return self && self->isMounted(); });
    attempt->setTransferService(_dependencies.createUrdfTransferService());
    // The plan is copied here, so everything _restoreAfterCancel reads (slot, attempt id,
    // connecting status, previous text) must be set above this point. What _run adds to the plan
    // later does not reach this copy.
    attempt->setAfterCancel([self, plan] {
        if (self) {
            self->_restoreAfterCancel(plan);
        }
    });
    // A weak pointer keeps the callback list from extending the attempt's life; once the attempt
    // is gone, its callback does nothing.
    const std::weak_ptr<ArmConnectAttempt> weakAttempt = attempt;
    _cancelCallbacks.append({plan.attemptId, [weakAttempt] {
                                 if (const auto running = weakAttempt.lock()) {
                                     running->cancel();
                                 }
                             }});

    // C++ does not allow co_await inside a catch handler, so the exception is stored and dealt
    // with after the block.
    std::exception_ptr failure;
    try {
        co_await _run(attempt, plan);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Closes the links before reporting, because the binding failure dialog can stay open for
        // as long as the operator likes and would otherwise hold them open.
        co_await attempt->closePendingCommunicators();
        // The flow may have been destroyed during the wait above, so self is tested before the
        // member call.
        if (self && self->isMounted()) {
            if (isCancellation(failure)) {
                _writeSlotStatus(plan.slot, std::nullopt);
                _container.set(connectionStatusProvider, _statusAfterFailure(kNotConnectedLabel));
            } else {
                co_await _reportFailure(failure, *attempt, plan);
            }
        }
    }
    // The end of every attempt.
    if (self) {
        _cancelCallbacks.removeIf([id = plan.attemptId](const auto &entry) { return entry.first == id; });
    }
    if (attempt->transferService()) {
        attempt->transferService()->dispose();
    }
    // Also runs after success: a published operational link no longer belongs to the attempt and
    // stays open. After a failure this is the second call for the same attempt.
    co_await attempt->closePendingCommunicators();
    if (self) {
        _progress.dismissProgress();
    }
}

QCoro::Task<> ArmConnectFlow::_reportFailure(std::exception_ptr failure, ArmConnectAttempt &attempt,
                                             ArmConnectPlan &plan)
{
    const bool replacement = isReplacementFailure(failure);
    QString logMessage = QStringLiteral("机械臂连接失败");
    AppLogDetailsInput details{{QStringLiteral("serial"), plan.request.serial},
                               {QStringLiteral("controller_id"), plan.request.controllerId},
                               {QStringLiteral("host"), plan.request.host}};
    QString reason;
    QString controllerDetails;
    try {
        // Rethrown to reach the controller's reason and details, which only this exception type
        // carries. For other failures both strings stay empty and the general log message is kept.
        std::rethrow_exception(failure);
    } catch (const ArmReplacementProtocolException &error) {
        logMessage = error.message();
        reason = error.reason();
        controllerDetails = error.details();
        details.append({QStringLiteral("reason"), reason});
        details.append({QStringLiteral("controller_details"), controllerDetails});
    } catch (...) {
    }
    if (const std::shared_ptr<AppLogService> log = _container.read(appLogServiceProvider)) {
        log->error(QStringLiteral("connection"), logMessage, AppLogError(failure), {}, details);
    }
    _writeSlotStatus(plan.slot, std::nullopt);
    const QString userText = userTextOf(failure);
    writeDeveloperConsoleLine(QStringLiteral("Arm connection failed for ") + plan.request.serial +
                              QStringLiteral(" at ") + plan.request.host + QStringLiteral(": ") + userText +
                              QStringLiteral(" (") + AppLogError(failure).text + QStringLiteral(")"));
    _container.set(connectionStatusProvider, _statusAfterFailure(QStringLiteral("连接失败")));
    if (!isMounted()) {
        co_return;
    }
    if (replacement) {
        // The connecting dialog is closed first so that it does not compete with the failure
        // dialog. connectToArm dismisses it again at the end, so dismissProgress() has to accept
        // repeated calls.
        _progress.dismissProgress();
        if (_dependencies.showBindingFailure) {
            const QString body = logMessage + QStringLiteral("\n\n错误代码：") + reason + QStringLiteral("\n") +
                                 controllerDetails + QStringLiteral("\n\n详情已记录到日志中心，可复制或导出后排查。");
            QCoro::Task<> showing = _dependencies.showBindingFailure(body);
            co_await std::move(showing);
        }
        co_return;
    }
    _notice(QStringLiteral("discovery.connection-failure-notice"), userText, QStringLiteral("error"),
            std::chrono::milliseconds(6000));
    Q_UNUSED(attempt);
}

void ArmConnectFlow::_restoreAfterCancel(const ArmConnectPlan &plan)
{
    const std::optional<ArmSessionStatus> current = _container.read(armSessionStatusBySlotProvider).get(plan.slot);
    // Both tests are needed. If attempt 4 is cancelled after attempt 5 started on the same slot,
    // the statuses are equal but the recorded writer is 5, so the newer status stays. A published
    // arm's operational status fails the first test.
    if (current && *current == plan.connectingStatus && _slotStatusWriters.value(plan.slot) == plan.attemptId) {
        _writeSlotStatus(plan.slot, std::nullopt);
    }
    if (_container.read(connectionStatusProvider) == kConnectingLabel) {
        _container.set(connectionStatusProvider, plan.previousStatusText);
    }
}

std::optional<QString> ArmConnectFlow::_slotRefusal(const ArmConnectPlan &plan) const
{
    // _publish fills this map, so a slot counts as taken only once its arm is published, not while
    // another attempt is still connecting.
    const std::optional<ArmConnection> holder = _container.read(connectedArmsProvider).get(plan.slot);
    if (!holder) {
        return std::nullopt;
    }
    const QString holderName = holder->armId().isEmpty() ? holder->serial() : holder->armId();
    return plan.request.serial + QStringLiteral(" 的设备配置槽位「") + label(plan.slot) +
           QStringLiteral("」已被机械臂 ") + holderName +
           QStringLiteral(" 占用，请在设备配置中更换槽位，或先断开该机械臂后再连接。");
}

// Drops the joint, pose, rate, gripper and end effector values left in the slot, so that readings
// of an earlier arm are not taken for those of the new one.
void ArmConnectFlow::_clearSlotLiveState(ArmSlot slot)
{
    _container.notifier(jointStatesBySlotProvider).removeSlot(slot);
    _container.set(endEffectorPoseBySlotProvider,
                   _container.read(endEffectorPoseBySlotProvider).with(slot, std::nullopt));
    _container.set(stateHzBySlotProvider, _container.read(stateHzBySlotProvider).with(slot, std::nullopt));
    _container.set(gripperStateBySlotProvider, _container.read(gripperStateBySlotProvider).with(slot, std::nullopt));
    _container.set(endEffectorStateBySlotProvider,
                   _container.read(endEffectorStateBySlotProvider).with(slot, std::nullopt));
}

void ArmConnectFlow::_writeSlotStatus(ArmSlot slot, std::optional<ArmSessionStatus> status)
{
    _container.set(armSessionStatusBySlotProvider, _container.read(armSessionStatusBySlotProvider).with(slot, status));
}

// One failed attempt must not make a working arm look disconnected: with no arm connected the
// given text is used, otherwise the active arm's own status text.
QString ArmConnectFlow::_statusAfterFailure(const QString &whenNoArm) const
{
    if (_container.read(connectedArmsProvider).size() == 0) {
        return whenNoArm;
    }
    return _container.read(activeArmConnectionStatusProvider);
}

void ArmConnectFlow::_notice(const QString &family, const QString &message, const QString &tone,
                             std::chrono::milliseconds duration)
{
    if (_dependencies.notices) {
        _dependencies.notices->showNotice(family, message, tone, duration);
    }
}

void ArmConnectFlow::_showConnectedNotice(const QString &displayName, const QString &serial)
{
    if (!_dependencies.notices) {
        return;
    }
    // When the display name is just the serial, the notice leaves it out; an arm named "Left" gets
    // a text containing that name.
    const QString message = displayName == serial
                                ? QStringLiteral("已连接机械臂，开始控制吧")
                                : QStringLiteral("已连接 ") + displayName + QStringLiteral("，开始控制吧");
    _dependencies.notices->showConnected(QStringLiteral("discovery.connection-notice"), message, serial);
}

} // namespace kestrix
