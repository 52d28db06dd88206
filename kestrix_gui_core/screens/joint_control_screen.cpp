/*
 * Drives the joint page: it mirrors provider values into members, derives the cards and button
 * states from them, and sends slider and pose commands to the arm. Listeners store what they
 * receive and emit changed(), which rebuilds the cards, refreshes the grouped notify signals and
 * queues a sync of the custom card. A slider move passes through the local targets into a target
 * session that later moves reuse, while a pose goes out as a single command. These commands are
 * coroutines that may outlive the page, so they keep guarded or shared pointers across an await.
 * Joints count from 1, array slots from 0.
 */
#include "kestrix_gui_core/screens/joint_control_screen.h"

#include "kestrix_gui_core/models/arm_control_mode.h"
#include "kestrix_gui_core/models/arm_joint_limits.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/providers/arm_command_error_providers.h"
#include "kestrix_gui_core/providers/highlight_provider.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

// The size check alone does not prove that joints 1 to kJointCount are the ones present, so each
// is looked up too; a missing joint counts as not enabled.
bool allSixEnabled(const JointStates &states)
{
    if (states.size() != JointControlScreenState::kJointCount) {
        return false;
    }
    for (int joint = 1; joint <= JointControlScreenState::kJointCount; ++joint) {
        const std::optional<MotorState> state = states.get(joint);
        if (!state || !state->enable()) {
            return false;
        }
    }
    return true;
}

} // namespace

JointControlScreenState::JointControlScreenState(QObject *parent)
    : JointControlScreenState(ProviderScope::requireContainer(), parent)
{
}

JointControlScreenState::JointControlScreenState(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(container)
{
    _jointStates = container.read(activeJointStatesProvider);
    _holdEnabled = allSixEnabled(_jointStates);
    _coordinator = container.read(activeArmCommandCoordinatorProvider);
    _hasScrewdriver = _deviceConfig().endEffectorType() == EndEffectorType::screwdriver;
    // An error already standing when the page opens counts as shown: _onCommandError stays quiet
    // until the code differs, or clears and comes back.
    if (const std::optional<ArmCommandException> error = container.read(activeArmCommandErrorProvider)) {
        _lastErrorCode = error->code();
    }
    // Generic in its argument because the providers it listens to deliver different types; only
    // the fact of a change matters.
    const auto redraw = [this](const auto &) { emit changed(); };
    _subscriptions.push_back(
        container.listen(activeJointStatesProvider, [this](const JointStates &states) { _onJointStates(states); }));
    _subscriptions.push_back(container.listen(activeCommunicatorProvider,
                                              [this](RobotCommunicator *link) { _onCommunicator(link); }));
    _subscriptions.push_back(container.listen(
        activeArmCommandErrorProvider, [this](const std::optional<ArmCommandException> &e) { _onCommandError(e); }));
    _subscriptions.push_back(container.listen(activeArmCommandCoordinatorProvider,
                                              [this](ArmCommandCoordinator *c) { _onCoordinator(c); }));
    // The tool type is kept in a member so that the destructor can decide on the screwdriver stop
    // without reading the container.
    _subscriptions.push_back(container.listen(deviceConfigProvider, [this](const DeviceConfig &config) {
        _hasScrewdriver = config.endEffectorType() == EndEffectorType::screwdriver;
        emit changed();
    }));
    _subscriptions.push_back(container.listen(speedModeProvider, redraw));
    _subscriptions.push_back(container.listen(armControlModeProvider, redraw));
    _subscriptions.push_back(container.listen(activeArmConnectionProvider, redraw));
    // The card is keyed by the arm's runtime; a record replaced in place is watched at its source too.
    _subscriptions.push_back(container.listen(connectedArmsProvider, redraw));
    _subscriptions.push_back(container.listen(connectedArmInstancesProvider, redraw));
    _subscriptions.push_back(container.listen(activeEndEffectorStateProvider, redraw));
    _subscriptions.push_back(container.listen(activeArmOperationalProvider, redraw));
    // The cards and the values with their own change signals follow every redraw; each tells the view
    // only what really changed.
    connect(this, &JointControlScreenState::changed, this, &JointControlScreenState::_onRedraw);
    // The custom card follows everything the page redraws for: arm, runtime, feedback, sending. It
    // is brought up to date from the event loop, once the providers have settled: a listener may run
    // before the values derived from its provider are recomputed.
    connect(this, &JointControlScreenState::changed, this, [this] {
        // However many changed() signals arrive before the event loop runs, one sync is queued.
        // The flag drops before the sync runs, so a change made during it can queue the next one.
        if (_customCardSyncQueued) {
            return;
        }
        _customCardSyncQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _customCardSyncQueued = false;
                _syncCustomCard();
            },
            Qt::QueuedConnection);
    });
    // Called directly, since opening the page need not emit changed() and the cards would
    // otherwise stay empty until the first provider update.
    _syncCustomCard();
    _onRedraw();
}

