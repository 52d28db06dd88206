#pragma once

#include "kestrix_gui_core/models/arm_command_result.h"
#include "kestrix_gui_core/models/arm_operation_stop_result.h"
#include "kestrix_gui_core/models/trajectory/joint_trajectory_document.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/trajectory/joint_trajectory_file_service.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/shared_future.h"
#include "kestrix_gui_core/widgets/operation_preflight_dialog_state.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kestrix {

class AppLogService;
class ArmCommandCoordinator;
class ArmTargetSession;

// State of the trajectory teaching page (TrajectoryTeachingScreen.qml): recording a joint trajectory while
// the operator guides the arm in gravity compensation, replaying a saved one forth and back (and bringing the
// arm back along a fresh recording), and the saved list with its save dialog, import and export. Every
// command goes to the active arm's coordinator under the "trajectory_teaching" owner. The view creates one
// per visit; on destruction it stops what it started on the arm in the background and releases the owner.
// Recording and replay live in their own source files (trajectory_teaching_screen_recording.cpp,
// trajectory_teaching_screen_replay.cpp).
class TrajectoryTeachingScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool armConnected READ armConnected NOTIFY changed)
    Q_PROPERTY(QString teachingKey READ teachingKey NOTIFY changed)
    Q_PROPERTY(QString teachingText READ teachingText NOTIFY changed)
    // "progress", "stop", "record" or "" (no icon while gravity compensation starts).
    Q_PROPERTY(QString teachingIcon READ teachingIcon NOTIFY changed)
    Q_PROPERTY(bool teachingRed READ teachingRed NOTIFY changed)
    Q_PROPERTY(bool teachingEnabled READ teachingEnabled NOTIFY changed)
    Q_PROPERTY(QString replayKey READ replayKey NOTIFY changed)
    Q_PROPERTY(QString replayText READ replayText NOTIFY changed)
    // "preparing", "stopping", "replaying" or "idle": which face and colour the replay button shows.
    Q_PROPERTY(QString replayFace READ replayFace NOTIFY changed)
    Q_PROPERTY(QString replayHint READ replayHint NOTIFY changed)
    Q_PROPERTY(bool replayEnabled READ replayEnabled NOTIFY changed)
    Q_PROPERTY(bool replaySettingsEnabled READ replaySettingsEnabled NOTIFY changed)
    Q_PROPERTY(double replaySpeed READ replaySpeed WRITE setReplaySpeed NOTIFY changed)
    Q_PROPERTY(QString replaySpeedLabel READ replaySpeedLabel NOTIFY changed)
    Q_PROPERTY(bool loopReplay READ loopReplay WRITE setLoopReplay NOTIFY changed)
    // One map per saved trajectory: "name", "pointCount", "selected".
    Q_PROPERTY(QVariantList savedTrajectories READ savedTrajectories NOTIFY changed)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(bool saveDialogOpen READ saveDialogOpen NOTIFY saveDialogChanged)
    Q_PROPERTY(QString saveDialogSummary READ saveDialogSummary NOTIFY saveDialogChanged)
    Q_PROPERTY(QString saveDialogName READ saveDialogName NOTIFY saveDialogChanged)
    Q_PROPERTY(QString saveDialogError READ saveDialogError NOTIFY saveDialogChanged)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger CONSTANT)
    Q_PROPERTY(kestrix::OperationPreflightDialogState *preflight READ preflight CONSTANT)

