#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/motor_state.h"
#include "kestrix_gui_core/providers/joint_states_notifier.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/joint_card_list_model.h"
#include "kestrix_gui_core/utils/property_notify_groups.h"
#include "kestrix_gui_core/widgets/custom_end_effector_card_state.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace kestrix {

class ArmCommandCoordinator;
class ArmTargetSession;
class RobotCommunicator;

// State and commands of the joint page (the joints tab, JointControlScreen.qml): enable and hold,
// release, zero gravity, the six joint sliders streamed through one target session, zero and
// initial pose, pause, speed and control mode, and the end-effector controls (gripper, screwdriver,
// custom end effector). It moves the active arm only through that arm's coordinator under the
// "manual_joint" owner (the custom card under "custom_eef"). The page's QML view creates one; it
// lives as long as the page and on destruction stops the screwdriver, cancels its targets and its
// zero-gravity operation and releases its owner without waiting.
class JointControlScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool hasCoordinator READ hasCoordinator NOTIFY commandStateChanged)
    // Updated in place, so that a state frame never rebuilds a card (or the slider under the hand).
    Q_PROPERTY(kestrix::JointCardListModel *jointCards READ jointCards CONSTANT)
    Q_PROPERTY(bool holdEnabled READ holdEnabled NOTIFY commandStateChanged)
    Q_PROPERTY(bool anyJointEnabled READ anyJointEnabled NOTIFY commandStateChanged)
    Q_PROPERTY(bool hasSixJointStates READ hasSixJointStates NOTIFY commandStateChanged)
    Q_PROPERTY(bool controlsUnlocked READ controlsUnlocked NOTIFY commandStateChanged)
    Q_PROPERTY(bool slidersEnabled READ slidersEnabled NOTIFY slidersEnabledChanged)
    Q_PROPERTY(bool enabling READ enabling NOTIFY commandStateChanged)
    Q_PROPERTY(bool disabling READ disabling NOTIFY commandStateChanged)
    Q_PROPERTY(QString controlMode READ controlMode NOTIFY commandStateChanged)
    Q_PROPERTY(bool sendingEnabled READ sendingEnabled NOTIFY commandStateChanged)
    Q_PROPERTY(bool jointInputRejected READ jointInputRejected NOTIFY commandStateChanged)
    Q_PROPERTY(QString hintText READ hintText NOTIFY commandStateChanged)
    Q_PROPERTY(QString enableReleaseText READ enableReleaseText NOTIFY commandStateChanged)
    Q_PROPERTY(bool enableReleaseIsRelease READ enableReleaseIsRelease NOTIFY commandStateChanged)
    Q_PROPERTY(bool enableReleaseEnabled READ enableReleaseEnabled NOTIFY commandStateChanged)
    Q_PROPERTY(bool normalEnabled READ normalEnabled NOTIFY commandStateChanged)
    Q_PROPERTY(bool gravityEnabled READ gravityEnabled NOTIFY commandStateChanged)
    Q_PROPERTY(bool poseButtonsEnabled READ poseButtonsEnabled NOTIFY commandStateChanged)
    Q_PROPERTY(bool initialEnabled READ initialEnabled NOTIFY commandStateChanged)
    Q_PROPERTY(bool speedButtonsEnabled READ speedButtonsEnabled NOTIFY commandStateChanged)
    Q_PROPERTY(QString speedMode READ speedMode NOTIFY commandStateChanged)
    Q_PROPERTY(QString armControlMode READ armControlMode NOTIFY armControlModeChanged)
    Q_PROPERTY(QString armControlModeLabel READ armControlModeLabel NOTIFY armControlModeChanged)
    Q_PROPERTY(QString armControlModeDescription READ armControlModeDescription NOTIFY armControlModeChanged)
    Q_PROPERTY(QStringList offeredControlModes READ offeredControlModes NOTIFY offeredControlModesChanged)
    Q_PROPERTY(bool controlModeButtonsEnabled READ controlModeButtonsEnabled NOTIFY commandStateChanged)
    Q_PROPERTY(int highlightedJoint READ highlightedJoint NOTIFY highlightedJointChanged)
    // "gripper", "screwdriver", "custom" or "" for none.
    Q_PROPERTY(QString endEffectorKind READ endEffectorKind NOTIFY endEffectorChanged)
    Q_PROPERTY(double gripperOpenFraction READ gripperOpenFraction NOTIFY endEffectorChanged)
    Q_PROPERTY(double screwdriverVelocity READ screwdriverVelocity NOTIFY endEffectorChanged)
    Q_PROPERTY(double screwdriverMinVelocity READ screwdriverMinVelocity NOTIFY endEffectorChanged)
    Q_PROPERTY(double screwdriverMaxVelocity READ screwdriverMaxVelocity NOTIFY endEffectorChanged)
    Q_PROPERTY(int screwdriverSteps READ screwdriverSteps NOTIFY endEffectorChanged)
    Q_PROPERTY(QString customCardKey READ customCardKey NOTIFY endEffectorChanged)
    Q_PROPERTY(QString customMotorModel READ customMotorModel NOTIFY endEffectorChanged)
    Q_PROPERTY(bool customEnabled READ customEnabled NOTIFY endEffectorChanged)
    Q_PROPERTY(kestrix::CustomEndEffectorCardState *customCard READ customCard NOTIFY customCardChanged)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger CONSTANT)

