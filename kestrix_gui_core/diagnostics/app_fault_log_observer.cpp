/*
 * Turns received arm states and controller diagnostic events into log entries, writing one only
 * when what is observed differs from the last observation under the same key. Both stream signals
 * end in one of two handlers: one for single diagnostic events, one for full arm states, which may
 * arrive bare, inside an envelope or already decoded. The two share a map of last observations,
 * keyed by JSON text. A second set holds the keys of arms whose last stored state was faulted, and
 * it decides whether a healthy state is a clearance worth logging or just routine. A key evicted
 * from the map must leave that set too.
 */
#include "kestrix_gui_core/diagnostics/app_fault_log_observer.h"

#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"
#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/models/controller_fault_description.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <optional>

namespace kestrix {

namespace {

// Caps both the diagnostics that count towards a state's signature and those copied into its log
// details.
constexpr int kNativeDiagnosticLimit = 8;

QString compactJson(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A missing key reads as null.
QJsonValue field(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    // Undefined and null compare unequal in QJsonValue, so without this step a key that turns from
    // absent to null would look like a changed state and be logged again.
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

QJsonObject subObject(const QJsonObject &object, QLatin1String key)
{
    // A missing or wrongly typed member gives an empty object, so nested lookups need no checks
    // and end in null.
    return object.value(key).toObject();
}

AppLogLevel levelOfSeverity(const QJsonValue &severity)
{
    const QString text = severity.toString();
    if (text == QLatin1String("critical")) {
        return AppLogLevel::critical;
    }
    if (text == QLatin1String("error")) {
        return AppLogLevel::error;
    }
    if (text == QLatin1String("warning")) {
        return AppLogLevel::warning;
    }
    // Missing, unknown or differently cased severities all end here.
    return AppLogLevel::info;
}

std::optional<QJsonObject> fullArmState(const QJsonObject &state)
{
    if (state.value(QLatin1String("type")) != QJsonValue(QStringLiteral("full_arm_state"))) {
        return std::nullopt;
    }
    return state;
}

// The state object of a transport payload: the frame inside a "state_frame" envelope, or the
// payload itself.
std::optional<QJsonObject> stateOf(const QJsonObject &payload)
{
    QJsonObject state = payload;
    if (payload.value(QLatin1String("type")) == QJsonValue(QStringLiteral("state_frame"))) {
        const QJsonValue frame = payload.value(QLatin1String("frame"));
        if (frame.isString()) {
            QJsonParseError error;
            // The frame may be JSON carried as text; broken text, or text that holds an array,
            // drops the whole payload.
            const QJsonDocument document = QJsonDocument::fromJson(frame.toString().toUtf8(), &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                return std::nullopt;
            }
            state = document.object();
        } else if (frame.isObject()) {
            state = frame.toObject();
        } else {
            return std::nullopt;
        }
    }
    // The type test runs on the unwrapped frame, so an envelope around another kind of frame is
    // ignored too.
    return fullArmState(state);
}

// A flag word: the first key when it is present and not null, else the fallback; kept only as an integer.
std::optional<qint64> flagWord(const QJsonObject &primary, QLatin1String primaryKey, const QJsonObject &fallback,
                               QLatin1String fallbackKey)
{
    const QJsonValue first = primary.value(primaryKey);
    // A primary word of 0 is an answer and stays 0; only null or absence turns to the fallback.
    // With "driver_fault_flags" null and the driver's "fault_flags" 4 the result is 4. A primary
    // value of the wrong type gives none, without trying the fallback.
    const QJsonValue value = first.isUndefined() || first.isNull() ? fallback.value(fallbackKey) : first;
    return jsonInteger(value);
}

QVariant wordDetail(const std::optional<qint64> &word)
{
    // An unknown word becomes an invalid variant, which keeps it distinct from a known 0 in the
    // log.
    return word ? QVariant(*word) : QVariant();
}

QJsonArray keptJoints(const QJsonObject &state)
{
    QJsonArray kept;
    const QJsonValue joints = state.value(QLatin1String("joints"));
    if (!joints.isArray()) {
        return kept;
    }
    const QJsonArray list = joints.toArray();
    // The limit applies to positions in the array, so a skipped non-object entry still uses up one
    // of them. invalidJointIds walks the list by the same rule, so both describe the same joints.
    for (qsizetype index = 0; index < list.size() && index < kArmJointCount; ++index) {
        if (!list.at(index).isObject()) {
            continue;
        }
        const QJsonObject joint = list.at(index).toObject();
        QJsonObject entry;
        for (const QLatin1String key :
             {QLatin1String("can_id"), QLatin1String("name"), QLatin1String("valid"), QLatin1String("enabled"),
              QLatin1String("mode"), QLatin1String("status"), QLatin1String("sequence")}) {
            entry.insert(key, field(joint, key));
        }
        kept.append(entry);
    }
    return kept;
}

// The "can_id" (null when missing) of each kept joint whose "valid" is not true.
QList<QJsonValue> invalidJointIds(const QJsonObject &state)
{
    QList<QJsonValue> invalid;
    const QJsonArray list = state.value(QLatin1String("joints")).toArray();
    for (qsizetype index = 0; index < list.size() && index < kArmJointCount; ++index) {
        const QJsonValue joint = list.at(index);
        // Only a literal true counts as valid. Joints with ids 1, 2 and 3 whose "valid" is true,
        // false and missing give the list 2, 3.
        if (joint.isObject() && joint.toObject().value(QLatin1String("valid")) != QJsonValue(true)) {
            invalid.append(field(joint.toObject(), QLatin1String("can_id")));
        }
    }
    return invalid;
}

// Each mark holds the timestamp and sequence, so a new occurrence of the same error changes the
// state's signature and is logged, while a diagnostic merely repeated from frame to frame does
// not.
QJsonArray nativeErrorMarks(const QJsonObject &state)
{
    QJsonArray marks;
    int seen = 0;
    for (const QJsonValue &entry : state.value(QLatin1String("controller_diagnostics")).toArray()) {
        if (!entry.isObject()) {
            continue;
        }
        // Objects are counted before their severity is looked at, so warnings use up the limit as
        // well; the eighth object is still examined and the ninth ends the loop.
        if (++seen > kNativeDiagnosticLimit) {
            break;
        }
        const QJsonObject diagnostic = entry.toObject();
        const QString severity = diagnostic.value(QLatin1String("severity")).toString();
        if (severity == QLatin1String("error") || severity == QLatin1String("critical")) {
            marks.append(QJsonArray{field(diagnostic, QLatin1String("layer")),
                                    field(diagnostic, QLatin1String("timestamp_us")),
                                    field(diagnostic, QLatin1String("sequence"))});
        }
    }
    return marks;
}

} // namespace

AppFaultLogObserver::AppFaultLogObserver(AppLogObserverCallback callback) : _callback(std::move(callback))
{
    RobotTransportDiagnostics *stream = RobotTransportDiagnostics::events();
    // Neither connection has a receiver object, so the handles must be kept and cut by
    // _unsubscribe() before this observer goes away.
    _subscriptions = {
        QObject::connect(stream, &RobotTransportDiagnostics::messageRecorded,
                         [this](const QJsonObject &event) { handleTransportEvent(event); }),
        QObject::connect(stream, &RobotTransportDiagnostics::stateRecorded,
                         [this](const QString &endpoint, const QJsonObject &state) { handleState(endpoint, state); }),
    };
}

AppFaultLogObserver::~AppFaultLogObserver()
{
    _unsubscribe();
}

QCoro::Task<void> AppFaultLogObserver::dispose()
{
    _unsubscribe();
    co_return;
}

void AppFaultLogObserver::_unsubscribe()
{
    // Runs from both dispose() and the destructor; disconnecting a handle a second time does
    // nothing, so the list need not be cleared.
    for (const QMetaObject::Connection &subscription : _subscriptions) {
        QObject::disconnect(subscription);
    }
}

void AppFaultLogObserver::handleState(const QString &endpoint, const QJsonObject &state)
{
    if (const std::optional<QJsonObject> armState = fullArmState(state)) {
        _handleState(*armState, QJsonValue(endpoint));
    }
}

void AppFaultLogObserver::handleTransportEvent(const QJsonObject &event, const QJsonObject &state)
{
    if (event.value(QLatin1String("direction")) != QJsonValue(QStringLiteral("received"))) {
        return;
    }
    const QJsonValue payloadValue = event.value(QLatin1String("payload"));
    if (!payloadValue.isObject()) {
        return;
    }
    const QJsonObject payload = payloadValue.toObject();
    const QJsonValue endpoint = field(event, QLatin1String("endpoint"));
    // A diagnostic event is finished here and is never tried as an arm state.
    if (payload.value(QLatin1String("type")) == QJsonValue(QStringLiteral("diagnostic_event"))) {
        _handleNativeDiagnostic(payload, endpoint);
        return;
    }
    // An empty state means the caller has not decoded one, as with the subscription above, and it
    // is then dug out of the payload. A supplied state is used instead of the payload but must
    // still be a full arm state.
    if (const std::optional<QJsonObject> armState = state.isEmpty() ? stateOf(payload) : fullArmState(state)) {
        _handleState(*armState, endpoint);
    }
}

std::optional<AppFaultLogObserver::Observation> AppFaultLogObserver::_storeObservation(const QString &key,
                                                                                       Observation observation)
{
    std::optional<Observation> previous;
    if (const Observation *stored = _observations.find(key)) {
        // Copied before the insert, which replaces the value stored under this key.
        previous = *stored;
    }
    if (const std::optional<QString> evicted = _observations.insert(key, std::move(observation))) {
        // Keeps the active set within the keys of the observation map. An arm evicted while
        // faulted is treated as new afterwards: its next healthy frame logs no clearance, and its
        // next faulted one is logged as a first sighting.
        _active.remove(*evicted);
    }
    return previous;
}

const QString &AppFaultLogObserver::_stateKey(const std::array<QJsonValue, 4> &identity)
{
    // An arm's frames name the same endpoint, serial, runtime and epoch one after the other.
    if (_lastStateKey.isNull() || identity != _lastStateIdentity) {
        _lastStateKey = compactJson(QJsonArray{identity[0], identity[1], identity[2], identity[3]});
        _lastStateIdentity = identity;
    }
    return _lastStateKey;
}

void AppFaultLogObserver::_handleNativeDiagnostic(const QJsonObject &payload, const QJsonValue &endpoint)
{
    const QJsonObject diagnostic = payload.value(QLatin1String("event")).toObject();
    if (!diagnostic.value(QLatin1String("code")).isString() ||
        !jsonInteger(diagnostic.value(QLatin1String("sequence")))) {
        return;
    }
    // The leading "native" and the different length keep these keys apart from state keys in the
    // shared map. The same code from another layer or CAN id is a separate key and does not
    // suppress this one.
    const QString key =
        compactJson(QJsonArray{QStringLiteral("native"), endpoint, field(payload, QLatin1String("serial_number")),
                               field(diagnostic, QLatin1String("layer")), field(diagnostic, QLatin1String("code")),
                               field(diagnostic, QLatin1String("can_id"))});
    const QString signature = jsonTextForm(diagnostic.value(QLatin1String("timestamp_us"))) + QLatin1Char(':') +
                              jsonTextForm(diagnostic.value(QLatin1String("sequence")));
    // Only the latest occurrence is remembered: a resend with the same timestamp and sequence is
    // dropped, but occurrences arriving as A, B, A are logged three times.
    if (const Observation *stored = _observations.find(key); stored && *stored == Observation(signature)) {
        return;
    }
    _storeObservation(key, signature);
    _callback(
        levelOfSeverity(diagnostic.value(QLatin1String("severity"))), describeNativeDiagnostic(diagnostic),
        AppLogDetailsInput{
            {QStringLiteral("endpoint"), QVariant(endpoint)},
            {QStringLiteral("serial"), QVariant(field(payload, QLatin1String("serial_number")))},
            {QStringLiteral("observed_runtime_id"), QVariant(field(payload, QLatin1String("observed_runtime_id")))},
            {QStringLiteral("controller_diagnostic"), QVariant(QJsonValue(diagnostic))},
        });
}

void AppFaultLogObserver::_handleState(const QJsonObject &state, const QJsonValue &endpoint)
{
    const QJsonObject detail = subObject(state, QLatin1String("operational_detail"));
    const QJsonObject driver = subObject(state, QLatin1String("driver"));
    // This word has no fallback, unlike the two driver words, which may come from the "driver"
    // object.
    const std::optional<qint64> fault = jsonInteger(detail.value(QLatin1String("fault_flags")));
    const std::optional<qint64> driverFault =
        flagWord(detail, QLatin1String("driver_fault_flags"), driver, QLatin1String("fault_flags"));
    const std::optional<qint64> driverActive =
        flagWord(detail, QLatin1String("driver_active_fault_flags"), driver, QLatin1String("active_fault_flags"));
    const bool faulted =
        (fault && *fault != 0) || (driverFault && *driverFault != 0) || (driverActive && *driverActive != 0);
    // One nonzero word proves a fault even if the others are unknown, but health needs all three
    // words known. With two words at 0 and the third missing, the frame is ignored and an active
    // fault stays active, rather than being logged as cleared.
    if (!faulted && (!fault || !driverFault || !driverActive)) {
        return;
    }

    const QJsonValue serial = state.contains(QLatin1String("serial_number"))
                                  ? field(state, QLatin1String("serial_number"))
                                  : field(state, QLatin1String("serial"));
    // The runtime and epoch are part of the key, so a clearance is logged only under the same
    // identity as the fault. A healthy frame in epoch 4 does not clear a fault seen in epoch 3.
    // The key is copied because _stateKey() returns its cache.
    const QString key = _stateKey(
        {endpoint, serial, field(state, QLatin1String("runtime_id")), field(state, QLatin1String("state_epoch"))});
    const bool wasActive = _active.contains(key);
    // The frames of a healthy arm: nothing to log and nothing to remember.
    if (!faulted && !wasActive) {
        return;
    }
    const QJsonObject execution = subObject(state, QLatin1String("execution"));
    const QJsonObject endEffector = subObject(state, QLatin1String("end_effector"));
    const QJsonObject faultDiagnostic = subObject(state, QLatin1String("fault_diagnostic"));
    // These values decide whether a state counts as new. Values such as "feedback_age_ns" and the
    // joints' sequences are logged but left out here, because a change in them alone should not
    // produce an entry; adding a value that moves with each frame would log each faulted frame.
    // The order must follow the struct's fields.
    const StateFaultSignature signature{
        fault,
        driverFault,
        driverActive,
        field(state, QLatin1String("state_reason")),
        field(execution, QLatin1String("stop_state")),
        field(detail, QLatin1String("feedback_fresh")),
        invalidJointIds(state),
        field(endEffector, QLatin1String("type")),
        field(endEffector, QLatin1String("can_id")),
        field(faultDiagnostic, QLatin1String("runtime_id")),
        field(faultDiagnostic, QLatin1String("captured_monotonic_ns")),
        nativeErrorMarks(state),
    };

    // A clearing state is stored as well, so the same fault coming back differs from the last
    // observation. With the other words at 0, fault flags 4, 4, 0, 4 give an error, nothing, a
    // clearance and an error again.
    const std::optional<Observation> previous = _storeObservation(key, signature);
    if (faulted) {
        _active.insert(key);
    } else {
        _active.remove(key);
    }
    // Without an earlier observation the optional is empty and compares unequal, so a first fault
    // gets through.
    if (previous == Observation(signature)) {
        return;
    }

    const QJsonObject eefFeedback = subObject(subObject(state, QLatin1String("eef")), QLatin1String("feedback"));
    const QJsonArray joints = keptJoints(state);
    const QJsonValue reason = field(state, QLatin1String("state_reason"));
    AppLogDetailsInput details{
        {QStringLiteral("endpoint"), QVariant(endpoint)},
        {QStringLiteral("serial"), QVariant(serial)},
        {QStringLiteral("runtime_id"), QVariant(field(state, QLatin1String("runtime_id")))},
        {QStringLiteral("state_epoch"), QVariant(field(state, QLatin1String("state_epoch")))},
        {QStringLiteral("state_reason"), QVariant(reason)},
        {QStringLiteral("fault_flags"), wordDetail(fault)},
        {QStringLiteral("driver_fault_flags"), wordDetail(driverFault)},
        {QStringLiteral("driver_active_fault_flags"), wordDetail(driverActive)},
        {QStringLiteral("feedback_fresh"), QVariant(field(detail, QLatin1String("feedback_fresh")))},
        {QStringLiteral("feedback_age_ns"), QVariant(field(state, QLatin1String("feedback_age_ns")))},
        {QStringLiteral("stop_state"), QVariant(field(execution, QLatin1String("stop_state")))},
        {QStringLiteral("joints"), QVariant(QJsonValue(joints))},
        {QStringLiteral("end_effector"),
         QVariant(QJsonValue(QJsonObject{
             {QStringLiteral("type"), field(endEffector, QLatin1String("type"))},
             {QStringLiteral("can_id"), field(endEffector, QLatin1String("can_id"))},
             {QStringLiteral("valid"), field(endEffector, QLatin1String("valid"))},
             {QStringLiteral("enable"), field(endEffector, QLatin1String("enable"))},
             {QStringLiteral("mode"), field(endEffector, QLatin1String("mode"))},
             {QStringLiteral("sequence"), field(endEffector, QLatin1String("sequence"))},
             {QStringLiteral("feedback_valid"), field(eefFeedback, QLatin1String("valid"))},
             {QStringLiteral("feedback_enabled"), field(eefFeedback, QLatin1String("enabled"))},
             {QStringLiteral("feedback_sequence"), field(eefFeedback, QLatin1String("sequence"))},
         }))},
    };
    // Appended only when they are objects, so an ordinary fault entry carries no empty
    // placeholders for them.
    for (const QLatin1String key : {QLatin1String("reference_guard_fault"), QLatin1String("mode_handoff_fault")}) {
        if (state.value(key).isObject()) {
            details.append({QString(key), QVariant(state.value(key))});
        }
    }
    if (state.value(QLatin1String("controller_diagnostics")).isArray()) {
        const QJsonArray all = state.value(QLatin1String("controller_diagnostics")).toArray();
        QJsonArray first;
        // Takes the first entries as they come, non-objects included, while nativeErrorMarks()
        // counts objects only.
        for (qsizetype index = 0; index < all.size() && index < kNativeDiagnosticLimit; ++index) {
            first.append(all.at(index));
        }
        details.append({QStringLiteral("controller_diagnostics"), QVariant(QJsonValue(first))});
    }
    // Checks the raw value, because faultDiagnostic is an empty object when the member is missing.
    if (state.value(QLatin1String("fault_diagnostic")).isObject()) {
        details.append({QStringLiteral("fault_diagnostic"), QVariant(QJsonValue(faultDiagnostic))});
    }

    // A healthy state gets this far only if its key was active, so this is the end of a fault seen
    // earlier.
    if (!faulted) {
        _callback(AppLogLevel::info, QStringLiteral("观察到控制器故障位清零"), details);
        return;
    }
    // A null reason is passed on as an empty text rather than as the text form of null.
    const QString reasonText = reason.isNull() ? QString() : jsonTextForm(reason);
    // The three words are merged bit by bit, with unknown ones as 0: 1, 4 and none give 5. The
    // result is nonzero here because at least one word is.
    const qint64 flags = fault.value_or(0) | driverFault.value_or(0) | driverActive.value_or(0);
    _callback(AppLogLevel::error, describeControllerFault(faultDiagnostic, reasonText, flags), details);
}

} // namespace kestrix
