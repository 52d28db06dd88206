/*
 * Keeps the coordinator and the saved list as cached copies of provider values; subscriptions
 * refresh them and answer each update with changed(). Button texts and hints are worked out from
 * the busy flags whenever they are read, so no face is stored. The selection is an index into the
 * cached list, and its rows are published to selectedTrajectoryProvider whenever the index or the
 * list changes. Import and export run as coroutines that may outlast the page and check for it
 * before showing a notice. The destructor chooses how to leave the arm from what was still
 * running.
 */
#include "kestrix_gui_core/screens/trajectory/trajectory_teaching_screen.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/trajectory_provider.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

// The page itself: its faces and hints, the saved list with selection and deletion, the save dialog,
// import and export, notices, and what closing the page leaves running on the arm.

namespace kestrix {

namespace {

TrajectoryJointRows jointRows(const JointTrajectoryPoints &points)
{
    TrajectoryJointRows rows;
    rows.reserve(points.size());
    for (const JointPositions &point : points) {
        rows.append(QList<double>(point.begin(), point.end()));
    }
    return rows;
}

} // namespace

TrajectoryTeachingScreenState::TrajectoryTeachingScreenState(QObject *parent)
    : TrajectoryTeachingScreenState(ProviderScope::requireContainer(), Environment{}, parent)
{
}

TrajectoryTeachingScreenState::TrajectoryTeachingScreenState(ProviderContainer &container, Environment environment,
                                                             QObject *parent)
    : QObject(parent), _container(container), _clock(environment.clock ? *environment.clock : Clock::system()),
      _files(std::make_shared<const JointTrajectoryFileService>(std::move(environment.files)))
{
    // Starting values for the members that the subscriptions below keep current.
    _coordinator = container.read(activeArmCommandCoordinatorProvider);
    _saved = container.read(savedTrajectoriesProvider);
    _subscriptions.push_back(container.listen(activeArmCommandCoordinatorProvider, [this](ArmCommandCoordinator *c) {
        _coordinator = c;
        emit changed();
    }));
    _subscriptions.push_back(
        container.listen(activeCommunicatorProvider, [this](RobotCommunicator *) { emit changed(); }));
    _subscriptions.push_back(container.listen(
        savedTrajectoriesProvider, [this](const QList<JointTrajectoryDocument> &) { _onSavedListChanged(); }));
    // With nothing selected yet, this clears any rows still published by another page.
    _publishSelection();
}

TrajectoryTeachingScreenState::~TrajectoryTeachingScreenState()
{
    // Goes first, so that no provider update reaches a handler while the members are being torn
    // down.
    _subscriptions.clear();
    ++_replayGeneration;
    ++_teachingGeneration;
    _recordTimer.reset();
    _replayTimer.reset();
    _replayPoints.reset();
    // Taken out of the member so that the cleanup coroutine can own the session after this object
    // is gone.
    std::shared_ptr<ArmTargetSession> session = std::move(_replayTargetSession);
    _container.set(selectedTrajectoryProvider, std::optional<TrajectoryJointRows>{});
    // Without a coordinator there is nothing through which to stop or release the arm.
    if (!_coordinator) {
        return;
    }
    // Fetched now and handed over, because the cleanup can still be running when the page no
    // longer exists.
    const std::shared_ptr<AppLogService> log = _container.read(appLogServiceProvider);
    // Teaching is tested before replay. Any one of the four signs is enough, so a zero-gravity
    // start that was sent but has not yet led to teaching is stopped as well.
    if (_gravity->startSent || _gravity->operationId || _isStartingTeaching || _isTeaching) {
        startGuarded(_stopGravityBeforeDisposal(_gravity, _coordinator, log));
    } else if (isReplayBusy()) {
        // A replay left behind would drive the arm with nobody able to stop it from this page.
        startGuarded(_stopReplayAfterDisposal(_coordinator, std::move(session), log));
    } else {
        // Neither teaching nor replay is under way, so only the session, if there is one, and the
        // page's ownership of the arm remain to be given up.
        startGuarded(_releaseAfterDisposal(_coordinator, std::move(session)));
    }
}

std::chrono::milliseconds TrajectoryTeachingScreenState::replayPeriod(double speed)
{
    const double milliseconds = std::round(50.0 / speed);
    return std::chrono::milliseconds(
        std::clamp<qint64>(qint64(milliseconds), kMinReplayPeriod.count(), kMaxReplayPeriod.count()));
}

// Asks the container directly instead of using the copy in _coordinator.
ArmCommandCoordinator *TrajectoryTeachingScreenState::_activeCoordinator() const
{
    return _container.read(activeArmCommandCoordinatorProvider);
}

// --- faces

bool TrajectoryTeachingScreenState::armConnected() const
{
    // Stores nothing; the communicator subscription emits changed(), which makes bindings ask
    // again.
    return _container.read(activeCommunicatorProvider) != nullptr;
}

QString TrajectoryTeachingScreenState::teachingKey() const
{
    return isRecordingBusy() ? QStringLiteral("teaching.finish") : QStringLiteral("teaching.record");
}

QString TrajectoryTeachingScreenState::teachingText() const
{
    // Stopping outranks starting, so the text reads as stopping if both flags are set.
    if (_isStoppingTeaching) {
        return QStringLiteral("停止中...");
    }
    if (_isStartingTeaching) {
        return QStringLiteral("进入零重力中...");
    }
    return _isTeaching ? QStringLiteral("结束示教") : QStringLiteral("开始示教");
}

// Tests the flags in the same order as teachingText; keep the two in step, or icon and text would
// describe different states.
QString TrajectoryTeachingScreenState::teachingIcon() const
{
    if (_isStoppingTeaching) {
        return QStringLiteral("progress");
    }
    if (_isStartingTeaching) {
        return QString();
    }
    return _isTeaching ? QStringLiteral("stop") : QStringLiteral("record");
}

QString TrajectoryTeachingScreenState::replayKey() const
{
    return isReplayBusy() ? QStringLiteral("teaching.stop") : QStringLiteral("teaching.replay");
}

// Preparing is tested before stopping, and stopping before replaying. replayText and replayHint
// use the same order, so all three describe one state when flags overlap.
QString TrajectoryTeachingScreenState::replayFace() const
{
    if (_isPreparingReplay) {
        return QStringLiteral("preparing");
    }
    if (_isStoppingReplay) {
        return QStringLiteral("stopping");
    }
    return _isReplaying ? QStringLiteral("replaying") : QStringLiteral("idle");
}

QString TrajectoryTeachingScreenState::replayText() const
{
    // While preparing, _teachingReturnPending tells the way back along the taught path from the
    // approach to the start of a replay.
    if (_isPreparingReplay) {
        return _teachingReturnPending ? QStringLiteral("准备返回起点...") : QStringLiteral("前往起点中...");
    }
    if (_isStoppingReplay) {
        return QStringLiteral("停止中...");
    }
    return _isReplaying ? QStringLiteral("停止重播") : QStringLiteral("开始重播");
}

QString TrajectoryTeachingScreenState::replayHint() const
{
    if (_isPreparingReplay) {
        return _teachingReturnPending ? QStringLiteral("正在准备沿示教轨迹返回起点。")
                                      : QStringLiteral("正在移动到轨迹起点，到位后正向重播并自动返回。");
    }
    if (_isStoppingReplay) {
        return QStringLiteral("正在等待设备确认停止并保持当前位置。");
    }
    if (_isReplaying) {
        return _isReturning ? QStringLiteral("正在沿记录轨迹自动返回起点，可随时停止。")
                            : QStringLiteral("正在正向重播，完成后会自动沿原轨迹返回起点。");
    }
    return QStringLiteral("重播会先到轨迹起点，正向完成后自动沿原轨迹返回起点。");
}

// A running replay keeps the button enabled without a selection, because the press then means
// stop; deleting the selected entry during a replay must not take that away. Starting a new one
// does need a selection.
bool TrajectoryTeachingScreenState::replayEnabled() const
{
    return armConnected() && !isRecordingBusy() && (isReplayBusy() || _selectedIndex.has_value());
}

void TrajectoryTeachingScreenState::setReplaySpeed(double speed)
{
    const double bounded = std::clamp(speed, kMinReplaySpeed, kMaxReplaySpeed);
    // The speed is fixed for the length of a replay. Comparing the bounded value means that
    // dragging further past either end emits nothing.
    if (isReplayBusy() || bounded == _replaySpeed) {
        return;
    }
    _replaySpeed = bounded;
    emit changed();
}

QString TrajectoryTeachingScreenState::replaySpeedLabel() const
{
    return QString::number(_replaySpeed, 'f', 1) + QStringLiteral("×");
}

void TrajectoryTeachingScreenState::setLoopReplay(bool loop)
{
    if (isReplayBusy() || loop == _loopReplay) {
        return;
    }
    _loopReplay = loop;
    emit changed();
}

// --- the operator's controls

void TrajectoryTeachingScreenState::pressTeaching()
{
    // Tested again on the press, since the state may have changed after the button was last drawn;
    // pressReplay does the same.
    if (!teachingEnabled()) {
        return;
    }
    // A press during the start already means stop, so the operator need not wait for zero gravity
    // to be reached.
    if (_isStartingTeaching || _isTeaching) {
        startGuarded(stopTeaching());
    } else {
        startGuarded(startTeaching());
    }
}

void TrajectoryTeachingScreenState::pressReplay()
{
    if (!replayEnabled()) {
        return;
    }
    if (isReplayBusy()) {
        stopReplay();
    } else {
        startGuarded(startReplay());
    }
}

// --- saved list

QVariantList TrajectoryTeachingScreenState::savedTrajectories() const
{
    QVariantList entries;
    entries.reserve(_saved.size());
    for (qsizetype position = 0; position < _saved.size(); ++position) {
        // An empty selection equals no position, so every entry is then marked unselected.
        entries.append(QVariantMap{{QStringLiteral("name"), _saved.at(position).name},
                                   {QStringLiteral("pointCount"), int(_saved.at(position).points.size())},
                                   {QStringLiteral("selected"), _selectedIndex == position}});
    }
    return entries;
}

std::optional<JointTrajectoryDocument> TrajectoryTeachingScreenState::_selectedDocument() const
{
    // Guards against an index that no longer fits the cached list; callers get none instead of
    // reading past the end.
    if (!_selectedIndex || *_selectedIndex < 0 || *_selectedIndex >= _saved.size()) {
        return std::nullopt;
    }
    return _saved.at(*_selectedIndex);
}

void TrajectoryTeachingScreenState::selectTrajectory(int position)
{
    if (position < 0 || position >= _saved.size()) {
        return;
    }
    _selectedIndex = position;
    _publishSelection();
    emit changed();
}

void TrajectoryTeachingScreenState::deleteTrajectory(int position)
{
    if (position < 0 || position >= _saved.size()) {
        return;
    }
    // With entry 3 of four selected, deleting 1 moves the selection to 2, and deleting 3 clears
    // it. Left at 3 in the first case, it would be dropped by _onSavedListChanged as out of range
    // for the three that remain.
    std::optional<qsizetype> selection = _selectedIndex;
    if (selection == position) {
        selection.reset();
    } else if (selection && *selection > position) {
        selection = *selection - 1;
    }
    // The selection follows before the list announces itself, so that it never names the wrong entry.
    _selectedIndex = selection;
    _container.notifier(savedTrajectoriesProvider).removeTrajectory(position);
    _publishSelection();
    emit changed();
    _showShortSnackBar(QStringLiteral("轨迹已删除"));
}

void TrajectoryTeachingScreenState::_onSavedListChanged()
{
    _saved = _container.read(savedTrajectoriesProvider);
    // Only an index past the new end is dropped, such as 2 when two entries are left; one still in
    // range is kept.
    if (_selectedIndex && *_selectedIndex >= _saved.size()) {
        _selectedIndex.reset();
    }
    _publishSelection();
    emit changed();
}

// Publishes a copy of the selected rows, or clears the provider. It is cleared only if it holds
// something, which spares its listeners a change from none to none.
void TrajectoryTeachingScreenState::_publishSelection()
{
    if (const std::optional<JointTrajectoryDocument> selected = _selectedDocument()) {
        _container.set(selectedTrajectoryProvider, std::optional<TrajectoryJointRows>(jointRows(selected->points)));
    } else if (_container.read(selectedTrajectoryProvider).has_value()) {
        // Another page's trajectory is not this page's to draw.
        _container.set(selectedTrajectoryProvider, std::optional<TrajectoryJointRows>{});
    }
}

// --- import and export

void TrajectoryTeachingScreenState::pressImport()
{
    startGuarded(importTrajectory());
}

void TrajectoryTeachingScreenState::pressExport()
{
    startGuarded(exportSelectedTrajectory());
}

QCoro::Task<> TrajectoryTeachingScreenState::importTrajectory()
{
    // The page may close while the import is pending, so it is watched through a QPointer and no
    // member is touched after the wait until that has been checked.
    const QPointer<TrajectoryTeachingScreenState> self(this);
    // The store is watched in the same way, as it too could go away during the wait.
    QPointer<SavedTrajectoriesNotifier> store(&_container.notifier(savedTrajectoriesProvider));
    // This copy keeps the file service alive until the coroutine ends, even if the page's own
    // reference is gone.
    const std::shared_ptr<const JointTrajectoryFileService> files = _files;
    QCoro::Task<TrajectoryNotice> importing = files->importTrajectory(store);
    const TrajectoryNotice notice = co_await importing;
    if (self) {
        _showShortSnackBar(notice.text, notice.duration);
    }
}

QCoro::Task<> TrajectoryTeachingScreenState::exportSelectedTrajectory()
{
    const QPointer<TrajectoryTeachingScreenState> self(this);
    const std::shared_ptr<const JointTrajectoryFileService> files = _files;
    // The document is copied out before the wait, so a selection changed or deleted meanwhile does
    // not alter what is exported. Without a selection the service receives none and its notice is
    // shown.
    QCoro::Task<TrajectoryNotice> exporting = files->exportSelectedTrajectory(_selectedDocument());
    const TrajectoryNotice notice = co_await exporting;
    if (self) {
        _showShortSnackBar(notice.text, notice.duration);
    }
}

// --- save dialog

QString TrajectoryTeachingScreenState::saveDialogSummary() const
{
    return QStringLiteral("共记录 %1 个点").arg(_recordedPoints.size());
}

void TrajectoryTeachingScreenState::_showSaveTrajectoryDialog()
{
    // A suggestion counted from the list: with two saved entries it reads 轨迹 3.
    _saveDialogName = QStringLiteral("轨迹 %1").arg(_saved.size() + 1);
    _saveDialogError.clear();
    _saveDialogOpen = true;
    emit saveDialogChanged();
}

// Ends the dialog only; the recorded points are not cleared here.
void TrajectoryTeachingScreenState::_closeSaveDialog()
{
    _saveDialogOpen = false;
    _saveDialogError.clear();
    emit saveDialogChanged();
}

void TrajectoryTeachingScreenState::saveRecording(const QString &name)
{
    // A successful save closes the dialog, so a second press arriving late cannot add the same
    // recording twice.
    if (!_saveDialogOpen) {
        return;
    }
    const QString trimmed = name.trimmed();
    // Kept as typed, untrimmed, so that a refused name is still there to be corrected.
    _saveDialogName = name;
    try {
        // A blank name is refused like any other invalid one: closing here would lose the recording.
        _container.notifier(savedTrajectoriesProvider).addTrajectory(name, _recordedPoints);
    } catch (const FormatException &error) {
        // The dialog stays open and the points stay in place, so the operator can try another
        // name.
        _saveDialogError = QStringLiteral("无法保存：") + error.message();
        emit saveDialogChanged();
        return;
    }
    _closeSaveDialog();
    _showShortSnackBar(QStringLiteral("轨迹已保存：") + trimmed);
}

void TrajectoryTeachingScreenState::cancelSave()
{
    if (_saveDialogOpen) {
        _closeSaveDialog();
    }
}

// --- notices

void TrajectoryTeachingScreenState::_showShortSnackBar(const QString &message, std::chrono::milliseconds duration)
{
    // Empties the queue as well as the visible notice, so the new message does not wait behind
    // older ones.
    while (_messenger.current()) {
        _messenger.removeCurrentSnackBar();
    }
    showDiagnosticNotice(_messenger, kNoticeFamily, message, duration);
    emit noticeShown(message);
}

// --- after the page has closed

QCoro::Task<> TrajectoryTeachingScreenState::_releaseAfterDisposal(QPointer<ArmCommandCoordinator> coordinator,
                                                                   std::shared_ptr<ArmTargetSession> session)
{
    // Uses its parameters only and never a member, because the page is destroyed while this is
    // suspended.
    try {
        if (session) {
            // The session is cancelled and awaited while this page still owns the arm; ownership
            // is given up only afterwards.
            QCoro::Task<> cancelled = session->cancel();
            co_await cancelled;
        }
        // Tested after the wait above, during which the coordinator may have been destroyed.
        if (coordinator) {
            QCoro::Task<bool> released = coordinator->releaseOwner(ArmCommandOwners::trajectoryTeaching());
            co_await released;
        }
    } catch (const ArmCommandException &) {
        // Nothing of this page runs on the arm any more; a refused release changes nothing there.
    }
}

} // namespace kestrix