JointControlScreenState::~JointControlScreenState()
{
    // The listeners capture this, so they go first, before any teardown step could trigger one.
    _subscriptions.clear();
    ++_operationGeneration;
    // This is the last coordinator that was not null, as _onCoordinator keeps it when the provider
    // turns null, so the stop can still be submitted after the active one is gone.
    if (!_coordinator) {
        return;
    }
    if (_hasScrewdriver) {
        // Whatever the pause switch says: a tool left running after the page closed has no control.
        _coordinator->submit(QJsonObject{{"type", "set_screwdriver"}, {"target_vel", 0.0}, {"enable", false}});
    }
    // A destructor cannot await, so the release is started and left to run. The session moves into
    // the call, and the page keeps no share of it.
    startGuarded(_releasePageOperations(_coordinator, std::move(_jointTargetSession), _gravityOperationId,
                                        _pendingGravityStart));
}

const std::array<std::pair<double, double>, JointControlScreenState::kJointCount> &
JointControlScreenState::jointLimitsRad()
{
    // Filled once, on first use, and shared by all pages. Joint n sits at index n - 1.
    static const std::array<std::pair<double, double>, kJointCount> limits = [] {
        std::array<std::pair<double, double>, kJointCount> radians{};
        for (int joint = 1; joint <= kJointCount; ++joint) {
            radians[joint - 1] = armJointLimitRadians(joint);
        }
        return radians;
    }();
    return limits;
}

// --- derived values

ArmCommandCoordinator *JointControlScreenState::_coordinatorNow() const
{
    return _container.read(activeArmCommandCoordinatorProvider);
}

std::optional<QList<double>> JointControlScreenState::_initPositionsRad() const
{
    const std::optional<ArmConnection> connection = _container.read(activeArmConnectionProvider);
    if (!connection) {
        return std::nullopt;
    }
    return connection->initialJointPositionsRad();
}

DeviceConfig JointControlScreenState::_deviceConfig() const
{
    return _container.read(deviceConfigProvider);
}

// One enabled joint is enough, so a partly enabled arm is still offered a release.
bool JointControlScreenState::anyJointEnabled() const
{
    if (_holdEnabled) {
        return true;
    }
    for (const auto &[joint, state] : _jointStates) {
        if (state.enable()) {
            return true;
        }
    }
    return false;
}

QList<JointCard> JointControlScreenState::_buildJointCards() const
{
    QList<JointCard> cards;
    for (int joint = 1; joint <= kJointCount; ++joint) {
        const auto [min, max] = jointLimitsRad()[joint - 1];
        const std::optional<MotorState> state = _jointStates.get(joint);
        const double target = _localTargets[joint - 1];
        JointCard card;
        card.joint = joint;
        card.badge = QStringLiteral("J%1").arg(joint);
        card.target = target;
        // The dragged joint shows the hand's position, the others their target. A target copied
        // from a measurement may lie outside the limits, so only the slider value is clamped: with
        // limits of -1.0 to 1.0 and a measured 1.2, the slider stands at 1.0 while the text reads
        // "1.2 rad".
        card.sliderValue = joint == _highlightedJoint ? _handValue : std::clamp(target, min, max);
        card.min = min;
        card.max = max;
        card.targetText = oneDecimal(target) + QStringLiteral(" rad");
        // A joint with no reported state shows 0.0 for velocity and torque instead of dropping its
        // card.
        card.velocityText = oneDecimal(state ? state->velocity() : 0.0) + QStringLiteral(" rad/s");
        card.torqueText = oneDecimal(state ? state->torque() : 0.0) + QStringLiteral(" N·m");
        card.key = QStringLiteral("joint.axis.%1.slider").arg(joint);
        cards.append(card);
    }
    return cards;
}