public:
    static constexpr std::chrono::milliseconds kSamplingPeriod{50};
    static constexpr std::chrono::milliseconds kMinReplayPeriod{25};
    static constexpr std::chrono::milliseconds kMaxReplayPeriod{300};
    static constexpr double kMinReplaySpeed = 0.5;
    static constexpr double kMaxReplaySpeed = 1.0;
    static inline const QString kNoticeFamily = QStringLiteral("teaching.notice");
    static inline const QString kReplayStoppedMessage = QStringLiteral("重播已停止");

    // What the page works with besides the providers; tests give a manual clock, a temp documents folder
    // and a scripted file chooser.
    struct Environment {
        Clock *clock = nullptr; // default: the system clock
        JointTrajectoryFileService::Platform files;
    };

    // Takes the container of the application's provider scope (as QML creates it).
    explicit TrajectoryTeachingScreenState(QObject *parent = nullptr);
    TrajectoryTeachingScreenState(ProviderContainer &container, Environment environment, QObject *parent = nullptr);
    ~TrajectoryTeachingScreenState() override;

    // round(50 / speed) ms, limited to 25..300 ms.
    static std::chrono::milliseconds replayPeriod(double speed);

    bool armConnected() const;
    QString teachingKey() const;
    QString teachingText() const;
    QString teachingIcon() const;
    bool teachingRed() const { return _isStartingTeaching || _isTeaching; }
    bool teachingEnabled() const { return armConnected() && !_isStoppingTeaching && !isReplayBusy(); }
    QString replayKey() const;
    QString replayText() const;
    QString replayFace() const;
    QString replayHint() const;
    bool replayEnabled() const;
    bool replaySettingsEnabled() const { return !isReplayBusy(); }
    double replaySpeed() const { return _replaySpeed; }
    void setReplaySpeed(double speed);
    QString replaySpeedLabel() const;
    bool loopReplay() const { return _loopReplay; }
    void setLoopReplay(bool loop);
    QVariantList savedTrajectories() const;
    int selectedIndex() const { return _selectedIndex ? int(*_selectedIndex) : -1; }
    bool saveDialogOpen() const { return _saveDialogOpen; }
    QString saveDialogSummary() const;
    QString saveDialogName() const { return _saveDialogName; }
    QString saveDialogError() const { return _saveDialogError; }
    SnackBarMessenger *messenger() { return &_messenger; }
    OperationPreflightDialogState *preflight() { return &_preflight; }

    bool isRecordingBusy() const { return _isStartingTeaching || _isTeaching || _isStoppingTeaching; }
    bool isStartingTeaching() const { return _isStartingTeaching; }
    bool isTeaching() const { return _isTeaching; }
    bool isStoppingTeaching() const { return _isStoppingTeaching; }
    bool isReplayBusy() const { return _isPreparingReplay || _isReplaying || _isStoppingReplay; }
    bool isPreparingReplay() const { return _isPreparingReplay; }
    bool isReplaying() const { return _isReplaying; }
    bool isStoppingReplay() const { return _isStoppingReplay; }
    bool isReturning() const { return _isReturning; }
    bool isSampling() const { return _recordTimer != nullptr; }
    // A pass is publishing a point (or waiting at its last one); its timer's ticks do nothing meanwhile.
    bool isPublishingReplayPoint() const { return _replayTickInFlight; }
    const JointTrajectoryPoints &recordedPoints() const { return _recordedPoints; }

    // The operator's controls.
    Q_INVOKABLE void pressTeaching();
    Q_INVOKABLE void pressReplay();
    Q_INVOKABLE void selectTrajectory(int position);
    Q_INVOKABLE void deleteTrajectory(int position);
    Q_INVOKABLE void pressImport();
    Q_INVOKABLE void pressExport();
    Q_INVOKABLE void saveRecording(const QString &name);
    Q_INVOKABLE void cancelSave();

    // The flows behind the controls, awaitable by tests; none of them raises an ArmCommandException.
    QCoro::Task<> startTeaching();
    QCoro::Task<> stopTeaching();
    // A replay of the selected saved trajectory, or with `teachingReturn` the way back along a recording.
    QCoro::Task<> startReplay(std::optional<JointTrajectoryPoints> teachingReturn = std::nullopt);
    // Stops whatever replay state exists; the arm is stopped and held in the background.
    void stopReplay(bool showFeedback = true, bool restoreHoldCurrent = true,
                    const QString &feedbackMessage = kReplayStoppedMessage);
    QCoro::Task<> importTrajectory();
    QCoro::Task<> exportSelectedTrajectory();

signals:
    void changed();
    void saveDialogChanged();
    // Every notice the page shows, in order.
    void noticeShown(const QString &text);

