#pragma once

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/models/vr/vr_end_effector_teleop_target.h"
#include "kestrix_gui_core/models/vr/vr_pose_map.h"
#include "kestrix_gui_core/services/vr/vr_arm_port.h"
#include "kestrix_gui_core/services/vr/vr_page_ownership.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_providers.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace kestrix {

class AppLogService;
class LatestOnlyCommandSender;
class VrCoordinatorArmPort;

struct VrTeleoperationStateOptions {
    // The port onto the arm in a slot, or none while the slot has no arm. By default the arm's
    // coordinator from the coordinator providers.
    std::function<std::shared_ptr<VrArmPort>(ArmSlot)> portForSlot;
};

// The arm side of the VR page: it routes decoded hand records to one or two arms, turns each hand's
// motion since its grip press into pose targets and its trigger into end-effector commands, keeps one
// newest-wins channel per arm and kind, switches each arm's hold mode on once, and stops, holds and
// releases every arm it used. It owns the VR page's bookkeeping (gestures, admissions, channels) and
// writes the shared VR providers only while it owns the VR page (`VrPageOwnership`): the newest
// instance wins, and an older one that is still being torn down neither acts nor resets what the
// newer one has set. Created by the VR page when it opens (taking ownership) and disposed when it
// closes; a disposed instance still stops and releases the arms it used, even once destroyed.
// Event loop only.
class VrTeleoperationState : public QObject {
    Q_OBJECT
public:
    using Options = VrTeleoperationStateOptions;

    enum class ChannelKind { pose, endEffector };

    static inline const QString kLogCategory = QStringLiteral("vr");
    // How the page shows a VR notice: this family, floating, for this long, replacing any other.
    static inline const QString kNoticeFamily = QStringLiteral("vr.notice");
    static constexpr std::chrono::milliseconds kNoticeDuration{800};
    static inline const QString kTransportFailedText = QStringLiteral("VR 传输失败，已停止遥控。");
    static inline const QString kStopUnconfirmedText =
        QStringLiteral("VR 停止保持未得到设备确认，请保持连接并检查机械臂状态。");
    static inline const QString kNoEndEffectorPoseText = QStringLiteral("未获取到机械臂末端位姿，无法建立跟随零点");

    // Takes the VR page's ownership and starts from switched-off, disconnected, not-following values.
    explicit VrTeleoperationState(ProviderContainer &container, Options options = {}, QObject *parent = nullptr);
    ~VrTeleoperationState() override;

    // The owner of every VR command for the slot: the GUI prefix, ":vr:" and "left" or "right".
    static QString commandOwnerForSlot(ArmSlot slot);

    // Not disposed and still the VR page's owner; nothing acts otherwise.
    bool isActive() const;
    // Stops, holds and releases the arms in use (without waiting) and, right after the current event,
    // resets the shared state unless a newer instance owns it by then.
    void dispose();

    // One decoded hand record ("side", "x".."qz", "trigger_axis", "gripper_hold", "a_pressed", ...).
    // A value of the wrong type throws FormatException; the link drops that frame.
    void handleIncomingData(const QVariantMap &record);
    // Whether the slot's hold mode is active for VR; one "enable_hold" per slot at a time.
    QCoro::Task<bool> ensureDynamicModeForVr(ArmSlot slot);
    // The safety stop: every channel stops, the arms in use are stopped, held and released.
    QCoro::Task<> stopVrControl(bool notify);
    // The trigger step of one routed hand record (trigger already clamped to 0..1).
    void sendEndEffectorCommand(ArmSlot slot, double trigger);

    bool isDualArmModeActive() const;
    std::optional<Pose> eefPoseForSlot(ArmSlot slot) const;
    DeviceConfig deviceConfigForSlot(ArmSlot slot) const;
    qint64 controlGeneration() const { return _controlGeneration; }
    // Makes the results of control work started before void (switching VR on does so).
    void raiseControlGeneration() { ++_controlGeneration; }

    // Admission of the slot's current gesture: absent while no pose target of it was answered, none
    // once the controller answered one, else the refusal code.
    std::optional<std::optional<QString>> poseAdmission(ArmSlot slot) const;
    // A pose target of the slot's current gesture has been written to the controller.
    bool isPoseSent(ArmSlot slot) const { return _poseSentSlots.contains(slot); }