void JointControlScreenState::_onRedraw()
{
    _jointCards.setCards(_buildJointCards());
    // The first redraw only creates the groups; later ones refresh them. The cards are already up
    // to date when the grouped signals go out.
    if (!_notifyGroups) {
        _notifyGroups = std::make_unique<PropertyNotifyGroups>(
            *this, QList<QMetaMethod>{QMetaMethod::fromSignal(&JointControlScreenState::commandStateChanged),
                                      QMetaMethod::fromSignal(&JointControlScreenState::armControlModeChanged),
                                      QMetaMethod::fromSignal(&JointControlScreenState::endEffectorChanged),
                                      QMetaMethod::fromSignal(&JointControlScreenState::slidersEnabledChanged),
                                      QMetaMethod::fromSignal(&JointControlScreenState::offeredControlModesChanged)});
        return;
    }
    _notifyGroups->refresh();
}

QString JointControlScreenState::hintText() const
{
    // Three cases: no hint when every joint is enabled, one text for a partly enabled arm, another
    // when nothing is enabled.
    if (_holdEnabled) {
        return {};
    }
    return anyJointEnabled() ? QStringLiteral("部分关节尚未使能，可释放或点击正常重新使能")
                             : QStringLiteral("请先点击使能，其他控制随后解锁");
}

QString JointControlScreenState::enableReleaseText() const
{
    // Release is tested before the enabling text, so the label turns to release as soon as the
    // first joint reports enabled, even while _enabling is still set.
    if (anyJointEnabled()) {
        return QStringLiteral("释放");
    }
    return _enabling ? QStringLiteral("使能中…") : QStringLiteral("使能");
}

bool JointControlScreenState::enableReleaseEnabled() const
{
    if (_disabling) {
        return false;
    }
    // Releasing needs neither a full set of joint states nor sending switched on, so a paused arm
    // can still be let go. Enabling needs both.
    return anyJointEnabled() || (hasSixJointStates() && _sendingEnabled && !_enabling);
}

bool JointControlScreenState::normalEnabled() const
{
    // Runs the same enabling as the enable button, but for an arm with at least one joint already
    // enabled, which is how a partly enabled arm gets its remaining joints back.
    return anyJointEnabled() && hasSixJointStates() && _sendingEnabled && !_enabling && !_disabling;
}

QString JointControlScreenState::speedMode() const
{
    return _container.read(speedModeProvider);
}

QString JointControlScreenState::armControlMode() const
{
    return enumName(_container.read(armControlModeProvider));
}

QString JointControlScreenState::armControlModeLabel() const
{
    return label(_container.read(armControlModeProvider));
}

QString JointControlScreenState::armControlModeDescription() const
{
    return _container.read(armControlModeProvider) == ArmControlMode::precise
               ? QStringLiteral("更强调到位控制，适合细调和精细操作。")
               : QStringLiteral("更跟手，适合快速移动和连续调整。");
}

QStringList JointControlScreenState::offeredControlModes() const
{
    // chooseArmControlMode checks against this same list, so a mode left out here is also refused
    // when asked for by name.
    if (_container.read(activeArmModelProvider) == ArmModel::mk5) {
        return {enumName(ArmControlMode::dynamic)};
    }
    return {enumName(ArmControlMode::dynamic), enumName(ArmControlMode::precise)};
}

QJsonObject JointControlScreenState::_requirements() const
{
    return {{"path", "JOINT"},
            {"speed_scale", speedScaleForMode(speedMode()).value_or(0.5)},
            {"mode", armControlModeCode(_container.read(armControlModeProvider))}};
}

// A joint command carries a value for every joint, not just the moved one. For a joint flagged in
// _heldAtMeasured the newest measurement is sent: if it was copied at 1.2 and has since sagged to
// 1.25, 1.25 goes out. Without a finite measurement the stored target is used.
QJsonObject JointControlScreenState::_jointTarget() const
{
    QJsonArray q;
    for (int i = 0; i < kJointCount; ++i) {
        double value = _localTargets[i];
        if (_heldAtMeasured[i]) {
            // Where the joint really is, so that moving another joint never drags this one.
            if (const std::optional<MotorState> state = _jointStates.get(i + 1);
                state && std::isfinite(state->position())) {
                value = state->position();
            }
        }
        q.append(value);
    }
    return {{"type", "JOINT"}, {"q_rad", q}};
}

// Takes the positions as given, without clamping or substituting measurements as _jointTarget
// does; sendPose has checked their count.
QJsonObject JointControlScreenState::_moveCommand(const QList<double> &positions) const
{
    QJsonArray q;
    for (double value : positions) {
        q.append(value);
    }
    return ArmCommandWire::moveOnce(QJsonObject{{"type", "JOINT"}, {"q_rad", q}}, _requirements());
}