public:
    static constexpr int kJointCount = kArmJointCount;
    static constexpr std::chrono::milliseconds kScrewdriverStopTimeout{3000};
    // Waits the page's tests shorten.
    struct Timings {
        std::chrono::milliseconds screwdriverStopTimeout = kScrewdriverStopTimeout;
    };
    static inline const QString kNormal = QStringLiteral("normal");
    static inline const QString kZeroGravity = QStringLiteral("zero_gravity");
    static inline const QString kNoticeFamily = QStringLiteral("motion.command-notice");
    static inline const QString kNotConnectedText = QStringLiteral("未连接机器人");

    // Takes the container of the application's provider scope (as QML creates it).
    explicit JointControlScreenState(QObject *parent = nullptr);
    explicit JointControlScreenState(ProviderContainer &container, QObject *parent = nullptr);
    ~JointControlScreenState() override;

    // Joint limits in radians, joint 1 first.
    static const std::array<std::pair<double, double>, kJointCount> &jointLimitsRad();

    bool hasCoordinator() const { return _coordinatorNow() != nullptr; }
    JointCardListModel *jointCards() { return &_jointCards; }
    bool holdEnabled() const { return _holdEnabled; }
    bool anyJointEnabled() const;
    bool hasSixJointStates() const { return _jointStates.size() == kJointCount; }
    bool controlsUnlocked() const { return _holdEnabled && _sendingEnabled && !_enabling && !_disabling; }
    bool slidersEnabled() const { return controlsUnlocked() && _controlMode == kNormal; }
    bool enabling() const { return _enabling; }
    bool disabling() const { return _disabling; }
    QString controlMode() const { return _controlMode; }
    bool sendingEnabled() const { return _sendingEnabled; }
    bool jointInputRejected() const { return _jointInputRejected; }
    QString hintText() const;
    QString enableReleaseText() const;
    bool enableReleaseIsRelease() const { return anyJointEnabled(); }
    bool enableReleaseEnabled() const;
    bool normalEnabled() const;
    bool gravityEnabled() const { return controlsUnlocked(); }
    // "零位": never while the operator hand-guides the arm in zero gravity.
    bool poseButtonsEnabled() const { return slidersEnabled(); }
    bool initialEnabled() const { return poseButtonsEnabled() && _initPositionsRad().has_value(); }
    bool speedButtonsEnabled() const { return anyJointEnabled() && _sendingEnabled && !_enabling && !_disabling; }
    QString speedMode() const;
    QString armControlMode() const;
    QString armControlModeLabel() const;
    QString armControlModeDescription() const;
    QStringList offeredControlModes() const;
    bool controlModeButtonsEnabled() const { return _sendingEnabled && _controlMode == kNormal; }
    int highlightedJoint() const { return _highlightedJoint; }
    QString endEffectorKind() const;
    double gripperOpenFraction() const { return _gripperOpenFraction; }
    double screwdriverVelocity() const { return _screwdriverVelocity; }
    double screwdriverMinVelocity() const;
    double screwdriverMaxVelocity() const;
    int screwdriverSteps() const;
    QString customCardKey() const;
    QString customMotorModel() const;
    bool customEnabled() const;
    std::optional<MotorState> customMotorState() const;
    std::optional<QJsonObject> customOperation() const;
    // The custom end-effector card of the present arm and runtime, or none.
    CustomEndEffectorCardState *customCard() const { return _customCard; }
    SnackBarMessenger *messenger() { return &_messenger; }

    void setTimings(const Timings &timings) { _timings = timings; }

    // The six local targets (joint 1 first), as the sliders show them.
    QList<double> localTargets() const { return {_localTargets.begin(), _localTargets.end()}; }
    bool slidersInitialized() const { return _slidersInitialized; }

    // Copies the measured positions into the sliders once (after the page's first frame).
    Q_INVOKABLE void initializeSliders();

    // Bottom bar.
    Q_INVOKABLE void pressEnableRelease();
    Q_INVOKABLE void pressNormal();
    Q_INVOKABLE void pressZeroGravity();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void pressZero();
    Q_INVOKABLE void pressInitial();
    Q_INVOKABLE void chooseSpeedMode(const QString &mode);
    Q_INVOKABLE void chooseArmControlMode(const QString &modeName);

    // Joint sliders.
    Q_INVOKABLE void beginJointDrag(int joint);
    Q_INVOKABLE void changeJoint(int joint, double value);
    Q_INVOKABLE void endJointDrag(int joint);

    // End effector.
    Q_INVOKABLE void changeGripper(double fraction);
    Q_INVOKABLE void changeScrewdriverVelocity(double velocity);
    Q_INVOKABLE void screwdriverReverse();
    Q_INVOKABLE void screwdriverStop();
    Q_INVOKABLE void screwdriverForward();

    // The flows, awaitable by tests; each ends silently on an ArmCommandException.
    QCoro::Task<> enableArmHoldCurrent();
    QCoro::Task<> startGravityCompensation();
    QCoro::Task<> disableArmControls();
    QCoro::Task<> sendJointCommand(double value);
    QCoro::Task<> endJointTargets();
    QCoro::Task<> sendPose(QList<double> positions);
    QCoro::Task<> sendScrewdriverVelocity(double velocity, bool enable);
    // The custom card's actions on one coordinator under the "custom_eef" owner; failures are thrown.
    static CustomEndEffectorCardActions customCardActions(QPointer<ArmCommandCoordinator> coordinator);
    static QCoro::Task<QJsonObject> customSendCommand(QPointer<ArmCommandCoordinator> coordinator,
                                                      QJsonObject command);
    static QCoro::Task<> customStopCommand(QPointer<ArmCommandCoordinator> coordinator);
    static QCoro::Task<> customZeroCommand(QPointer<ArmCommandCoordinator> coordinator);

