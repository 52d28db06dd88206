#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/manual_pose_target.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/trajectory/trajectory_controls_state.h"
#include "kestrix_gui_core/screens/trajectory/trajectory_editor_state.h"
#include "kestrix_gui_core/trajectory/trajectory.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <optional>

namespace kestrix {

class AdaptiveTrajectoryExecutor;
class ArmCommandCoordinator;
class ArmTargetSession;
class Clock;

// State and commands of the pose page (the pose tab, PoseControlScreen.qml): six sliders that move
// the active arm's end effector to an absolute pose or by an offset from it, planned in joint space
// or as a straight line, streamed through one target session under the "manual_pose" owner; and,
// with the trajectory mode on, the path editor and the playback bar over a path executor
// ("trajectory_pose"). The page's QML view creates one; it owns its session and executor and, on
// destruction, disposes of the executor and cancels the session and releases its owner without
// waiting.
class PoseControlScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool hasCoordinator READ hasCoordinator NOTIFY coordinatorChanged)
    // Six values each, x, y, z, rx, ry, rz.
    Q_PROPERTY(QList<double> sliderValues READ sliderValues NOTIFY slidersChanged)
    Q_PROPERTY(QList<double> sliderMinimums READ sliderMinimums NOTIFY slidersChanged)
    Q_PROPERTY(QList<double> sliderMaximums READ sliderMaximums NOTIFY slidersChanged)
    // "0.250 m", "0.785 rad".
    Q_PROPERTY(QStringList valueTexts READ valueTexts NOTIFY slidersChanged)
    Q_PROPERTY(QString poseMode READ poseMode NOTIFY modesChanged)
    Q_PROPERTY(QString planMode READ planMode NOTIFY modesChanged)
    Q_PROPERTY(bool trajectoryMode READ trajectoryMode NOTIFY modesChanged)
    Q_PROPERTY(QString speedMode READ speedMode NOTIFY speedModeChanged)
    Q_PROPERTY(kestrix::TrajectoryEditorState *editor READ editor CONSTANT)
    // The playback bar's state; none until the first path run made an executor.
    Q_PROPERTY(kestrix::TrajectoryControlsState *controls READ controls NOTIFY controlsChanged)
    Q_PROPERTY(bool starting READ starting NOTIFY controlsChanged)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger CONSTANT)

public:
    static constexpr int kAxisCount = 6;
    static constexpr double kPositionBound = 0.5;
    static inline const QString kAbsolute = QStringLiteral("absolute");
    static inline const QString kRelative = QStringLiteral("relative");
    static inline const QString kJointPlan = QStringLiteral("joint");
    static inline const QString kCartesianPlan = QStringLiteral("cartesian");
    static inline const QString kCommandNoticeFamily = QStringLiteral("motion.command-notice");
    static inline const QString kPreviewNoticeFamily = QStringLiteral("path.preview-notice");
    static inline const QString kCompleteNoticeFamily = QStringLiteral("path.complete-notice");
    static inline const QString kNotConnectedText = QStringLiteral("未连接到机器人");
    static inline const QString kCompleteText = QStringLiteral("轨迹已到达终点并保持");
    static inline const QString kToolIdMissingText = QStringLiteral("设备未发布有效 tool_id");
    // The slider values before the arm's pose is known: x, y, z, rx, ry, rz.
    static constexpr std::array<double, kAxisCount> kInitialValues{0.25, 0.15, 0.3, 0.0, 0.7853981633974483, 0.0};
    // Lower-case axis labels, as the controls' keys carry them.
    static const QStringList &axisNames();

    // Takes the container of the application's provider scope (as QML creates it).
    explicit PoseControlScreenState(QObject *parent = nullptr);
    // `executorClock` paces the path runs; tests step it.
    PoseControlScreenState(ProviderContainer &container, Clock &executorClock, QObject *parent = nullptr);
    ~PoseControlScreenState() override;

    bool hasCoordinator() const { return _coordinatorNow() != nullptr; }
    QList<double> sliderValues() const { return {_values.begin(), _values.end()}; }
    QList<double> sliderMinimums() const;
    QList<double> sliderMaximums() const;
    QStringList valueTexts() const;
    QString poseMode() const { return _poseMode; }
    QString planMode() const { return _planMode; }
    bool trajectoryMode() const { return _trajectoryMode; }
    QString speedMode() const;
    TrajectoryEditorState *editor() const { return _editor; }
    TrajectoryControlsState *controls() const { return _controls; }
    bool starting() const { return _starting; }
    SnackBarMessenger *messenger() { return &_messenger; }
    bool slidersInitialized() const { return _slidersInitialized; }
    AdaptiveTrajectoryExecutor *executor() const { return _executor.get(); }
    const std::optional<Trajectory> &lastTrajectory() const { return _lastTrajectory; }

    // After the page's first frame: the arm's pose into the sliders, once.
    Q_INVOKABLE void initializeSliders() { _initializePoseSlidersFromCurrentPose(); }
    Q_INVOKABLE void choosePoseMode(const QString &mode) { _handlePoseModeChanged(mode); }
    Q_INVOKABLE void choosePlanMode(const QString &mode);
    Q_INVOKABLE void setTrajectoryMode(bool on);

    // A slider of `axis` (0..5): the hand takes it, moves it, lets it go. A change outside a drag (a
    // key press) is a single step.
    Q_INVOKABLE void beginDrag(int axis);
    Q_INVOKABLE void changeAxis(int axis, double value);
    Q_INVOKABLE void endDrag(int axis);

    // The editor's callbacks; the run is awaitable by tests.
    void _onTrajectoryPreview(const Trajectory &trajectory);
    QCoro::Task<> _onTrajectoryGenerated(Trajectory trajectory);
    // Completes once the session has drained what the hand sent and the sliders are back where the
    // mode wants them.
    QCoro::Task<> finishDrag();