// The index counts from 0, unlike joint numbers. std::clamp lets NaN through, so changeJoint and
// _copyMeasuredIntoTargets turn away non-finite values before calling this.
double JointControlScreenState::_clampToLimit(int index, double value) const
{
    const auto [min, max] = jointLimitsRad()[index];
    return std::clamp(value, min, max);
}

void JointControlScreenState::_setLocalToTargets(const QList<double> &positions)
{
    // Stops at the shorter of the two, so a short list leaves the remaining joints as they were.
    for (int i = 0; i < kJointCount && i < positions.size(); ++i) {
        _localTargets[i] = _clampToLimit(i, positions[i]);
        // The joint now has a chosen target, so _jointTarget must stop replacing it with the
        // measurement.
        _heldAtMeasured[i] = false;
    }
    emit changed();
}

void JointControlScreenState::_copyMeasuredIntoTargets()
{
    for (int i = 0; i < kJointCount; ++i) {
        const std::optional<MotorState> state = _jointStates.get(i + 1);
        // A joint without a usable reading keeps its previous target and flag.
        if (!state || !std::isfinite(state->position())) {
            continue;
        }
        const double measured = state->position();
        _localTargets[i] = measured;
        // Set when the measurement lies outside the limits. With an upper limit of 1.0, a reading
        // of 1.2 clamps to 1.0, differs and sets the flag; 0.4 stays 0.4 and clears it. The raw
        // reading is stored as the target either way. No signal is sent here; the caller emits
        // changed().
        _heldAtMeasured[i] = _clampToLimit(i, measured) != measured;
    }
}

// --- listeners

void JointControlScreenState::initializeSliders()
{
    // Once the sliders are set, later frames must not overwrite the targets the operator has
    // chosen. An empty frame leaves the flag down, so a later one can still do the job.
    if (_slidersInitialized || _jointStates.isEmpty()) {
        return;
    }
    _copyMeasuredIntoTargets();
    if (const std::optional<MotorState> gripper = _container.read(activeGripperStateProvider)) {
        // Readings slightly past either end stop are cut to the range, so 1.04 becomes 1.0.
        _gripperOpenFraction = std::clamp(_deviceConfig().gripperPositionToPercent(gripper->position()), 0.0, 1.0);
    }
    _slidersInitialized = true;
    emit changed();
}

void JointControlScreenState::_onJointStates(const JointStates &states)
{
    // Stored before initializeSliders runs, because that copies its targets from this member.
    _jointStates = states;
    const bool held = allSixEnabled(states);
    if (held != _holdEnabled) {
        _holdEnabled = held;
    }
    // Waits for a full frame, so no slider starts from a default because its joint had not
    // reported yet.
    if (!_slidersInitialized && states.size() == kJointCount) {
        initializeSliders();
    }
    emit changed();
}

void JointControlScreenState::_onCommunicator(RobotCommunicator *communicator)
{
    // Only the loss of the link resets the page; a new link changes nothing here.
    if (communicator) {
        return;
    }
    _holdEnabled = false;
    _enabling = false;
    // togglePause works only on a held arm and enabling needs sending switched on, so a pause left
    // over from the lost link could block both.
    _sendingEnabled = true;
    _controlMode = kNormal;
    emit changed();
}

void JointControlScreenState::_onCoordinator(ArmCommandCoordinator *coordinator)
{
    // A null coordinator still redraws the page but does not replace the last one, which the
    // destructor and endJointTargets rely on.
    if (coordinator) {
        _coordinator = coordinator;
    }
    emit changed();
}

void JointControlScreenState::_onCommandError(const std::optional<ArmCommandException> &error)
{
    if (!error) {
        // Clearing the code lets the same error be shown again later: A, A gives one notice, while
        // A, none, A gives two.
        _lastErrorCode.reset();
        return;
    }
    if (_lastErrorCode == error->code()) {
        return;
    }
    _lastErrorCode = error->code();
    _notify(describeArmCommandException(*error));
}

void JointControlScreenState::_notify(const QString &message)
{
    showDiagnosticNotice(_messenger, kNoticeFamily, message, std::chrono::milliseconds(4000), QStringLiteral("error"));
}

void JointControlScreenState::_showError(const ArmCommandException &error)
{
    // Shares the repeat rule of the coordinator's report, which may already have shown it.
    if (_lastErrorCode == error.code()) {
        return;
    }
    _lastErrorCode = error.code();
    _notify(describeArmCommandException(error));
}