    // Resets of the shared state; each acts only while this instance owns the VR page.
    void resetFollowingState();
    void resetControlState();
    void resetPageState();
    void resetEndEffectorCommandTracking(std::optional<ArmSlot> slot = std::nullopt);
    // The operator chose another tracked controller ("left" or "right", already set in
    // vrActiveControllerProvider): every gesture ends, following stops and the zero poses of both sides are
    // cleared; grip flags, last sent poses, channels and hold flags stay.
    void onActiveControllerChanged(const QString &value);

signals:
    // What the page shows changed.
    void changed();
    // A VR notice ("vr.notice"); the page replaces whatever notice it shows by it.
    void notice(const QString &text);

private:
    // A gesture is its token's identity: a fresh token starts a new one.
    struct GestureToken {};
    using Gesture = std::shared_ptr<const GestureToken>;
    using SenderPtr = std::shared_ptr<LatestOnlyCommandSender>;
    using PortPtr = std::shared_ptr<VrArmPort>;

    // What a channel captured when it was created.
    struct Channel {
        ArmSlot slot;
        PortPtr port;
        qint64 generation = 0;
        ChannelKind kind = ChannelKind::pose;
    };

    // Ownership, resets, admissions and notices (vr_teleoperation_state.cpp).
    bool _isOwner() const;
    void _showShortSnackBar(const QString &text);
    void _clearPoseAdmission(ArmSlot slot);
    void _recordPoseAdmission(ArmSlot slot, const Gesture &token, const std::optional<QString> &reason);
    void _runDeferredReset();
    void _setSideFlag(bool following, const QString &side, bool value);
    void _setZeroPoses(const QString &side, VrPoseRef hand, VrPoseRef eef);

    // Hands (vr_teleoperation_state_hands.cpp).
    void _handleGripChange(const QString &side, ArmSlot slot, const VrPoseMap &hand, bool held);
    void _computeAndSendTargetPose(const QString &side, ArmSlot slot, const VrPoseMap &hand);
    QCoro::Task<> _sendPoseWhenHeld(QString side, ArmSlot slot, VrPoseMap target, VrPoseRef zeroHand,
                                    qint64 generation);
    void _dropPendingPose(ArmSlot slot);

    // Channels (vr_teleoperation_state_channels.cpp).
    PortPtr _coordinatorForSlot(ArmSlot slot);
    PortPtr _resolvePort(ArmSlot slot);
    SenderPtr _latestSenderForSlot(ArmSlot slot, ChannelKind kind);
    bool _isDynamicModeActivatedForSlot(ArmSlot slot) const;
    void _setDynamicModeActivatedForSlot(ArmSlot slot);
    QCoro::Task<> _activateHold(ArmSlot slot, PortPtr port, qint64 generation, SharedPromise<bool> result);
    void _failHoldActivation(ArmSlot slot, std::exception_ptr error, qint64 generation);
    QJsonObject _moveOnceCommand(const QJsonObject &target) const;
    bool _channelCurrent(const Channel &channel) const;
    bool _gestureCurrent(const Channel &channel, const Gesture &token) const;
    void _onChannelError(const Channel &channel, const Gesture &token, std::exception_ptr error);
    void _onChannelFailure(const Channel &channel, std::exception_ptr error);
    static QCoro::Task<> _sendOnChannel(QPointer<VrTeleoperationState> self, Channel channel, QJsonObject command);
    static QCoro::Task<bool> _stopAndRelease(ArmSlot slot, PortPtr port, std::shared_ptr<AppLogService> log);

    ProviderContainer &_container;
    Options _options;
    std::shared_ptr<VrPageOwnership> _pageOwnership;
    std::shared_ptr<const void> _ownerToken;
    std::shared_ptr<AppLogService> _log;
    bool _disposed = false;
    bool _deferredResetPending = false;
    qint64 _controlGeneration = 0;

    QMap<QString, bool> _aPressedBySide;
    QMap<ArmSlot, Gesture> _poseGestures;
    QMap<ArmSlot, std::optional<QString>> _poseAdmission;
    std::set<ArmSlot> _poseSentSlots;
    QMap<ArmSlot, VrEndEffectorTeleopTarget> _lastEndEffectorTarget;
    QMap<ArmSlot, double> _lastEndEffectorValue;

    QMap<ArmSlot, PortPtr> _coordinatorsInUse;
    QMap<ArmSlot, std::shared_ptr<VrCoordinatorArmPort>> _coordinatorPorts;
    QMap<ArmSlot, SenderPtr> _poseSenders;
    QMap<ArmSlot, SenderPtr> _endEffectorSenders;
    QMap<ArmSlot, SharedFuture<bool>> _holdActivations;
};

} // namespace kestrix
