// The gateway and session steps of ArmConnectFlow, between the attempt's set-up and its end.

#include "kestrix_gui_core/services/arm_connect_flow.h"

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/operational_session_handshake.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/models/arm_replacement_protocol_exception.h"
#include "kestrix_gui_core/models/controller_contract_exception.h"
#include "kestrix_gui_core/providers/product_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_connect_attempt.h"
#include "kestrix_gui_core/services/arm_connect_plan.h"
#include "kestrix_gui_core/services/arm_connect_progress.h"
#include "kestrix_gui_core/services/connect_failure_text.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/urdf_transfer_service.h"
#include "kestrix_gui_core/utils/completer.h"
#include "kestrix_gui_core/utils/event_loop_turn.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/value_text.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>

namespace kestrix {

namespace {

// Takes the message by reference, so the caller's object must live until the await ends; the
// callers here keep it in a named local. It looks the gateway up at each send, because the attempt
// may have given the link up meanwhile, and a missing link counts as a cancelled attempt rather
// than an error.
QCoro::Task<> sendJson(ArmConnectAttempt &attempt, const QJsonObject &message)
{
    attempt.checkActive();
    RobotCommunicator *gateway = attempt.gatewayLink();
    if (!gateway) {
        throw ArmReplacementCancelled();
    }
    co_await gateway->sendRawText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

bool capabilityOn(const QJsonObject &armsList, const char *name)
{
    // Only the JSON value true switches a capability on. A missing capabilities object, a missing
    // name, the number 1 or the string "true" all read as off, so a controller that says nothing
    // about a feature is treated as lacking it.
    const QJsonValue capabilities = armsList.value(QLatin1String("capabilities"));
    return capabilities.isObject() && capabilities.toObject().value(QLatin1String(name)) == QJsonValue(true);
}

// Runs `exchange` on its own so that `limit` holds even when the controller never answers.
QCoro::Task<std::optional<QJsonObject>> exchangeWithin(std::shared_ptr<ArmConnectAttempt> attempt, QJsonObject request,
                                                       std::chrono::milliseconds limit)
{
    // The completer is shared between this coroutine and the running exchange. If the limit passes
    // first, this coroutine returns an empty optional while the exchange goes on, and the
    // exchange's own reference keeps the completer alive for a late result.
    auto completer = std::make_shared<Completer<QJsonObject>>();
    // The lambda captures nothing and gets everything as parameters by value, because parameters
    // are copied into the coroutine frame, while captures would die with the lambda object as soon
    // as this function returned.
    auto run = [](std::shared_ptr<ArmConnectAttempt> attempt, QJsonObject request,
                  std::shared_ptr<Completer<QJsonObject>> completer) -> QCoro::Task<> {
        try {
            completer->complete(co_await attempt->exchange(std::move(request)));
        } catch (...) {
            // Hands the error to the waiting side, so a failed exchange surfaces at the wait below
            // and is not lost in the detached task.
            completer->fail(std::current_exception());
        }
    };
    QCoro::Task<> running = run(attempt, std::move(request), completer);
    startGuarded(std::move(running));
    co_return co_await completer->wait(limit);
}

} // namespace

// Runs the steps in a fixed order: contract and profile, single-arm preparation, end effector,
// selection, operational session, publishing. Each step relies on what earlier ones left in the
// attempt or the plan; the plan is held by reference across every suspension, so it must outlive
// this coroutine. An exception from a step skips the rest.
QCoro::Task<> ArmConnectFlow::_run(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan)
{
    const ArmConnectRequest &request = plan.request;
    const OrderedTextMap gatewayRobot = robotLinkRecord(request.host, kControllerGatewayPort, request.serial);
    std::unique_ptr<RobotCommunicator> gateway = co_await createCommunicator(gatewayRobot, false, _timings.link);
    // The attempt takes ownership before checkActive gets a chance to stop the run, so the link
    // already belongs to the attempt when the run unwinds.
    attempt->setGatewayLink(std::move(gateway));
    attempt->checkActive();
    co_await _checkContractAndProfile(attempt);
    co_await _prepareSingleArm(attempt, plan);
    // Read only now because _prepareSingleArm may have stored a newly committed profile. The later
    // steps dereference plan.arm without a check, so a serial that the profile does not list has
    // to end the run here.
    const std::optional<ProductProfile> &profile = attempt->profile();
    plan.arm = profile ? profile->armBySerial(request.serial) : std::nullopt;
    if (!plan.arm) {
        throw ControllerContractException(QStringLiteral("arm_not_in_product_profile"),
                                          QStringLiteral("配置与当前机械臂不匹配。"));
    }
    attempt->checkActive();
    // The profile and controller address go to the providers only once the arm is known to belong
    // to the profile, so a mismatch above leaves both providers as they were.
    _container.set(connectedProductProfileProvider, profile);
    _container.set(connectedControllerIpProvider, std::optional<QString>(request.host));
    attempt->checkActive();
    co_await _applyEndEffector(attempt, plan);
    co_await _select(attempt, plan);
    co_await _openOperationalSession(attempt, plan);
    _publish(*attempt, plan);
    co_await _afterPublish(attempt, plan);
}

// Sends the requests over the gateway and waits for the attempt to signal each reply. An empty
// wait result means that the limit passed, and it becomes a contract error with its own code.
QCoro::Task<> ArmConnectFlow::_checkContractAndProfile(std::shared_ptr<ArmConnectAttempt> attempt)
{
    const QJsonObject listRequest{{QStringLiteral("type"), QStringLiteral("list_arms")}};
    co_await sendJson(*attempt, listRequest);
    const std::optional<bool> listed = co_await attempt->armsListWait().wait(_timings.armsListReply);
    attempt->checkActive();
    if (!listed) {
        throw ControllerContractException(QStringLiteral("controller_contract_missing"),
                                          QStringLiteral("控制器没有返回协议与固件信息，已拒绝进入控制状态。"));
    }
    validateControllerContract(attempt->armsList());
    attempt->checkActive();
    // The profile may already be there after the list_arms exchange; only then is the second
    // request skipped.
    if (!attempt->profile()) {
        const QJsonObject profileRequest{{QStringLiteral("type"), QStringLiteral("get_product_profile")}};
        co_await sendJson(*attempt, profileRequest);
        const std::optional<bool> answered = co_await attempt->profileWait().wait(_timings.profileReply);
        attempt->checkActive();
        if (!answered) {
            throw ControllerContractException(QStringLiteral("product_profile_timeout"),
                                              QStringLiteral("控制器没有返回 Product Profile，已拒绝进入控制状态。"));
        }
    }
    // An answer without a profile passes this check on purpose of the condition: the product kind
    // is compared only when a profile exists, and _prepareSingleArm then decides whether an empty
    // one can be set up.
    const std::optional<ProductProfile> &profile = attempt->profile();
    if (profile && profile->productKind() != _container.read(productAppSpecProvider).productKind()) {
        throw ControllerContractException(QStringLiteral("product_incompatible"),
                                          QStringLiteral("控制器与当前应用产品不匹配。"));
    }
}

// Returns early when the profile already lists the arm and the controller asks for no setup.
// Otherwise it checks that setup is permitted, obtains a choice of model, mount and side, and runs
// the setup, whose committed profile replaces the attempt's.
QCoro::Task<> ArmConnectFlow::_prepareSingleArm(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan)
{
    const QJsonObject &armsList = attempt->armsList();
    const QJsonValue swVersion = armsList.value(QLatin1String("sw_version"));
    // An absent or null version leaves plan.swVersion untouched; a value that is not a string is
    // turned into text instead of being dropped.
    if (!swVersion.isUndefined() && !swVersion.isNull()) {
        plan.swVersion = swVersion.isString() ? swVersion.toString() : valueText(swVersion.toVariant());
    }
    const std::optional<ProductProfile> profile = attempt->profile();
    const std::optional<ProductArm> arm = profile ? profile->armBySerial(plan.request.serial) : std::nullopt;
    if (profile && arm && !capabilityOn(armsList, "single_arm_setup_required")) {
        co_return;
    }
    const QJsonValue summary = armsList.value(QLatin1String("product_summary"));
    // A missing profile alone is not enough to count as unprovisioned; the controller must also
    // give profile_not_provisioned as the reason, so a profile that is absent for another reason
    // is refused below.
    const bool unprovisioned =
        !profile && summary.isObject() &&
        summary.toObject().value(QLatin1String("reason")) == QLatin1String("profile_not_provisioned");
    // For example, a one-arm profile that names a different serial may be set up again if
    // single_arm_setup_v1 is on, while a two-arm profile that lacks the serial is refused even
    // with that capability.
    const bool allowed =
        capabilityOn(armsList, "single_arm_setup_v1") && ((profile && profile->arms().size() == 1) || unprovisioned);
    if (!allowed) {
        throw ControllerContractException(
            QStringLiteral("single_arm_setup_not_supported"),
            attempt->profileError().value_or(QStringLiteral("当前控制器不能自动准备单臂配置，请检查档案或升级固件。")));
    }
    if (!hasExactlyOneReplacementArm(armsList, plan.request.serial)) {
        throw ControllerContractException(QStringLiteral("replacement_arm_detection_mismatch"),
                                          QStringLiteral("请只连接当前要测试的一台机械臂。"));
    }
    // The progress is taken down and the event loop gets one turn before a choice may be asked
    // for. That turn is a suspension, hence the new checkActive.
    _progress.dismissProgress();
    co_await nextEventLoopTurn();
    attempt->checkActive();
    std::optional<SingleArmSetupChoice> choice;
    // An arm the profile already knows keeps its model and mount, and nobody is asked. Any role
    // other than "right" becomes "left".
    if (profile && arm) {
        const QString side = arm->role() == QLatin1String("right") ? QStringLiteral("right") : QStringLiteral("left");
        choice = SingleArmSetupChoice{arm->model(), arm->mount(), side};
    } else if (_dependencies.chooseSingleArmSetup) {
        choice = co_await _dependencies.chooseSingleArmSetup(plan.request.serial);
        attempt->checkActive();
    }
    // Reached with no choice when the chooser returned none or when no chooser was supplied; both
    // end as a cancellation.
    if (!choice) {
        throw ArmReplacementCancelled();
    }
    _progress.showConnecting(plan.displayName, plan.request.serial);
    // The progress lives as long as its flow; the setup may report after the flow went away.
    const QPointer<ArmConnectFlow> self(this);
    SingleArmSetupService setup(_timings.setup);
    SingleArmSetupService::MessageSink setMessage = [self](const QString &message) {
        if (self) {
            self->_progress.updateProgress(message);
        }
    };
    // Captures the shared attempt by value, so the attempt stays alive for as long as the setup
    // service holds this callback.
    SingleArmSetupService::Exchange exchange = [attempt](QJsonObject request) {
        return attempt->exchange(std::move(request));
    };
    std::shared_ptr<UrdfTransferService> transfer = attempt->transferService();
    const QString controllerId = plan.request.controllerId;
    const QString serial = plan.request.serial;
    QCoro::Task<ProductProfile> setting =
        setup.setup(controllerId, *choice, serial, std::move(setMessage), std::move(exchange), std::move(transfer));
    const ProductProfile committed = co_await std::move(setting);
    attempt->checkActive();
    // _run searches this profile for the serial right after this method returns, so it must be
    // stored before then.
    attempt->setProfile(committed);
}

// Takes one of three ways: without the controller capability it sends nothing, with no pending
// edit it adopts what the controller reports, and with a pending edit it applies the edit and then
// saves it as done.
QCoro::Task<> ArmConnectFlow::_applyEndEffector(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan)
{
    const QJsonObject &armsList = attempt->armsList();
    if (!capabilityOn(armsList, "custom_mit_end_effector")) {
        const EndEffectorType type = plan.config.endEffectorType();
        // A controller without the capability is still usable with the other end effector types;
        // only the two custom ones are refused.
        if (type == EndEffectorType::custom4310 || type == EndEffectorType::custom4340) {
            throw ControllerContractException(QStringLiteral("custom_end_effector_unsupported"),
                                              QStringLiteral("控制器尚不支持自定义末端，请升级固件。"));
        }
        co_return;
    }
    if (!plan.config.endEffectorConfigPending()) {
        const QJsonObject reply = co_await _queryEndEffector(attempt, plan);
        // With no pending edit the controller's report wins: it is merged into the plan's config
        // and passed to the config provider under this serial.
        const DeviceConfig observed =
            plan.config.withObservedEndEffector(reply.value(QLatin1String("end_effector")).toObject());
        _container.notifier(robotDeviceConfigsProvider).observeConfigForSerial(observed, plan.request.serial);
        plan.config = observed;
        co_return;
    }
    _progress.updateProgress(QStringLiteral("正在核对并应用末端配置..."));
    const OrderedTextMap gatewayRobot = robotLinkRecord(plan.request.host, kControllerGatewayPort, plan.request.serial);
    std::unique_ptr<RobotCommunicator> link = co_await createCommunicator(gatewayRobot, false, _timings.link);
    // The error is kept and rethrown later because co_await is not allowed inside a catch handler,
    // and the link opened just for this step has to be disposed on success and failure alike.
    std::exception_ptr failure;
    try {
        attempt->checkActive();
        const QJsonValue endEffector = plan.config.buildPayload().value(QLatin1String("end_effector"));
        // A config payload without an end_effector object is sent as an explicit type "none", so
        // the service always receives an object.
        const QJsonObject payload = endEffector.isObject()
                                        ? endEffector.toObject()
                                        : QJsonObject{{QStringLiteral("type"), QStringLiteral("none")}};
        EndEffectorConfigurationService service(link.get(), _timings.endEffectorReply);
        const QString host = plan.request.host;
        auto connector = _dependencies.connectMaintenanceRuntime;
        // Copies the connector and the host instead of capturing this, so the callback does not
        // depend on the flow still existing.
        EndEffectorConfigurationService::RuntimeConnector connectRuntime = [connector, host](ProductArm arm) {
            return connector(std::move(arm), host);
        };
        QCoro::Task<> applying =
            service.applyBeforeConnect(*plan.arm, payload, std::move(connectRuntime), plan.request.controllerId);
        co_await std::move(applying);
        attempt->checkActive();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await link->dispose();
    if (failure) {
        std::rethrow_exception(failure);
    }
    attempt->checkActive();
    // The pending flag is cleared only after the apply succeeded. A failure is rethrown above and
    // leaves the plan's config pending.
    plan.config = plan.config.copyWith({.endEffectorConfigPending = false});
    QCoro::Task<> saving =
        _container.notifier(robotDeviceConfigsProvider).saveConfigForSerial(plan.config, plan.request.serial);
    co_await std::move(saving);
    attempt->checkActive();
}

QCoro::Task<QJsonObject> ArmConnectFlow::_queryEndEffector(std::shared_ptr<ArmConnectAttempt> attempt,
                                                           ArmConnectPlan &plan)
{
    // The request id comes from the clock in milliseconds times 1000: a clock value of 5000 gives
    // "custom-5000000".
    const QJsonObject query{{QStringLiteral("type"), QStringLiteral("get_end_effector_config")},
                            {QStringLiteral("request_id"),
                             QStringLiteral("custom-") + QString::number(QDateTime::currentMSecsSinceEpoch() * 1000)},
                            {QStringLiteral("controller_id"), plan.request.controllerId},
                            {QStringLiteral("arm_id"), plan.arm->armId()},
                            {QStringLiteral("sn"), plan.request.serial}};
    const std::optional<QJsonObject> reply = co_await exchangeWithin(attempt, query, _timings.endEffectorQuery);
    if (!reply) {
        throw RobotLinkTimeoutException(QStringLiteral("读取末端配置超时（10 秒），请稍后重试。"),
                                        _timings.endEffectorQuery);
    }
    attempt->checkActive();
    // The reply must be ready, repeat this controller id and serial, and carry an end_effector
    // object. The caller converts that object without checking it again.
    const bool accepted = reply->value(QLatin1String("status")) == QLatin1String("ready") &&
                          reply->value(QLatin1String("controller_id")) == QJsonValue(plan.request.controllerId) &&
                          reply->value(QLatin1String("sn")) == QJsonValue(plan.request.serial) &&
                          reply->value(QLatin1String("end_effector")).isObject();
    if (!accepted) {
        const QJsonValue reason = reply->value(QLatin1String("reason"));
        const QString reasonText = reason.isUndefined() || reason.isNull()
                                       ? QStringLiteral("null")
                                       : (reason.isString() ? reason.toString() : valueText(reason.toVariant()));
        throw ControllerContractException(QStringLiteral("custom_end_effector_config_failed"),
                                          QStringLiteral("末端配置读取失败：") + reasonText);
    }
    co_return *reply;
}

QCoro::Task<> ArmConnectFlow::_select(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan)
{
    // The expected arm id is registered before the request goes out, so that the attempt is
    // already prepared when a quick reply arrives.
    attempt->beginSelection(plan.arm->armId());
    const QJsonObject selection{{QStringLiteral("type"), QStringLiteral("select_sn")},
                                {QStringLiteral("sn"), plan.request.serial},
                                {QStringLiteral("arm_id"), plan.arm->armId()}};
    co_await sendJson(*attempt, selection);
    co_await attempt->waitForSelection(_timings.selection);
    attempt->checkActive();
    attempt->cancelReplySubscription();
    // The wait ending does not mean success; the attempt's selected flag decides, and its stored
    // reason and details supply the error text.
    if (!attempt->selected()) {
        throw KestrixException(describeConnectFailure(attempt->failureReason(), attempt->failureDetails()));
    }
}

QCoro::Task<> ArmConnectFlow::_openOperationalSession(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan)
{
    // The gateway link is disposed before the second link is opened, so the two are not held
    // together. The port of the new link comes from the attempt, not from the gateway constant.
    co_await attempt->disposeGatewayLink();
    attempt->checkActive();
    const OrderedTextMap bridgeRobot = robotLinkRecord(plan.request.host, attempt->bridgePort(), plan.request.serial);
    std::unique_ptr<RobotCommunicator> link = co_await createCommunicator(bridgeRobot, true, _timings.link);
    attempt->setOperationalLink(std::move(link));
    attempt->checkActive();
    // The general status label is changed only when no arm was connected before, so adding a
    // second arm leaves the label of the first alone. The slot's own status is written either way.
    if (!plan.hadConnectedArm) {
        _container.set(connectionStatusProvider, QStringLiteral("状态同步中"));
    }
    _writeSlotStatus(plan.slot, ArmSessionStatus(ArmConnectionPhase::stateSyncing,
                                                 QStringLiteral("waiting_for_fresh_complete_state")));
    const QString serial = plan.request.serial;
    QCoro::Task<ArmOperationalSession> waiting =
        waitForOperationalArmSession(attempt->operationalLink(), serial, _timings.operationalSession);
    const ArmOperationalSession session = co_await std::move(waiting);
    attempt->checkActive();
    // Stored only after the wait and the check have passed; _run publishes the plan straight
    // afterwards.
    plan.session = session;
}

} // namespace kestrix