// --- buttons

void JointControlScreenState::pressEnableRelease()
{
    if (!enableReleaseEnabled()) {
        return;
    }
    // The same test that picks the label in enableReleaseText, so a press does what the button
    // says.
    if (anyJointEnabled()) {
        startGuarded(disableArmControls());
    } else {
        startGuarded(enableArmHoldCurrent());
    }
}

void JointControlScreenState::pressNormal()
{
    if (normalEnabled()) {
        startGuarded(enableArmHoldCurrent());
    }
}

void JointControlScreenState::pressZeroGravity()
{
    if (gravityEnabled()) {
        startGuarded(startGravityCompensation());
    }
}

void JointControlScreenState::togglePause()
{
    // Sending can be paused or resumed only while every joint is enabled. The switch is read by
    // sendJointCommand and sendPose, which then drop their input.
    if (!_holdEnabled) {
        return;
    }
    _sendingEnabled = !_sendingEnabled;
    emit changed();
}

void JointControlScreenState::pressZero()
{
    if (poseButtonsEnabled()) {
        // The parentheses matter: they build kJointCount zeros, whereas braces would make a list
        // of two values that sendPose refuses for its size.
        startGuarded(sendPose(QList<double>(kJointCount, 0.0)));
    }
}

void JointControlScreenState::pressInitial()
{
    if (initialEnabled()) {
        // The optional is dereferenced without a check, so initialEnabled() must stay false
        // whenever there is no initial pose.
        startGuarded(sendPose(*_initPositionsRad()));
    }
}

void JointControlScreenState::chooseSpeedMode(const QString &mode)
{
    if (speedButtonsEnabled() && speedModes().contains(mode)) {
        _container.set(speedModeProvider, mode);
    }
}

void JointControlScreenState::chooseArmControlMode(const QString &modeName)
{
    if (!controlModeButtonsEnabled() || !offeredControlModes().contains(modeName)) {
        return;
    }
    // The choice is written to the requested mode, while the page displays and sends
    // armControlModeProvider, so the buttons follow the mode in force and not the click itself.
    _container.set(requestedArmControlModeProvider, modeName == enumName(ArmControlMode::precise)
                                                         ? ArmControlMode::precise
                                                         : ArmControlMode::dynamic);
}

// --- joint sliders

void JointControlScreenState::beginJointDrag(int joint)
{
    if (joint < 1 || joint > kJointCount) {
        return;
    }
    // Set before the joint is highlighted, because the cards show _handValue for the highlighted
    // joint; otherwise the slider would jump to where the previous drag ended.
    _handValue = _clampToLimit(joint - 1, _localTargets[joint - 1]);
    _setHighlightedJoint(joint);
    _container.set(currentHighlightedJointProvider, std::optional<int>(joint));
    emit changed();
}

void JointControlScreenState::_setHighlightedJoint(int joint)
{
    if (_highlightedJoint != joint) {
        _highlightedJoint = joint;
        emit highlightedJointChanged();
    }
}

void JointControlScreenState::changeJoint(int joint, double value)
{
    if (joint < 1 || joint > kJointCount || !std::isfinite(value)) {
        return;
    }
    // The hand is followed even when the sliders are disabled. The cards are updated directly
    // because a refused change returns before changed() is emitted.
    if (joint == _highlightedJoint) {
        // The card holds where the hand is, so that the end of a refused drag puts the slider back.
        _handValue = _clampToLimit(joint - 1, value);
        _jointCards.setCards(_buildJointCards());
    }
    if (!slidersEnabled()) {
        return;
    }
    _localTargets[joint - 1] = _clampToLimit(joint - 1, value);
    // A joint that was held at its measurement becomes an ordinary one once the operator moves it.
    _heldAtMeasured[joint - 1] = false;
    emit changed();
    startGuarded(sendJointCommand(_localTargets[joint - 1]));
}

// Ends the drag whichever joint is named. Joint 0 matches no card, so each slider goes back to its
// clamped target.
void JointControlScreenState::endJointDrag(int)
{
    startGuarded(endJointTargets());
    // From here the slider shows the page's target again, even where the hand was refused.
    _setHighlightedJoint(0);
    _container.set(currentHighlightedJointProvider, std::optional<int>());
    emit changed();
}