private:
    // The gravity-compensation operation of a recording. Shared with the stop that runs after the page has
    // closed, so that a stop already under way is joined rather than repeated.
    struct GravityOperation {
        bool startSent = false;
        std::optional<QJsonObject> operationId;
        SharedFuture<ArmCommandResult> cancel;
        SharedFuture<std::optional<ArmOperationStopResult>> stop;
    };
    using GravityPtr = std::shared_ptr<GravityOperation>;

    bool _alive(const QPointer<TrajectoryTeachingScreenState> &self) const { return !self.isNull(); }
    ArmCommandCoordinator *_activeCoordinator() const;
    void _showShortSnackBar(const QString &message,
                            std::chrono::milliseconds duration = std::chrono::milliseconds(1200));
    void _showSaveTrajectoryDialog();
    void _closeSaveDialog();
    void _publishSelection();
    void _onSavedListChanged();
    std::optional<JointTrajectoryDocument> _selectedDocument() const;

    // Recording (trajectory_teaching_screen_recording.cpp).
    void _sampleJoints();
    static SharedFuture<std::optional<ArmOperationStopResult>>
    _stopGravityOperation(GravityPtr gravity, QPointer<ArmCommandCoordinator> coordinator);
    static QCoro::Task<std::optional<ArmOperationStopResult>>
    _runGravityStop(GravityPtr gravity, QPointer<ArmCommandCoordinator> coordinator);
    QCoro::Task<bool> _restoreHoldCurrentWithCoordinator(QPointer<ArmCommandCoordinator> coordinator);
    QCoro::Task<bool> _restoreHoldCurrent();
    static QCoro::Task<> _stopGravityBeforeDisposal(GravityPtr gravity, QPointer<ArmCommandCoordinator> coordinator,
                                                    std::shared_ptr<AppLogService> log);

    // Replay (trajectory_teaching_screen_replay.cpp).
    void _beginReplayLoop(QPointer<ArmCommandCoordinator> coordinator, const QString &message);
    void _onReplayTick(qint64 generation, quint64 timerId);
    QCoro::Task<> _publishReplayPoint(JointPositions point, bool last, qint64 generation);
    QCoro::Task<> _completeReplay(std::shared_ptr<ArmTargetSession> session, qint64 generation);
    QCoro::Task<> _finishReplayAtStart(qint64 generation);
    QCoro::Task<> _finishReplayStop(qint64 generation, QString message, bool showFeedback);
    QCoro::Task<> _cancelReplayMotionAndSettle(QString message, std::shared_ptr<ArmTargetSession> session,
                                               bool showFeedback, qint64 generation);
    static QCoro::Task<> _cancelSessionInBackground(QPointer<TrajectoryTeachingScreenState> page,
                                                    QPointer<ArmCommandCoordinator> coordinator,
                                                    std::shared_ptr<ArmTargetSession> session, bool restoreHold);
    static QCoro::Task<> _stopReplayAfterDisposal(QPointer<ArmCommandCoordinator> coordinator,
                                                  std::shared_ptr<ArmTargetSession> session,
                                                  std::shared_ptr<AppLogService> log);
    static QCoro::Task<> _releaseAfterDisposal(QPointer<ArmCommandCoordinator> coordinator,
                                               std::shared_ptr<ArmTargetSession> session);

    ProviderContainer &_container;
    Clock &_clock;
    // Shared with a running import or export, which may outlive the page.
    std::shared_ptr<const JointTrajectoryFileService> _files;
    std::vector<ProviderSubscription> _subscriptions;
    SnackBarMessenger _messenger;
    OperationPreflightDialogState _preflight;
    QPointer<ArmCommandCoordinator> _coordinator;
    QList<JointTrajectoryDocument> _saved;
    std::optional<qsizetype> _selectedIndex;

    // Recording.
    JointTrajectoryPoints _recordedPoints;
    std::unique_ptr<ClockTimer> _recordTimer;
    bool _isStartingTeaching = false;
    bool _isTeaching = false;
    bool _isStoppingTeaching = false;
    qint64 _teachingGeneration = 0;
    GravityPtr _gravity = std::make_shared<GravityOperation>();

    // Replay.
    double _replaySpeed = 1.0;
    bool _loopReplay = false;
    std::optional<JointTrajectoryPoints> _replayPoints;
    std::unique_ptr<ClockTimer> _replayTimer;
    quint64 _replayTimerId = 0;
    qint64 _replayPassStartMicros = 0;
    std::chrono::milliseconds _replayPassPeriod{50};
    std::shared_ptr<ArmTargetSession> _replayTargetSession;
    bool _isPreparingReplay = false;
    bool _isReplaying = false;
    bool _isStoppingReplay = false;
    bool _isReturning = false;
    bool _teachingReturnPending = false;
    qint64 _replayGeneration = 0;
    bool _replayTickInFlight = false;

    // Save dialog.
    bool _saveDialogOpen = false;
    QString _saveDialogName;
    QString _saveDialogError;
};

} // namespace kestrix
