/*
 * Readies a controller for a firmware update by taking down each arm runtime it reports as
 * running. `prepareFirmwareMaintenance` opens the gateway link and runs `prepare`, which works
 * once per service. `_handshake` reads the profile, begins the maintenance window, checks the
 * inventory, opens a runtime per running arm, stops them, confirms and shuts them down, and ends
 * the window. `_runtimes` is filled in the order of the running arms, and later steps pair the two
 * by index. The steps draw their limits from one deadline in `waitLimit`. Whatever the outcome,
 * `_cleanUp` closes the runtimes and the gateway.
 */
#include "kestrix_gui_core/services/firmware_maintenance_service.h"

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/firmware_maintenance_exception.h"
#include "kestrix_gui_core/services/firmware_maintenance_runtime.h"
#include "kestrix_gui_core/services/gateway_reply_request.h"
#include "kestrix_gui_core/utils/awaitable_outcome.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace kestrix {

namespace {

const QString kType = QStringLiteral("type");
const QString kControllerId = QStringLiteral("controller_id");
const QString kArmId = QStringLiteral("arm_id");
const QString kSn = QStringLiteral("sn");
const QString kStatus = QStringLiteral("status");
const QString kRuntimeStates = QStringLiteral("runtime_states");
const QString kBridgePort = QStringLiteral("bridge_port");

[[noreturn]] void refuse(const char *code)
{
    throw FirmwareMaintenanceException(QString::fromLatin1(code));
}

bool isText(const QJsonValue &value, const QString &text)
{
    return value.isString() && value.toString() == text;
}

// "runtime_states" as process evidence: a non-empty object of non-empty process names and text states.
QMap<QString, QString> processEvidence(const QJsonObject &reply, const char *missingCode, const char *invalidCode)
{
    // The caller names the code for absent and for malformed evidence. An empty process name or a
    // state that is not text counts as malformed, so {"a": 1} is refused rather than read as an
    // empty state.
    const QJsonValue states = reply.value(kRuntimeStates);
    if (!states.isObject() || states.toObject().isEmpty()) {
        refuse(missingCode);
    }
    QMap<QString, QString> evidence;
    const QJsonObject object = states.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key().isEmpty() || !it.value().isString()) {
            refuse(invalidCode);
        }
        evidence.insert(it.key(), it.value().toString());
    }
    return evidence;
}

bool allStatesIn(const QMap<QString, QString> &evidence, const QSet<QString> &states)
{
    return std::all_of(evidence.cbegin(), evidence.cend(),
                       [&states](const QString &state) { return states.contains(state); });
}

// The same processes as the resource named, each in one of `states`.
bool sameProcessesIn(const QMap<QString, QString> &reported, const QMap<QString, QString> &resource,
                     const QSet<QString> &states)
{
    // Equal size plus known names means equal sets: against a and b, a report of a alone fails on
    // size, and one of a and c fails on c. The resource's own states are not compared, since they
    // still say RUNNING when a shutdown is checked.
    if (reported.size() != resource.size() || !allStatesIn(reported, states)) {
        return false;
    }
    const QStringList names = reported.keys();
    return std::all_of(names.cbegin(), names.cend(),
                       [&resource](const QString &name) { return resource.contains(name); });
}

const QSet<QString> &runningStates()
{
    static const QSet<QString> states{QStringLiteral("RUNNING")};
    return states;
}

// Other states, FATAL among them, are not accepted as proof of a stop.
const QSet<QString> &stoppedStates()
{
    static const QSet<QString> states{QStringLiteral("STOPPED"), QStringLiteral("EXITED")};
    return states;
}

RobotLinkTimeoutException timeoutOf(const QString &what, std::chrono::milliseconds limit)
{
    return RobotLinkTimeoutException(QStringLiteral("升级维护准备超时：控制器在 ") +
                                         QString::number(static_cast<double>(limit.count()) / 1000.0) +
                                         QStringLiteral(" 秒内没有完成“") + what + QStringLiteral("”"),
                                     limit);
}

// Runs a step to its end whoever waits for it, reporting into `outcome`.
QCoro::Task<> settleInto(QCoro::Task<> step, std::shared_ptr<AwaitableOutcome> outcome)
{
    // Both endings go into `outcome`, which this coroutine co-owns, so the step can still finish
    // after the waiting side has timed out and let go.
    try {
        co_await std::move(step);
        outcome->succeed();
    } catch (...) {
        outcome->fail(std::current_exception());
    }
}