QCoro::Task<> JointControlScreenState::sendJointCommand(double value)
{
    // Input is dropped without a notice while sending is paused, during enabling or disabling, on
    // a closed session, and after a rejection has latched _jointInputRejected. The value itself is
    // only checked for being finite; what is sent comes from _jointTarget.
    if (!_sendingEnabled || !std::isfinite(value) || (_jointTargetSession && _jointTargetSession->isClosed()) ||
        _jointInputRejected || _enabling || _disabling) {
        co_return;
    }
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    if (!coordinator) {
        co_return;
    }
    const QJsonObject requirements = _requirements();
    const QJsonObject target = _jointTarget();
    // Opened by the first accepted move and reused by the following ones, each passing its own
    // requirements so that a changed speed or mode takes effect.
    if (!_jointTargetSession) {
        _jointTargetSession =
            std::make_shared<ArmTargetSession>(coordinator.data(), ArmCommandOwners::manualJoint(), requirements);
    }
    // The local share keeps the session alive during the await and lets the error handler see
    // whether the page still uses this same session.
    const std::shared_ptr<ArmTargetSession> session = _jointTargetSession;
    const QPointer<JointControlScreenState> self(this);
    try {
        QCoro::Task<> published = session->publish(target, {}, requirements);
        co_await published;
    } catch (const ArmCommandException &error) {
        // Such an error refuses this one input but leaves the session in place, so the next slider
        // move can publish again.
        if (error.preservesControl()) {
            if (coordinator) {
                coordinator->reportInputRejection(error);
            }
            co_return;
        }
        if (session->isClosed()) {
            co_return;
        }
        // Only the first failure of a session drops it, latches and reports. If two moves are in
        // flight and both fail, the second finds the member already reset and skips the report.
        // The page may also be gone, hence the check of self first.
        if (self && _jointTargetSession == session) {
            _jointTargetSession.reset();
            const bool alreadyLatched = _jointInputRejected;
            _jointInputRejected = true;
            if (!alreadyLatched && coordinator) {
                coordinator->reportInputRejection(error);
            }
            emit changed();
        }
        // Outside the check above, so the session is cancelled even when the page has closed or
        // moved on to another one.
        startGuarded(_cancelInBackground(session));
    }
}

QCoro::Task<> JointControlScreenState::endJointTargets()
{
    const std::shared_ptr<ArmTargetSession> session = _jointTargetSession;
    if (!session || session->isClosed()) {
        co_return;
    }
    // Uses the last coordinator seen, so a failure can be reported even if the provider has turned
    // null. Nothing after the await touches a member, so the page may close meanwhile.
    const QPointer<ArmCommandCoordinator> coordinator = _coordinator;
    try {
        QCoro::Task<> finished = session->finishInput(_jointTarget());
        co_await finished;
    } catch (const ArmCommandException &error) {
        if (coordinator) {
            coordinator->reportInputRejection(error);
        }
    }
}

// Takes its share of the session by value: the coroutine keeps it alive after the page has dropped
// its own.
QCoro::Task<> JointControlScreenState::_cancelInBackground(std::shared_ptr<ArmTargetSession> session)
{
    try {
        QCoro::Task<> cancelled = session->cancel();
        co_await cancelled;
    } catch (const std::exception &) {
        // The session is dropped either way; a failed stop is reported by the coordinator.
    }
}

// --- zero and initial pose

QCoro::Task<> JointControlScreenState::sendPose(QList<double> positions)
{
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    // A pose is refused while paused, outside the normal control mode, or when the list does not
    // hold one value per joint.
    if (!coordinator || !_sendingEnabled || _controlMode != kNormal || positions.size() != kJointCount) {
        co_return;
    }
    const QJsonObject command = _moveCommand(positions);
    // Done before the send, so the sliders show the pose at once and a later joint command starts
    // from it.
    _setLocalToTargets(positions);
    const QPointer<JointControlScreenState> self(this);
    try {
        QCoro::Task<ArmCommandResult> sent = coordinator->send(command, ArmCommandOwners::manualJoint());
        // Two waits follow: the first yields the submission, the second the answer to that
        // command. A failure in either reaches the same handler.
        const ArmCommandResult submitted = co_await sent;
        // The coordinator may have been destroyed during the first wait, so it is checked again
        // before use.
        if (!coordinator) {
            co_return;
        }
        const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
        co_await answer;
    } catch (const ArmCommandException &error) {
        // _showError uses members, so it runs only if the page still exists.
        if (self) {
            _showError(error);
        }
    }
}

} // namespace kestrix
