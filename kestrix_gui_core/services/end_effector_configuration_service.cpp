/*
 * Brings the end effector that an arm's runtime drives into line with a wanted configuration,
 * through JSON text frames on one gateway link. `apply` queries first, returns early when the
 * report already matches, and otherwise passes through `_maintenanceWindow`, if some process is
 * not inactive, to `_configure`. `applyBeforeConnect` runs the same path with a stop step that
 * opens a runtime of its own in `_takeOverRuntime`. Frames go out through `_request`, which
 * recognises the answer by its type, so exchanges on a link must follow one another. A reply that
 * fails a check ends the call with an exception.
 */
#include "kestrix_gui_core/services/end_effector_configuration_service.h"

#include "kestrix_gui_core/communication/link_json.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/end_effector_configuration_exception.h"
#include "kestrix_gui_core/services/firmware_maintenance_runtime.h"
#include "kestrix_gui_core/utils/completer.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <exception>
#include <optional>

namespace kestrix {

namespace {

const QString kType = QStringLiteral("type");
const QString kControllerId = QStringLiteral("controller_id");
const QString kArmId = QStringLiteral("arm_id");
const QString kSn = QStringLiteral("sn");
const QString kStatus = QStringLiteral("status");
const QString kRequestId = QStringLiteral("request_id");
const QString kRuntimeStates = QStringLiteral("runtime_states");
const QString kEndEffector = QStringLiteral("end_effector");
const QString kNotJsonText = QStringLiteral("控制器发来的应答不是有效的 JSON，末端配置未完成。");

[[noreturn]] void refuse(const char *reason)
{
    throw EndEffectorConfigurationException(QString::fromLatin1(reason));
}

// toString() gives an empty text for a number, null or missing value, so the isString() test keeps
// a reply without "sn" from matching an empty serial.
bool isText(const QJsonValue &value, const QString &text)
{
    return value.isString() && value.toString() == text;
}

// FATAL counts here but not in isStopped: processes that are all FATAL need no maintenance window
// before configuring, yet FATAL is not accepted as proof that a shutdown worked.
bool isInactive(const QJsonValue &state)
{
    static const QSet<QString> inactive{QStringLiteral("STOPPED"), QStringLiteral("EXITED"), QStringLiteral("FATAL")};
    return state.isString() && inactive.contains(state.toString());
}

bool isStopped(const QJsonValue &state)
{
    return isText(state, QStringLiteral("STOPPED")) || isText(state, QStringLiteral("EXITED"));
}

bool allStates(const QJsonObject &states, const std::function<bool(const QJsonValue &)> &test)
{
    for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
        if (!test(it.value())) {
            return false;
        }
    }
    return true;
}

// The "runtime_states" of a reply when it is a non-empty object.
std::optional<QJsonObject> runtimeStatesOf(const QJsonObject &reply)
{
    const QJsonValue states = reply.value(kRuntimeStates);
    // A missing key yields an undefined value, which is no object either. An empty object is
    // turned away because allStates would hold for it without a single process having been
    // checked.
    if (!states.isObject() || states.toObject().isEmpty()) {
        return std::nullopt;
    }
    return states.toObject();
}

// JSON equality as the controller means it: numbers by value, texts exactly, absent as null.
bool sameJsonValue(QJsonValue a, QJsonValue b)
{
    // Qt treats undefined and null as different values, so a key left out on one side and null on
    // the other would otherwise count as a difference.
    if (a.isUndefined()) {
        a = QJsonValue(QJsonValue::Null);
    }
    if (b.isUndefined()) {
        b = QJsonValue(QJsonValue::Null);
    }
    // Integers and fractions both answer isDouble(), so 5 and 5.0 are equal here. There is no
    // tolerance: 0.1 and 0.1001 differ, and the text "5" never equals the number 5.
    if (a.isDouble() && b.isDouble()) {
        return a.toDouble() == b.toDouble();
    }
    return a == b;
}

bool sameIdentity(const QJsonObject &reply, const QString &controllerId, const QString &sn)
{
    return isText(reply.value(kControllerId), controllerId) && isText(reply.value(kSn), sn);
}

QString microsecondsNow()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return QString::number(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// The state error an error frame stands for: its reason as text, or a generic one without reason.
EndEffectorConfigurationException errorFrameFailure(const QJsonObject &frame)
{
    const QJsonValue reason = frame.value(QStringLiteral("reason"));
    if (reason.isUndefined() || reason.isNull()) {
        return EndEffectorConfigurationException(QStringLiteral("configuration_failed"));
    }
    return EndEffectorConfigurationException(jsonTextForm(reason));
}

QString secondsText(std::chrono::milliseconds limit)
{
    return QString::number(static_cast<double>(limit.count()) / 1000.0);
}

// The arm's one resource of a maintenance ack, checked against what the window may rely on.
QJsonObject armResourceOf(const QJsonObject &ack, const QString &armId, const QString &controllerId, const QString &sn)
{
    if (!isText(ack.value(kControllerId), controllerId) || !ack.value(QStringLiteral("resources")).isArray()) {
        refuse("end_effector_maintenance_identity_mismatch");
    }
    std::optional<QJsonObject> found;
    int matches = 0;
    // Both the arm id and the serial must fit. The loop runs on after a hit so that a second entry
    // for the same arm is noticed; one hit is accepted, none or two are refused.
    for (const QJsonValue &entry : ack.value(QStringLiteral("resources")).toArray()) {
        const QJsonObject resource = entry.toObject();
        if (entry.isObject() && isText(resource.value(kArmId), armId) && isText(resource.value(kSn), sn)) {
            found = resource;
            ++matches;
        }
    }
    if (matches != 1) {
        refuse("end_effector_maintenance_resource_mismatch");
    }
    const std::optional<QJsonObject> states = runtimeStatesOf(*found);
    const QJsonValue running = found->value(QStringLiteral("running"));
    if (!states || !running.isBool()) {
        refuse("end_effector_runtime_not_ready");
    }
    // The flag and the process states must tell the same story: running with one RUNNING and one
    // STOPPED process is refused, and so is not running with a process in FATAL.
    const bool agree =
        running.toBool()
            ? allStates(*states, [](const QJsonValue &state) { return isText(state, QStringLiteral("RUNNING")); })
            : allStates(*states, isStopped);
    if (!agree) {
        refuse("end_effector_runtime_not_ready");
    }
    return *found;
}

} // namespace

EndEffectorConfigurationService::EndEffectorConfigurationService(RobotCommunicator *gateway,
                                                                 std::chrono::milliseconds replyTimeout)
    : _gateway(gateway), _replyTimeout(replyTimeout)
{
}

// `apply` relies on this twice, to skip the work and to accept the controller's confirmation, so a
// key ignored here neither triggers a configuration nor fails one. Wanted screwdriver values 3 and
// 5 against reported 3 and 6 pass the type test, agree on default_vel and fail on max_vel.
bool EndEffectorConfigurationService::matchesConfiguration(const QJsonValue &reported, const QJsonObject &wanted)
{
    const QJsonValue wantedType = wanted.value(kType);
    if (!reported.isObject() || !wantedType.isString()) {
        return false;
    }
    const QJsonObject actual = reported.toObject();
    if (!isText(actual.value(kType), wantedType.toString())) {
        return false;
    }
    // For "none" the list is empty, so the type alone decides. A type without an entry never
    // matches, which means a new type has to be added here before its confirmation can be
    // accepted.
    static const QMap<QString, QStringList> keysByType{
        {QStringLiteral("none"), {}},
        {QStringLiteral("gripper"), {QStringLiteral("ff_kp")}},
        {QStringLiteral("screwdriver"), {QStringLiteral("default_vel"), QStringLiteral("max_vel")}},
        {QStringLiteral("custom"),
         {QStringLiteral("model"), QStringLiteral("strength"), QStringLiteral("stroke_min"),
          QStringLiteral("stroke_max")}}};
    const auto keys = keysByType.constFind(wantedType.toString());
    if (keys == keysByType.constEnd()) {
        return false;
    }
    // A gripper's model is reported as "gripper_model" but wanted as "model", so it cannot go
    // through the common key list; a custom end effector uses "model" on both sides.
    if (wantedType.toString() == QLatin1String("gripper") &&
        !sameJsonValue(actual.value(QStringLiteral("gripper_model")), wanted.value(QStringLiteral("model")))) {
        return false;
    }
    for (const QString &key : *keys) {
        if (!sameJsonValue(actual.value(key), wanted.value(key))) {
            return false;
        }
    }
    return true;
}

// The parameters are copies, so they stay alive in the coroutine frame across each suspension. The
// configuration is sent only after a needed maintenance window has been opened and ended without
// error.
QCoro::Task<> EndEffectorConfigurationService::apply(QString armId, QString controllerId, QString sn,
                                                     QJsonObject wanted, StopRuntime stopRuntime)
{
    const OrderedJsonObject listArms{{kType, QStringLiteral("list_arms")}};
    QCoro::Task<QJsonObject> listing = _request(listArms, QStringLiteral("arms_list"));
    const QJsonObject armsList = co_await std::move(listing);
    const QJsonValue capabilities = armsList.value(QStringLiteral("capabilities"));
    if (!isText(armsList.value(kControllerId), controllerId) || !capabilities.isObject() ||
        capabilities.toObject().value(QStringLiteral("custom_mit_end_effector")) != QJsonValue(true)) {
        refuse("custom_end_effector_unsupported");
    }

    const OrderedJsonObject query{
        {kType, QStringLiteral("get_end_effector_config")}, {kControllerId, controllerId}, {kArmId, armId}, {kSn, sn}};
    QCoro::Task<QJsonObject> asking = _request(query, QStringLiteral("end_effector_config"));
    const QJsonObject current = co_await std::move(asking);
    // Tested ahead of the comparison below, so that a report that is not ready, or belongs to
    // another controller or serial, cannot end the call early as a match.
    if (!isText(current.value(kStatus), QStringLiteral("ready")) || !sameIdentity(current, controllerId, sn)) {
        refuse("end_effector_runtime_unknown");
    }
    // An arm that already matches returns before its process states are looked at, so a running
    // arm is left undisturbed.
    if (matchesConfiguration(current.value(kEndEffector), wanted)) {
        co_return;
    }
    const std::optional<QJsonObject> states = runtimeStatesOf(current);
    if (!states) {
        refuse("end_effector_runtime_unknown");
    }
    // With STOPPED and FATAL the window is skipped; with STOPPED and RUNNING, or any state outside
    // isInactive's set, it is opened.
    if (!allStates(*states, isInactive)) {
        QCoro::Task<> window = _maintenanceWindow(armId, controllerId, sn, std::move(stopRuntime));
        co_await std::move(window);
    }
    QCoro::Task<> configuring = _configure(armId, controllerId, sn, wanted);
    co_await std::move(configuring);
}

QCoro::Task<> EndEffectorConfigurationService::_maintenanceWindow(QString armId, QString controllerId, QString sn,
                                                                  StopRuntime stopRuntime)
{
    const OrderedJsonObject begin{{kType, QStringLiteral("maintenance_begin")}, {kControllerId, controllerId}};
    QCoro::Task<QJsonObject> beginning = _request(begin, QStringLiteral("maintenance_ack"));
    // A refused begin opened no window, so there is nothing to end.
    const QJsonObject ack = co_await std::move(beginning);

    // C++ forbids co_await inside a catch block, so the error is parked here and the window is
    // ended after the handler.
    std::exception_ptr failure;
    try {
        const QJsonObject resource = armResourceOf(ack, armId, controllerId, sn);
        if (resource.value(QStringLiteral("running")).toBool()) {
            // Calling an empty std::function would throw std::bad_function_call; thrown inside the
            // try, this readable error still lets the window be ended.
            if (!stopRuntime) {
                throw KestrixException(QStringLiteral("无法停止正在运行的机械臂，末端配置未应用。"));
            }
            // The stop step comes first because it needs the runtime that the shutdown takes away.
            QCoro::Task<> stopping = stopRuntime();
            co_await std::move(stopping);
            QCoro::Task<> shuttingDown = _shutDownRuntime(armId, controllerId, sn, *runtimeStatesOf(resource));
            co_await std::move(shuttingDown);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // The controller keeps the arm reserved until told otherwise, so the window is ended whatever happened.
    std::exception_ptr endFailure;
    try {
        const OrderedJsonObject end{{kType, QStringLiteral("maintenance_end")}};
        QCoro::Task<QJsonObject> ending = _request(end, QStringLiteral("maintenance_end_ack"));
        co_await std::move(ending);
    } catch (...) {
        endFailure = std::current_exception();
    }
    // The first error is the one reported; trouble with the ending request surfaces only when the
    // steps before it succeeded, and then keeps `apply` from configuring.
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (endFailure) {
        std::rethrow_exception(endFailure);
    }
}

QCoro::Task<> EndEffectorConfigurationService::_shutDownRuntime(QString armId, QString controllerId, QString sn,
                                                                QJsonObject resourceStates)
{
    const OrderedJsonObject shutdown{{kType, QStringLiteral("shutdown_control")},
                                     {kControllerId, controllerId},
                                     {kArmId, armId},
                                     {kSn, sn},
                                     {QStringLiteral("maintenance"), true}};
    QCoro::Task<QJsonObject> shuttingDown = _request(shutdown, QStringLiteral("shutdown_ack"));
    const QJsonObject ack = co_await std::move(shuttingDown);
    const std::optional<QJsonObject> states = runtimeStatesOf(ack);
    bool confirmed = isText(ack.value(kStatus), QStringLiteral("stopped")) && sameIdentity(ack, controllerId, sn) &&
                     isText(ack.value(kArmId), armId) && ack.value(QStringLiteral("maintenance")) == QJsonValue(true) &&
                     states && states->size() == resourceStates.size() && allStates(*states, isStopped);
    if (confirmed) {
        // Equal size plus known names makes the two process sets equal: for a resource with a and
        // b, an ack with a and c has the right size but fails on c.
        for (auto it = states->constBegin(); it != states->constEnd(); ++it) {
            confirmed = confirmed && resourceStates.contains(it.key());
        }
    }
    if (!confirmed) {
        refuse("end_effector_shutdown_unconfirmed");
    }
}

QCoro::Task<> EndEffectorConfigurationService::_configure(QString armId, QString controllerId, QString sn,
                                                          QJsonObject wanted)
{
    // The earlier query awaits the same reply type, so the id is what lets _request pass over a
    // frame that does not answer this configuration.
    const QString requestId = QStringLiteral("eef-") + microsecondsNow();
    const OrderedJsonObject configure{{kType, QStringLiteral("configure_end_effector")},
                                      {kRequestId, requestId},
                                      {kControllerId, controllerId},
                                      {kArmId, armId},
                                      {kSn, sn},
                                      {kEndEffector, wanted}};
    QCoro::Task<QJsonObject> configuring = _request(configure, QStringLiteral("end_effector_config"));
    const QJsonObject reply = co_await std::move(configuring);
    const bool readyForThisRequest = isText(reply.value(kStatus), QStringLiteral("ready")) &&
                                     isText(reply.value(kRequestId), requestId) &&
                                     sameIdentity(reply, controllerId, sn);
    if (!readyForThisRequest) {
        throw EndEffectorConfigurationException(QStringLiteral("end_effector_configuration_failed:") +
                                                jsonTextForm(reply.value(QStringLiteral("reason"))));
    }
    if (!matchesConfiguration(reply.value(kEndEffector), wanted)) {
        refuse("end_effector_configuration_mismatch");
    }
}

QCoro::Task<> EndEffectorConfigurationService::applyBeforeConnect(ProductArm arm, QJsonObject wanted,
                                                                  RuntimeConnector connectMaintenanceRuntime,
                                                                  QString controllerId)
{
    // A pointer to a pointer: the stop step fills the inner one from within `apply`, and this
    // coroutine reads it afterwards, also when that step failed half way.
    const HeldRuntime held = std::make_shared<std::shared_ptr<FirmwareMaintenanceRuntime>>();
    // The lambda is no coroutine; it passes copies of its captures to _takeOverRuntime, so the
    // running task does not depend on the lambda staying alive.
    StopRuntime stopRuntime = [this, arm, controllerId, connectMaintenanceRuntime, held] {
        return _takeOverRuntime(arm, controllerId, connectMaintenanceRuntime, held);
    };
    std::exception_ptr failure;
    try {
        QCoro::Task<> applying = apply(arm.armId(), controllerId, arm.serial(), wanted, std::move(stopRuntime));
        co_await std::move(applying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (const std::shared_ptr<FirmwareMaintenanceRuntime> runtime = *held) {
        // The outcome of the apply is what the caller acts on; closing the runtime always releases its link.
        try {
            QCoro::Task<> closing = runtime->close();
            co_await std::move(closing);
        } catch (...) {
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Serves as the stop step for an arm not connected here: attaches to its running runtime, then
// reserves, stops and disables it. An exception at any point makes _maintenanceWindow skip the
// shutdown.
QCoro::Task<> EndEffectorConfigurationService::_takeOverRuntime(ProductArm arm, QString controllerId,
                                                                RuntimeConnector connect, HeldRuntime held)
{
    const OrderedJsonObject select{{kType, QStringLiteral("select_existing_runtime")},
                                   {kControllerId, controllerId},
                                   {kArmId, arm.armId()},
                                   {kSn, arm.serial()}};
    QCoro::Task<QJsonObject> selecting = _request(select, QStringLiteral("select_ack"));
    const QJsonObject ack = co_await std::move(selecting);
    const std::optional<QJsonObject> states = runtimeStatesOf(ack);
    // All of these must hold, so a reply about another arm or port, or one that does not speak of
    // an already started runtime, ends the takeover before a connection is opened.
    const bool existing =
        sameIdentity(ack, controllerId, arm.serial()) && isText(ack.value(kArmId), arm.armId()) &&
        jsonInteger(ack.value(QStringLiteral("bridge_port"))) == arm.bridgePort() &&
        isText(ack.value(QStringLiteral("selection")), QStringLiteral("existing_only")) &&
        isText(ack.value(kStatus), QStringLiteral("already_started")) && states &&
        allStates(*states, [](const QJsonValue &state) { return isText(state, QStringLiteral("RUNNING")); });
    if (!existing) {
        refuse("end_effector_existing_runtime_unconfirmed");
    }
    if (!connect) {
        throw KestrixException(QStringLiteral("无法打开机械臂的维护连接，末端配置未应用。"));
    }
    QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>> opening = connect(arm);
    *held = co_await std::move(opening);
    // `held` was filled first, so applyBeforeConnect closes the runtime even when the identity
    // test below refuses it.
    const std::shared_ptr<FirmwareMaintenanceRuntime> runtime = *held;
    ArmCommandCoordinator *coordinator = runtime ? runtime->coordinator() : nullptr;
    if (!coordinator || coordinator->connection().serial() != arm.serial() ||
        coordinator->connection().armId() != arm.armId() || coordinator->connection().wsPort() != arm.bridgePort()) {
        refuse("end_effector_runtime_identity_mismatch");
    }
    // The runtime (and with it the coordinator) is held until the whole call ends.
    QCoro::Task<> reserving = coordinator->reserveForMaintenance();
    // The order is reserve, stop and disable, confirm; the controller is asked to shut the runtime
    // down only after all three have returned.
    co_await std::move(reserving);
    QCoro::Task<> stopping = coordinator->stopAndDisable();
    co_await std::move(stopping);
    QCoro::Task<> confirming = coordinator->confirmMaintenanceDisabled();
    co_await std::move(confirming);
}

QCoro::Task<QJsonObject> EndEffectorConfigurationService::_request(OrderedJsonObject message, QString expectedType)
{
    const QPointer<RobotCommunicator> link = _gateway;
    if (!link) {
        refuse("gateway_closed");
    }
    // Without an id, the first frame of the expected type answers; with one, frames of that type
    // carrying another id are passed over and the wait goes on.
    const QJsonValue requestId = message.value(kRequestId);
    const bool echoesId = !requestId.isUndefined() && !requestId.isNull();
    Completer<QJsonObject> reply;
    // Subscribed before anything is sent, so that an immediate answer cannot be missed; the connections die
    // with the completer when the exchange ends, however it ends.
    QObject::connect(link, &RobotCommunicator::rawMessageReceived, reply.context(),
                     [&reply, expectedType, requestId, echoesId](const QString &text) {
                         static const QSet<QString> errorTypes{
                             QStringLiteral("error"), QStringLiteral("maintenance_error"),
                             QStringLiteral("shutdown_error"), QStringLiteral("select_error")};
                         const std::optional<QJsonValue> decoded = parseJsonText(text);
                         // Text that is not JSON fails the exchange whatever it was about, while
                         // valid JSON that is no object, such as an array, is ignored.
                         if (!decoded) {
                             reply.fail(FormatException(kNotJsonText));
                             return;
                         }
                         if (!decoded->isObject()) {
                             return;
                         }
                         const QJsonObject frame = decoded->toObject();
                         const QJsonValue type = frame.value(kType);
                         if (isText(type, expectedType)) {
                             if (!echoesId || frame.value(kRequestId) == requestId) {
                                 reply.complete(frame);
                             }
                         } else if (type.isString() && errorTypes.contains(type.toString())) {
                             // The request id is not consulted for error frames, which relies on a
                             // single exchange being under way on the link.
                             reply.fail(errorFrameFailure(frame));
                         }
                     });
    QObject::connect(link, &RobotCommunicator::rawStreamFailed, reply.context(),
                     [&reply](const QString &error) { reply.fail(RobotLinkSocketException(error, -1)); });
    QObject::connect(link, &RobotCommunicator::rawStreamEnded, reply.context(),
                     [&reply] { reply.fail(EndEffectorConfigurationException(QStringLiteral("gateway_closed"))); });
    QObject::connect(link, &QObject::destroyed, reply.context(),
                     [&reply] { reply.fail(EndEffectorConfigurationException(QStringLiteral("gateway_closed"))); });
    // The end of a stream that came before the subscription was not seen by the handlers above, so
    // the flag is read after connecting; reading it earlier would leave a gap.
    if (link->hasRawStreamEnded()) {
        reply.fail(EndEffectorConfigurationException(QStringLiteral("gateway_closed")));
    }
    if (!reply.isCompleted()) {
        try {
            QCoro::Task<void> sending = link->sendRawText(message.toJsonText());
            co_await std::move(sending);
        } catch (...) {
            reply.fail(std::current_exception());
        }
    }
    // The limit starts once sending has finished: with the default 15 s, an exchange whose send
    // took 2 s may last 17 s.
    const std::chrono::milliseconds limit = _replyTimeout;
    QCoro::Task<std::optional<QJsonObject>> waiting = reply.wait(limit);
    std::optional<QJsonObject> answer = co_await std::move(waiting);
    if (!answer) {
        throw RobotLinkTimeoutException(QStringLiteral("控制器在 ") + secondsText(limit) +
                                            QStringLiteral(" 秒内没有应答“") + expectedType +
                                            QStringLiteral("”，末端配置未完成。"),
                                        limit);
    }
    co_return *std::move(answer);
}

} // namespace kestrix