// Opens a runtime for a wait that may give up first: a runtime that arrives after the wait expired is closed at
// once, so no session stays open behind a handshake that already failed.
QCoro::Task<> connectInto(FirmwareMaintenanceService::RuntimeConnector connector, ProductArm arm,
                          std::shared_ptr<AwaitableOutcome> outcome,
                          std::shared_ptr<std::shared_ptr<FirmwareMaintenanceRuntime>> slot)
{
    std::shared_ptr<FirmwareMaintenanceRuntime> runtime;
    try {
        QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>> opening = connector(arm);
        runtime = co_await std::move(opening);
    } catch (...) {
        outcome->fail(std::current_exception());
        co_return;
    }
    // A waiter that gives up settles the outcome itself, which is how a late arrival is
    // recognised. No co_await stands between this test and filling the slot, so on one event loop
    // the waiter cannot give up in between.
    if (outcome->isSettled()) {
        QCoro::Task<> closing = runtime->close();
        co_await std::move(closing);
        co_return;
    }
    *slot = runtime;
    // The slot is filled first because the waiter reads it once the outcome reports success.
    outcome->succeed();
}

} // namespace

FirmwareMaintenanceService::FirmwareMaintenanceService(RuntimeConnector connector,
                                                       std::unique_ptr<RobotCommunicator> gateway, Timings timings)
    : FirmwareMaintenanceService(std::move(connector), std::move(gateway), timings, Clock::system())
{
}

FirmwareMaintenanceService::FirmwareMaintenanceService(RuntimeConnector connector,
                                                       std::unique_ptr<RobotCommunicator> gateway, Timings timings,
                                                       Clock &clock)
    : _connector(std::move(connector)), _gateway(std::move(gateway)), _timings(timings), _clock(clock)
{
}

FirmwareMaintenanceService::~FirmwareMaintenanceService() = default;

// Gives the next step its time: the step limit or what is left of the deadline, whichever is
// shorter. With a deadline of 60 s and a step limit of 15 s, 20 s in gives 15 s, 50 s in gives 10
// s, and at 60 s the call refuses instead of returning zero.
std::chrono::milliseconds FirmwareMaintenanceService::waitLimit() const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(_clock.monotonicMicros() - _startMicros));
    const std::chrono::milliseconds left = _timings.deadline - elapsed;
    if (left <= std::chrono::milliseconds(0)) {
        refuse("maintenance_deadline_expired");
    }
    return std::min(_timings.stepLimit, left);
}

