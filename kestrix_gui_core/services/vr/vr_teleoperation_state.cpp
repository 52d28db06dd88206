/*
 * Keeps the VR page's bookkeeping and its shared provider values consistent across opening,
 * controller changes and closing. The constructor puts a fresh token into the shared ownership
 * holder, and the page and control resets compare that token before writing. Disposal starts the
 * arm stop at once but defers the provider reset, which the destructor runs itself if it is still
 * pending. Gesture tokens play a similar part for pose answers: replacing or removing a slot's
 * token makes answers to earlier targets stale.
 */
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/latest_only_command_sender.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QTimer>

namespace kestrix {

VrTeleoperationState::VrTeleoperationState(ProviderContainer &container, Options options, QObject *parent)
    : QObject(parent), _container(container), _options(std::move(options)),
      _pageOwnership(container.read(vrPageOwnershipProvider)), _ownerToken(std::make_shared<GestureToken>()),
      _log(container.read(appLogServiceProvider))
{
    // Ownership must be taken before the reset, which returns without writing anything for a
    // non-owner.
    _pageOwnership->owner = _ownerToken;
    resetPageState();
}

VrTeleoperationState::~VrTeleoperationState()
{
    dispose();
    // Destroyed before the deferred reset ran: it runs now, so closing still leaves everything off.
    if (_deferredResetPending) {
        _runDeferredReset();
    }
}

QString VrTeleoperationState::commandOwnerForSlot(ArmSlot slot)
{
    return ArmCommandOwners::forFeature(QStringLiteral("vr:") + enumName(slot));
}

bool VrTeleoperationState::isActive() const
{
    return !_disposed && _isOwner();
}

bool VrTeleoperationState::_isOwner() const
{
    return _pageOwnership->owner == _ownerToken;
}

void VrTeleoperationState::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the stop starts, so isActive() is already false while it runs: the arms are still
    // stopped and released, but no notice appears and the shared values are left to the deferred
    // reset.
    _disposed = true;
    startGuarded(stopVrControl(false));
    _deferredResetPending = true;
    // Ownership is checked when the timer fires, not now. If a new page state takes the holder in
    // between, the reset returns early and the new values survive. Using this as the context
    // cancels the callback on destruction.
    QTimer::singleShot(0, this, [this] {
        if (_deferredResetPending) {
            _runDeferredReset();
        }
    });
}

void VrTeleoperationState::_runDeferredReset()
{
    _deferredResetPending = false;
    resetPageState();
}

void VrTeleoperationState::_showShortSnackBar(const QString &text)
{
    if (isActive()) {
        emit notice(text);
    }
}

std::optional<std::optional<QString>> VrTeleoperationState::poseAdmission(ArmSlot slot) const
{
    const auto found = _poseAdmission.constFind(slot);
    if (found == _poseAdmission.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

void VrTeleoperationState::_setSideFlag(bool following, const QString &side, bool value)
{
    const StateProvider<QMap<QString, bool>> &store =
        following ? vrIsFollowingBySideProvider : vrTriggerHoldBySideProvider;
    // The provider holds the whole map as one value, so a changed copy is written back and the
    // other side's entry is kept.
    QMap<QString, bool> flags = _container.read(store);
    flags.insert(side, value);
    _container.set(store, std::move(flags));
}

void VrTeleoperationState::_setZeroPoses(const QString &side, VrPoseRef hand, VrPoseRef eef)
{
    QMap<QString, VrPoseRef> hands = _container.read(vrZeroHandPosesProvider);
    hands.insert(side, std::move(hand));
    _container.set(vrZeroHandPosesProvider, std::move(hands));
    QMap<QString, VrPoseRef> eefs = _container.read(vrZeroEefPosesProvider);
    eefs.insert(side, std::move(eef));
    _container.set(vrZeroEefPosesProvider, std::move(eefs));
}

void VrTeleoperationState::resetFollowingState()
{
    _poseAdmission.clear();
    _poseSentSlots.clear();
    _poseGestures.clear();
    _aPressedBySide.clear();
    for (const QString &side : {kVrSideLeft, kVrSideRight}) {
        _setSideFlag(true, side, false);
        _setSideFlag(false, side, false);
        _setZeroPoses(side, nullptr, nullptr);
    }
    _container.set(vrLastSentPosesProvider, QMap<QString, QVariantMap>{});
}

void VrTeleoperationState::resetControlState()
{
    if (!_isOwner()) {
        return;
    }
    // Without its flag a slot has to go through "enable_hold" again before end-effector commands
    // pass.
    _container.set(vrDynamicModeActivatedBySlotProvider, QMap<ArmSlot, bool>{});
    resetFollowingState();
}

void VrTeleoperationState::resetPageState()
{
    if (!_isOwner()) {
        return;
    }
    _container.set(vrGlobalEnabledProvider, false);
    _container.set(vrClientConnectedProvider, false);
    _container.set(vrServerRunningProvider, false);
    resetControlState();
    // The token is given up only after the last reset, since the checks above need it. A live
    // instance stays owner through any number of resets.
    if (_disposed) {
        _pageOwnership->owner.reset();
    }
}

void VrTeleoperationState::resetEndEffectorCommandTracking(std::optional<ArmSlot> slot)
{
    if (!slot) {
        _lastEndEffectorTarget.clear();
        _lastEndEffectorValue.clear();
        return;
    }
    _lastEndEffectorTarget.remove(*slot);
    _lastEndEffectorValue.remove(*slot);
}

void VrTeleoperationState::onActiveControllerChanged(const QString &value)
{
    _poseAdmission.clear();
    _poseSentSlots.clear();
    _poseGestures.clear();
    for (const QString &side : {kVrSideLeft, kVrSideRight}) {
        _setSideFlag(true, side, false);
        _setZeroPoses(side, nullptr, nullptr);
    }
    // Forgetting the last values lets the next trigger step be judged without an earlier value to
    // compare with.
    resetEndEffectorCommandTracking();
    _showShortSnackBar(QStringLiteral("已切换至 ") + value + QStringLiteral(" 控制器"));
    emit changed();
}

void VrTeleoperationState::_clearPoseAdmission(ArmSlot slot)
{
    // A new token is stored even when no admission exists, so an answer still on its way for the
    // previous gesture no longer matches and cannot be recorded for this one.
    _poseGestures.insert(slot, std::make_shared<const GestureToken>());
    _poseSentSlots.erase(slot);
    if (_poseAdmission.remove(slot) > 0) {
        emit changed();
    }
}

void VrTeleoperationState::_recordPoseAdmission(ArmSlot slot, const Gesture &token,
                                                const std::optional<QString> &reason)
{
    // The null test is needed because a slot without a gesture also reads as null, and two nulls
    // would compare equal.
    if (!isActive() || !token || _poseGestures.value(slot) != token) {
        return;
    }
    // Repeated answers are dropped to avoid needless signals: a first accepted target stores an
    // entry holding none and emits, a second accepted one returns here, and a later refusal
    // replaces the entry and emits again.
    const auto found = _poseAdmission.constFind(slot);
    if (found != _poseAdmission.constEnd() && *found == reason) {
        return;
    }
    _poseAdmission.insert(slot, reason);
    emit changed();
}

} // namespace kestrix