signals:
    // Something the page shows may have changed: the groups below are checked and each announced only when one
    // of its values differs (a state frame changes little of what the page shows).
    void changed();
    // Enabling, sending, modes and which buttons act.
    void commandStateChanged();
    void armControlModeChanged();
    void endEffectorChanged();
    void customCardChanged();
    void slidersEnabledChanged();
    void offeredControlModesChanged();
    void highlightedJointChanged();

private:
    ArmCommandCoordinator *_coordinatorNow() const;
    std::optional<QList<double>> _initPositionsRad() const;
    DeviceConfig _deviceConfig() const;
    QJsonObject _requirements() const;
    QJsonObject _jointTarget() const;
    QJsonObject _moveCommand(const QList<double> &positions) const;
    double _clampToLimit(int index, double value) const;
    void _setLocalToTargets(const QList<double> &positions);
    void _copyMeasuredIntoTargets();
    QList<JointCard> _buildJointCards() const;
    void _onRedraw();
    void _setHighlightedJoint(int joint);
    void _onJointStates(const JointStates &states);
    void _onCommunicator(RobotCommunicator *communicator);
    void _onCommandError(const std::optional<ArmCommandException> &error);
    void _onCoordinator(ArmCommandCoordinator *coordinator);
    void _notify(const QString &message);
    void _showError(const ArmCommandException &error);
    bool _current(const QPointer<JointControlScreenState> &self, qint64 generation) const;
    // One enabling flow: busy for its length under a new generation, the page's own operations stopped
    // first, a command error ending it quietly.
    using EnablingStep = QCoro::Task<> (JointControlScreenState::*)(QPointer<ArmCommandCoordinator>, qint64);
    QCoro::Task<> _runEnablingStep(QPointer<ArmCommandCoordinator> coordinator, EnablingStep step);
    QCoro::Task<> _enableHoldStep(QPointer<ArmCommandCoordinator> coordinator, qint64 generation);
    QCoro::Task<> _startGravityStep(QPointer<ArmCommandCoordinator> coordinator, qint64 generation);
    QCoro::Task<> _stopPageOperations();
    QCoro::Task<> _stopGravityOperation();
    void _sendGripperCommand(double fraction);
    void _syncCustomCard();
    void _dropCustomCard();
    static QCoro::Task<> _releasePageOperations(QPointer<ArmCommandCoordinator> coordinator,
                                                std::shared_ptr<ArmTargetSession> session,
                                                std::optional<QJsonObject> gravityOperationId, bool pendingGravity);
    static QCoro::Task<> _cancelInBackground(std::shared_ptr<ArmTargetSession> session);

    ProviderContainer &_container;
    std::vector<ProviderSubscription> _subscriptions;
    JointStates _jointStates;
    std::array<double, kJointCount> _localTargets{};
    // Joints measured outside their limits keep their measured value as target until the operator
    // moves that joint's own slider, so that a move of another joint never makes it jump.
    std::array<bool, kJointCount> _heldAtMeasured{};
    double _gripperOpenFraction = 0.5;
    double _screwdriverVelocity = 2.0;
    QPointer<ArmCommandCoordinator> _coordinator;
    bool _hasScrewdriver = false;
    std::shared_ptr<ArmTargetSession> _jointTargetSession;
    bool _jointInputRejected = false;
    bool _pendingGravityStart = false;
    std::optional<QJsonObject> _gravityOperationId;
    bool _enabling = false;
    bool _disabling = false;
    qint64 _operationGeneration = 0;
    QString _controlMode = kNormal;
    bool _sendingEnabled = true;
    bool _holdEnabled = false;
    bool _slidersInitialized = false;
    // The joint whose slider is being dragged (0: none) and where the hand holds it: the card shows
    // the hand's value until the drag ends, whatever the page redraws for meanwhile.
    int _highlightedJoint = 0;
    double _handValue = 0.0;
    JointCardListModel _jointCards;
    std::unique_ptr<PropertyNotifyGroups> _notifyGroups;
    std::optional<QString> _lastErrorCode;
    SnackBarMessenger _messenger;
    Timings _timings;
    QPointer<CustomEndEffectorCardState> _customCard;
    QString _customCardBuiltKey;
    QPointer<ArmCommandCoordinator> _customCardCoordinator;
    QMetaObject::Connection _customFrameFeed;
    bool _customCardSyncQueued = false;
};

} // namespace kestrix