QCoro::Task<> FirmwareMaintenanceService::prepare(QString controllerId)
{
    if (_attempted) {
        refuse("maintenance_already_attempted");
    }
    // Set before anything is awaited, so a second call is refused even while the first is running;
    // the gateway and the window flags serve a single attempt.
    _attempted = true;
    // The deadline runs from here, so the time spent opening the gateway beforehand does not
    // count.
    _startMicros = _clock.monotonicMicros();
    std::exception_ptr failure;
    try {
        QCoro::Task<> handshake = _handshake(controllerId);
        co_await std::move(handshake);
    } catch (...) {
        failure = std::current_exception();
    }
    // A refusal before the window began, such as a wrong profile, sends no ending request; a
    // handshake whose own ending request failed comes here and tries once more.
    if (failure && _maintenanceBegun && !_maintenanceEnded) {
        QCoro::Task<> ending = _endAfterFailure();
        co_await std::move(ending);
    }
    // Comes after the ending request, which needs the gateway that is disposed here. `failure`
    // goes by reference: a clean-up error after a good handshake fills it and is thrown below.
    QCoro::Task<> cleaning = _cleanUp(failure);
    co_await std::move(cleaning);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> FirmwareMaintenanceService::_handshake(QString controllerId)
{
    QCoro::Task<QJsonObject> asking =
        _request({{kType, QStringLiteral("get_product_profile")}}, QStringLiteral("product_profile"));
    const QJsonObject profileReply = co_await std::move(asking);
    if (!isText(profileReply.value(kStatus), QStringLiteral("ready")) ||
        !profileReply.value(QStringLiteral("profile")).isObject()) {
        refuse("profile_not_ready");
    }
    const ProductProfile profile = ProductProfile::fromJson(profileReply.value(QStringLiteral("profile")).toObject());
    // Compared before maintenance_begin, so a controller other than the intended one is not put
    // into maintenance.
    if (controllerId.isEmpty() || profile.controllerId() != controllerId) {
        refuse("controller_identity_mismatch");
    }

    QCoro::Task<QJsonObject> beginning =
        _request({{kType, QStringLiteral("maintenance_begin")}, {kControllerId, controllerId}},
                 QStringLiteral("maintenance_ack"));
    const QJsonObject ack = co_await std::move(beginning);
    // From here on the controller holds a maintenance window that a failure must still end.
    _maintenanceBegun = true;
    // The list holds only running arms; when it is empty the loops below do nothing and the window
    // is ended straight away.
    const QList<RunningArm> running = _checkInventory(profile, ack);

    // All runtimes are opened and reserved before the first arm is stopped, so an arm that cannot
    // be reached fails the handshake while the others have not been stopped yet.
    for (const RunningArm &arm : running) {
        QCoro::Task<> opening = _selectAndOpen(controllerId, arm);
        co_await std::move(opening);
    }
    // All arms are stopped before the first is shut down. std::as_const keeps the loop from
    // detaching the list.
    for (const auto &runtime : std::as_const(_runtimes)) {
        QCoro::Task<> stopping =
            _bounded([runtime] { return runtime->coordinator()->stopAndDisable(true); }, QStringLiteral("停止并失能"));
        co_await std::move(stopping);
    }
    // _selectAndOpen appended one runtime per running arm in this order, so equal indexes mean the
    // same arm. The confirmation is asked of the runtime itself and therefore has to come before
    // the shutdown that ends it.
    for (int index = 0; index < running.size(); ++index) {
        QCoro::Task<> confirming =
            _bounded([runtime = _runtimes.at(index)] { return runtime->coordinator()->confirmMaintenanceDisabled(); },
                     QStringLiteral("确认失能"));
        co_await std::move(confirming);
        QCoro::Task<> shuttingDown = _shutDown(controllerId, running.at(index));
        co_await std::move(shuttingDown);
    }
    QCoro::Task<QJsonObject> ending =
        _request({{kType, QStringLiteral("maintenance_end")}}, QStringLiteral("maintenance_end_ack"));
    co_await std::move(ending);
    _maintenanceEnded = true;
}

QList<FirmwareMaintenanceService::RunningArm> FirmwareMaintenanceService::_checkInventory(const ProductProfile &profile,
                                                                                          const QJsonObject &ack) const
{
    if (!isText(ack.value(kControllerId), profile.controllerId()) ||
        !ack.value(QStringLiteral("resources")).isArray()) {
        refuse("inventory_identity_mismatch");
    }
    const QJsonArray resources = ack.value(QStringLiteral("resources")).toArray();
    QMap<QString, ProductArm> armsById;
    QSet<QString> serials;
    for (const ProductArm &arm : profile.arms()) {
        armsById.insert(arm.armId(), arm);
        serials.insert(arm.serial());
    }
    // The map and the set swallow duplicates, so a smaller size gives them away: arm ids a, b, b
    // leave two entries for three arms. The number of resources must agree as well.
    if (armsById.size() != profile.arms().size() || serials.size() != profile.arms().size() ||
        resources.size() != profile.arms().size()) {
        refuse("resource_set_mismatch");
    }
    QList<RunningArm> running;
    QSet<QString> named;
    for (const QJsonValue &entry : resources) {
        if (!entry.isObject()) {
            refuse("resource_invalid");
        }
        const QJsonObject resource = entry.toObject();
        const QJsonValue armId = resource.value(kArmId);
        const auto arm = armId.isString() ? armsById.constFind(armId.toString()) : armsById.constEnd();
        // The end test comes first, as the other clauses dereference `arm`. Together with the
        // equal counts above, refusing an arm named twice ensures that the resources cover each
        // profile arm exactly once.
        if (arm == armsById.constEnd() || named.contains(arm->armId()) || !isText(resource.value(kSn), arm->serial()) ||
            jsonInteger(resource.value(kBridgePort)) != arm->bridgePort() ||
            !resource.value(QStringLiteral("running")).isBool()) {
            refuse("resource_identity_mismatch");
        }
        named.insert(arm->armId());
        const QMap<QString, QString> evidence =
            processEvidence(resource, "process_evidence_missing", "process_evidence_invalid");
        const bool isRunning = resource.value(QStringLiteral("running")).toBool();
        // The flag alone is not believed: an arm reported as not running with a process still
        // RUNNING is refused, as is a running one with a process in any other state.
        if (!allStatesIn(evidence, isRunning ? runningStates() : stoppedStates())) {
            refuse("runtime_state_not_ready");
        }
        if (isRunning) {
            running.append({*arm, evidence});
        }
    }
    return running;
}

QCoro::Task<> FirmwareMaintenanceService::_selectAndOpen(QString controllerId, RunningArm running)
{
    const ProductArm &arm = running.arm;
    QCoro::Task<QJsonObject> selecting = _request({{kType, QStringLiteral("select_existing_runtime")},
                                                   {kControllerId, controllerId},
                                                   {kSn, arm.serial()},
                                                   {kArmId, arm.armId()}},
                                                  QStringLiteral("select_ack"));
    const QJsonObject ack = co_await std::move(selecting);
    if (!isText(ack.value(kControllerId), controllerId) || !isText(ack.value(kSn), arm.serial()) ||
        !isText(ack.value(kArmId), arm.armId()) || jsonInteger(ack.value(kBridgePort)) != arm.bridgePort() ||
        !isText(ack.value(QStringLiteral("selection")), QStringLiteral("existing_only")) ||
        !isText(ack.value(kStatus), QStringLiteral("already_started"))) {
        refuse("selection_identity_mismatch");
    }
    const QMap<QString, QString> selected =
        processEvidence(ack, "selection_identity_mismatch", "selection_identity_mismatch");
    // Catches a change since the inventory: a process that has appeared, gone or left RUNNING in
    // the meantime stops the handshake.
    if (!sameProcessesIn(selected, running.evidence, runningStates())) {
        refuse("selection_process_mismatch");
    }

    // Taken before the connector is started, so an expired deadline opens no session.
    const std::chrono::milliseconds limit = waitLimit();
    auto outcome = AwaitableOutcome::create();
    auto slot = std::make_shared<std::shared_ptr<FirmwareMaintenanceRuntime>>();
    startGuarded(connectInto(_connector, arm, outcome, slot));
    QCoro::Task<bool> waiting = AwaitableOutcome::waitFor(outcome, limit);
    if (!co_await std::move(waiting)) {
        // The late runtime is closed by connectInto itself once it arrives.
        outcome->fail(
            std::make_exception_ptr(FirmwareMaintenanceException(QStringLiteral("maintenance_connection_late"))));
        throw timeoutOf(QStringLiteral("打开维护连接"), limit);
    }
    outcome->result();
    const std::shared_ptr<FirmwareMaintenanceRuntime> runtime = *slot;
    // Stored before it is checked, so that _cleanUp closes it also when the check refuses it.
    _runtimes.append(runtime);
    const ArmCommandCoordinator *coordinator = runtime->coordinator();
    if (!coordinator || coordinator->connection().serial() != arm.serial() ||
        coordinator->connection().armId() != arm.armId() || coordinator->connection().wsPort() != arm.bridgePort()) {
        refuse("runtime_connection_mismatch");
    }
    QCoro::Task<> reserving =
        _bounded([runtime] { return runtime->coordinator()->reserveForMaintenance(); }, QStringLiteral("维护预留"));
    co_await std::move(reserving);
}

QCoro::Task<> FirmwareMaintenanceService::_shutDown(QString controllerId, RunningArm running)
{
    const ProductArm &arm = running.arm;
    QCoro::Task<QJsonObject> shuttingDown = _request({{kType, QStringLiteral("shutdown_control")},
                                                      {QStringLiteral("maintenance"), true},
                                                      {kControllerId, controllerId},
                                                      {kSn, arm.serial()},
                                                      {kArmId, arm.armId()}},
                                                     QStringLiteral("shutdown_ack"));
    const QJsonObject ack = co_await std::move(shuttingDown);
    if (!isText(ack.value(kControllerId), controllerId) || !isText(ack.value(kSn), arm.serial()) ||
        !isText(ack.value(kArmId), arm.armId()) || ack.value(QStringLiteral("maintenance")) != QJsonValue(true) ||
        !isText(ack.value(kStatus), QStringLiteral("stopped"))) {
        refuse("shutdown_identity_mismatch");
    }
    const QMap<QString, QString> stopped = processEvidence(ack, "shutdown_unconfirmed", "shutdown_unconfirmed");
    // With a and b running in the inventory, a STOPPED and b EXITED pass; a alone, or b still
    // RUNNING, does not.
    if (!sameProcessesIn(stopped, running.evidence, stoppedStates())) {
        refuse("shutdown_unconfirmed");
    }
}

QCoro::Task<> FirmwareMaintenanceService::_bounded(std::function<QCoro::Task<>()> startStep, QString what)
{
    // The deadline is checked before the step starts: a started step sends its frames at once.
    const std::chrono::milliseconds limit = waitLimit();
    auto outcome = AwaitableOutcome::create();
    startGuarded(settleInto(startStep(), outcome));
    QCoro::Task<bool> waiting = AwaitableOutcome::waitFor(outcome, limit);
    // When time runs out only the waiting ends; the step itself is not cancelled here and reports
    // into `outcome` later.
    if (!co_await std::move(waiting)) {
        throw timeoutOf(what, limit);
    }
    outcome->result();
}

QCoro::Task<> FirmwareMaintenanceService::_endAfterFailure()
{
    if (!_gateway || _gateway->hasRawStreamEnded()) {
        co_return;
    }
    const OrderedJsonObject end{{kType, QStringLiteral("maintenance_end")}};
    try {
        // waitLimit throws once the deadline has passed; the empty optional carries that on to the
        // branch below, which sends without waiting for an answer.
        std::optional<std::chrono::milliseconds> limit;
        try {
            limit = waitLimit();
        } catch (const FirmwareMaintenanceException &) {
        }
        if (limit) {
            // The limit is passed on as it is; the shorter overload would ask waitLimit again and
            // could refuse at the last moment.
            QCoro::Task<QJsonObject> ending = _request(end, QStringLiteral("maintenance_end_ack"), *limit);
            co_await std::move(ending);
        } else {
            // No time is left to wait for the answer, but the controller is still told to leave maintenance.
            QCoro::Task<void> sending = _gateway->sendRawText(end.toJsonText());
            co_await std::move(sending);
        }
        // After the branch without a wait, this means that the request was sent, not that it was
        // acknowledged.
        _maintenanceEnded = true;
    } catch (...) {
        // The handshake's own failure is the one reported.
    }
}

QCoro::Task<> FirmwareMaintenanceService::_cleanUp(std::exception_ptr &firstFailure)
{
    // Closes the last opened runtime first. An error does not stop the loop, so each runtime gets
    // its turn, and only the first error is kept, behind a handshake failure if there is one.
    for (auto it = _runtimes.crbegin(); it != _runtimes.crend(); ++it) {
        try {
            QCoro::Task<> closing = (*it)->close();
            co_await std::move(closing);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    _runtimes.clear();
    if (_gateway) {
        try {
            QCoro::Task<void> disposing = _gateway->dispose();
            co_await std::move(disposing);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
}

QCoro::Task<QJsonObject> FirmwareMaintenanceService::_request(OrderedJsonObject message, QString expectedType)
{
    // Each request made through this overload draws its own limit, so later ones get less time as
    // the deadline nears, and none is sent once it has passed.
    const std::chrono::milliseconds limit = waitLimit();
    QCoro::Task<QJsonObject> requesting = _request(std::move(message), std::move(expectedType), limit);
    co_return co_await std::move(requesting);
}

QCoro::Task<QJsonObject> FirmwareMaintenanceService::_request(OrderedJsonObject message, QString expectedType,
                                                              std::chrono::milliseconds limit)
{
    GatewayReplyFailures failures;
    failures.errorTypes = {QStringLiteral("error"), QStringLiteral("maintenance_error"), QStringLiteral("select_error"),
                           QStringLiteral("shutdown_error")};
    // Builds the exception without throwing it, for the request helper to deliver. A frame without
    // a reason, or with null, becomes "gateway_rejected".
    failures.rejected = [](const QJsonObject &frame) {
        const QJsonValue reason = frame.value(QStringLiteral("reason"));
        return std::make_exception_ptr(FirmwareMaintenanceException(
            reason.isUndefined() || reason.isNull() ? QStringLiteral("gateway_rejected") : jsonTextForm(reason)));
    };
    failures.closed = [] {
        return std::make_exception_ptr(FirmwareMaintenanceException(QStringLiteral("gateway_closed")));
    };
    QCoro::Task<std::optional<QJsonObject>> requesting =
        requestGatewayReply(_gateway.get(), std::move(message), expectedType, std::move(failures), limit);
    std::optional<QJsonObject> answer = co_await std::move(requesting);
    if (!answer) {
        throw timeoutOf(expectedType, limit);
    }
    co_return *std::move(answer);
}

QCoro::Task<> prepareFirmwareMaintenance(QString controllerId, QString host,
                                         FirmwareMaintenanceService::Timings timings)
{
    if (controllerId.isEmpty()) {
        refuse("controller_identity_missing");
    }
    QCoro::Task<std::unique_ptr<RobotCommunicator>> opening =
        createCommunicator(robotLinkRecord(host, kControllerGatewayPort, controllerId), false);
    std::unique_ptr<RobotCommunicator> gateway = co_await std::move(opening);
    // From here the service owns the gateway, and prepare disposes of it on success and failure
    // alike. The connector keeps its own copy of the host and reaches the arms there on their
    // bridge ports.
    FirmwareMaintenanceService service(
        [host](ProductArm arm) { return connectMaintenanceRuntime(std::move(arm), host); }, std::move(gateway),
        timings);
    QCoro::Task<> preparing = service.prepare(controllerId);
    co_await std::move(preparing);
}

} // namespace kestrix
