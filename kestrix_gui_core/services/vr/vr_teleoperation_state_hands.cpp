/*
 * Turns each hand record from the headset into commands for one arm. A record is routed to an arm
 * slot and stored as its side's current pose, then checked for two edges: an A press toggles
 * following, and a grip press records a pair of zero poses, hand and end effector. While the side
 * follows and both zeros exist, the hand pose and the zeros give a pose target, which a coroutine
 * submits after checking the state again. The trigger value is passed on last, whether or not the
 * side follows.
 */
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/latest_only_command_sender.h"
#include "kestrix_gui_core/services/vr/vr_dual_arm_router.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QDateTime>

#include <algorithm>

namespace kestrix {

namespace {

// Only a real bool counts, so a missing key, the number 1 or the text "true" all read as not
// pressed.
bool recordFlag(const QVariantMap &record, const QString &key)
{
    const auto found = record.constFind(key);
    return found != record.constEnd() && found->typeId() == QMetaType::Bool && found->toBool();
}

double recordTrigger(const QVariantMap &record)
{
    const auto found = record.constFind(QStringLiteral("trigger_axis"));
    if (found == record.constEnd() || found->isNull()) {
        return 0.0;
    }
    bool ok = false;
    const double value = found->toDouble(&ok);
    if (!ok || found->typeId() == QMetaType::QString || found->typeId() == QMetaType::Bool) {
        throw FormatException(QStringLiteral("Invalid VR hand value: trigger_axis"));
    }
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

bool VrTeleoperationState::isDualArmModeActive() const
{
    if (!_container.read(vrDualArmModeProvider)) {
        return false;
    }
    const auto connected = _container.read(connectedArmsProvider);
    return connected.contains(ArmSlot::left) && connected.contains(ArmSlot::right);
}

// The active arm's pose stands in only for the active slot; for another slot it would describe the
// wrong arm.
std::optional<Pose> VrTeleoperationState::eefPoseForSlot(ArmSlot slot) const
{
    if (std::optional<Pose> pose = _container.read(endEffectorPoseBySlotProvider).get(slot)) {
        return pose;
    }
    if (slot == _container.read(activeArmSlotProvider)) {
        return _container.read(activeEndEffectorPoseProvider);
    }
    return std::nullopt;
}

void VrTeleoperationState::handleIncomingData(const QVariantMap &record)
{
    const auto sideValue = record.constFind(QStringLiteral("side"));
    if (sideValue == record.constEnd()) {
        return;
    }
    if (sideValue->typeId() != QMetaType::QString) {
        throw FormatException(QStringLiteral("Invalid VR hand value: side"));
    }
    const QString side = sideValue->toString().toLower();
    if (side != kVrSideLeft && side != kVrSideRight) {
        return;
    }
    const std::optional<ArmSlot> routed =
        VrDualArmRouter::resolveCommandSlot(_container.read(vrActiveControllerProvider),
                                            _container.read(activeArmSlotProvider), isDualArmModeActive(), side);
    if (!routed) {
        return;
    }
    const ArmSlot slot = *routed;
    // Set only after routing, so ignored records do not count as received.
    _container.set(vrLastReceivedTimeProvider, std::optional<QDateTime>(QDateTime::currentDateTime()));

    const VrPoseMap hand = VrPoseMap::fromHandRecord(record);
    QMap<QString, VrPoseMap> hands = _container.read(vrCurrentHandPosesProvider);
    hands.insert(side, hand);
    _container.set(vrCurrentHandPosesProvider, std::move(hands));

    // Both values are read before any toggle: a bad trigger throws while following and grip state
    // are still untouched.
    const bool aPressed = recordFlag(record, QStringLiteral("a_pressed"));
    const double trigger = recordTrigger(record);

    // Only the change from released to pressed toggles: the sequence true, true, false, true
    // toggles twice. A side with no earlier record counts as released.
    if (aPressed && !_aPressedBySide.value(side)) {
        const bool following = !_container.read(vrIsFollowingProvider(side));
        _setSideFlag(true, side, following);
        _clearPoseAdmission(slot);
        if (!following) {
            _dropPendingPose(slot);
        }
        _showShortSnackBar(following ? QStringLiteral("开始跟踪") : QStringLiteral("停止跟踪"));
    }
    _aPressedBySide.insert(side, aPressed);

    _handleGripChange(side, slot, hand, recordFlag(record, QStringLiteral("gripper_hold")));

    // Read after the A and grip handling, so presses in this same record already take effect here.
    if (_container.read(vrIsFollowingProvider(side)) && _container.read(vrZeroHandPoseProvider(side)) &&
        _container.read(vrZeroEefPoseProvider(side)) && _container.read(vrGlobalEnabledProvider)) {
        _computeAndSendTargetPose(side, slot, hand);
    }
    sendEndEffectorCommand(slot, trigger);
}

void VrTeleoperationState::_handleGripChange(const QString &side, ArmSlot slot, const VrPoseMap &hand, bool held)
{
    // Must be read before the new state is stored, or a press could not be told from a continued
    // hold.
    const bool wasHeld = _container.read(vrTriggerHoldProvider(side));
    _setSideFlag(false, side, held);
    if (held && !wasHeld) {
        _clearPoseAdmission(slot);
        // Zeroing against the hand itself would send the arm to raw headset coordinates: without a
        // known end-effector pose this grip press records nothing, and the next one tries again.
        const std::optional<Pose> eef = eefPoseForSlot(slot);
        if (!eef) {
            // This also removes an older pair, so nothing is sent during this hold. Later held
            // records see `wasHeld` as true, so a retry needs a release first.
            _setZeroPoses(side, nullptr, nullptr);
            _showShortSnackBar(kNoEndEffectorPoseText);
            return;
        }
        // Each press makes a new shared object. `_sendPoseWhenHeld` compares the pointers, so two
        // presses at the same hand position still count as different gestures.
        _setZeroPoses(side, std::make_shared<const VrPoseMap>(hand),
                      std::make_shared<const VrPoseMap>(VrPoseMap::fromPose(*eef)));
        _showShortSnackBar(QStringLiteral("跟随零点已记录"));
        return;
    }
    if (held) {
        return;
    }
    if (wasHeld) {
        _clearPoseAdmission(slot);
    }
    // Runs for every record with the grip open, not just the one that releases it.
    _dropPendingPose(slot);
    _setZeroPoses(side, nullptr, nullptr);
}

void VrTeleoperationState::_dropPendingPose(ArmSlot slot)
{
    if (const SenderPtr sender = _poseSenders.value(slot)) {
        sender->dropPending();
    }
}

// The caller has checked that both zeros are set; they are dereferenced here without another test.
void VrTeleoperationState::_computeAndSendTargetPose(const QString &side, ArmSlot slot, const VrPoseMap &hand)
{
    const VrPoseRef zeroHand = _container.read(vrZeroHandPoseProvider(side));
    const VrPoseRef zeroEef = _container.read(vrZeroEefPoseProvider(side));
    const VrPoseMap target = VrPoseMap::followTarget(hand, *zeroHand, *zeroEef);
    startGuarded(_sendPoseWhenHeld(side, slot, target, zeroHand, _controlGeneration));
}

// The parameters are taken by value because the coroutine can outlive the caller's record and
// strings.
QCoro::Task<> VrTeleoperationState::_sendPoseWhenHeld(QString side, ArmSlot slot, VrPoseMap target, VrPoseRef zeroHand,
                                                      qint64 generation)
{
    const QPointer<VrTeleoperationState> self(this);
    QCoro::Task<bool> holding = ensureDynamicModeForVr(slot);
    const bool held = co_await holding;
    // `self` has to be tested before `isActive()` and `_controlGeneration`, since the object may
    // have been destroyed during the wait.
    if (!held || !self || !isActive() || generation != _controlGeneration) {
        co_return;
    }
    // A new grip press (or a release) replaced the zero pose: this target belongs to an ended gesture.
    if (!_container.read(vrGlobalEnabledProvider) || !_container.read(vrIsFollowingProvider(side)) ||
        !_container.read(vrTriggerHoldProvider(side)) || _container.read(vrZeroHandPoseProvider(side)) != zeroHand) {
        co_return;
    }
    const SenderPtr sender = _latestSenderForSlot(slot, ChannelKind::pose);
    const PortPtr port = _coordinatorForSlot(slot);
    if (!sender || !port) {
        co_return;
    }
    const QString toolId = port->toolId();
    if (toolId.isEmpty()) {
        port->reportInputRejection(ArmCommandException(QStringLiteral("cartesian_tool_id_unadvertised")));
        co_return;
    }
    // The last sent pose changes only when the sender accepts the target, and the other side's
    // entry stays as it was.
    if (sender->submit(target.poseTarget(toolId))) {
        QMap<QString, QVariantMap> sent = _container.read(vrLastSentPosesProvider);
        sent.insert(side, target.toVariantMap());
        _container.set(vrLastSentPosesProvider, std::move(sent));
    }
}

} // namespace kestrix