signals:
    void coordinatorChanged();
    void slidersChanged();
    void modesChanged();
    void speedModeChanged();
    void controlsChanged();

private:
    ArmCommandCoordinator *_coordinatorNow() const;
    std::optional<Pose> _currentPose() const;
    void _initializePoseSlidersFromCurrentPose();
    void _handlePoseModeChanged(const QString &mode);
    void _setRelativeSlidersToZero();
    void _setAbsoluteSlidersFromCurrentPose(const Pose &pose);
    static std::array<double, 3> _poseEulerRadians(const Pose &pose);
    void _sendPoseCommand();
    // The target session of this coordinator, made or replaced as the coordinator requires.
    std::shared_ptr<ArmTargetSession> _sessionFor(ArmCommandCoordinator *coordinator, const QJsonObject &requirements);
    QCoro::Task<> _publish(std::shared_ptr<ArmTargetSession> session, std::shared_ptr<ArmTargetSession> retiring,
                           QPointer<ArmCommandCoordinator> coordinator, QJsonObject target, QJsonObject context,
                           QJsonObject requirements);
    void _refuseMissingToolId(ArmCommandCoordinator *coordinator);
    void _onCommandError(const std::optional<ArmCommandException> &error);
    void _showRed(const QString &message);
    void _showCommandNotice(const QString &message);
    void _rebuildControls();
    void _onRunComplete();
    void _onRunError(const QString &message);
    void _disposeExecutor();
    // Cancels the sessions one after the other (the replaced one first), then releases the owner.
    static QCoro::Task<> _closeSessions(QPointer<ArmCommandCoordinator> coordinator,
                                        QList<std::shared_ptr<ArmTargetSession>> sessions);
    void _closeAllSessions();

    ProviderContainer &_container;
    Clock &_executorClock;
    std::vector<ProviderSubscription> _subscriptions;
    std::array<double, kAxisCount> _values = kInitialValues;
    QString _poseMode = kAbsolute;
    QString _planMode = kJointPlan;
    bool _slidersInitialized = false;
    bool _trajectoryMode = false;
    // The pose measured when the hand took a slider in relative mode; every event of that drag is an
    // offset from it, so that holding a slider never makes the arm creep.
    std::optional<Pose> _dragReference;
    bool _dragging = false;
    qint64 _dragGeneration = 0;
    QPointer<ArmCommandCoordinator> _poseCoordinator;
    QPointer<ArmCommandCoordinator> _sessionCoordinator;
    std::shared_ptr<ArmTargetSession> _targetSession;
    // The requirement keys the session holds: it merges what each target brings and never forgets a key.
    QStringList _sessionRequirementKeys;
    // A session replaced because it held a key that the new requirements leave out (a limit of another
    // plan or mode); its last target is written before the new session's first.
    std::shared_ptr<ArmTargetSession> _retiringSession;
    bool _toolIdNoticeShown = false;
    std::unique_ptr<AdaptiveTrajectoryExecutor> _executor;
    QPointer<ArmCommandCoordinator> _executorCoordinator;
    std::optional<Trajectory> _lastTrajectory;
    bool _starting = false;
    QPointer<TrajectoryEditorState> _editor;
    QPointer<TrajectoryControlsState> _controls;
    std::optional<QString> _lastErrorCode;
    SnackBarMessenger _messenger;
};

} // namespace kestrix
