/*
 * Takes one arm through hand-eye calibration, from starting the runtime and entering zero gravity
 * over sampling and solving to applying the result, and publishes the progress as view states. An
 * operation copies _state, edits the copy and hands it to _setState; after a wait it copies
 * afresh. Long operations hold a Self and pass the _closeEpoch they saved to _gone, so that they
 * stop once shutdown or dispose has begun. The exit closes the session, enables hold and stops the
 * runtime, in that order; dispose then disposes the service and gives up the arm's ownership last.
 */
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_controller.h"

#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/models/calibration/hand_eye_calibration_exception.h"
#include "kestrix_gui_core/models/error_text.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QNetworkAccessManager>
#include <QWebSocket>

namespace kestrix {

namespace {

using Phase = CalibrationUiPhase;

const QString kLogCategory = QStringLiteral("hand_eye_calibration");
const QString kSessionNotReadyText = QStringLiteral("机械臂控制会话未就绪");
const QString kUnavailableFeedback = QStringLiteral("暂时还不能开始标定");
const QString kEventsNotReadyFeedback = QStringLiteral("画面和提示信息暂未就绪");
const QString kResultChangedText = QStringLiteral("标定结果已变化，请刷新后重试");
const QString kSessionErrorText = QStringLiteral("标定过程中出现异常");

// To be called inside a catch block: elsewhere std::current_exception() is null and the text of
// the failure is lost.
QString failureText()
{
    return errorText(std::current_exception());
}

// Keeps a selection across reloads while it still exists. With the ids a and b, a wanted b stays
// b, while a wanted c or no wish at all gives a; an empty list gives none.
std::optional<QString> pickId(const QStringList &ids, const std::optional<QString> &wanted)
{
    if (ids.isEmpty()) {
        return std::nullopt;
    }
    if (wanted && ids.contains(*wanted)) {
        return wanted;
    }
    return ids.constFirst();
}

std::optional<QString> pickCameraId(const QList<CalibrationCameraInfo> &cameras, const std::optional<QString> &wanted)
{
    QStringList ids;
    for (const CalibrationCameraInfo &camera : cameras) {
        ids.append(camera.cameraId);
    }
    return pickId(ids, wanted);
}

std::optional<QString> pickBoardId(const QList<CalibrationBoardPreset> &boards, const std::optional<QString> &wanted)
{
    QStringList ids;
    for (const CalibrationBoardPreset &board : boards) {
        ids.append(board.boardId);
    }
    return pickId(ids, wanted);
}

// The wanted profile when the camera has it, else the camera's default one, else the camera's first.
std::optional<QString> pickProfileId(const QList<CalibrationProfile> &profiles, const std::optional<QString> &cameraId,
                                     const std::optional<QString> &wanted, const QList<CalibrationCameraInfo> &cameras)
{
    if (profiles.isEmpty() || !cameraId) {
        return std::nullopt;
    }
    QStringList candidates;
    for (const CalibrationProfile &profile : profiles) {
        if (profile.cameraId == *cameraId) {
            candidates.append(profile.profileId);
        }
    }
    if (candidates.isEmpty()) {
        return std::nullopt;
    }
    if (wanted && candidates.contains(*wanted)) {
        return wanted;
    }
    // The camera's default counts only when it is among the candidates. With candidates p1 and p2,
    // a default p2 is taken, but a default p9 that was not listed falls through to p1.
    for (const CalibrationCameraInfo &camera : cameras) {
        if (camera.cameraId == *cameraId) {
            if (camera.defaultProfileId && candidates.contains(*camera.defaultProfileId)) {
                return camera.defaultProfileId;
            }
            break;
        }
    }
    return candidates.constFirst();
}

// Names the first missing list in the order cameras, profiles, boards. With both cameras and
// boards empty the operator reads about the cameras.
QString readyMessage(const HandEyeCalibrationViewState &state)
{
    if (state.cameras.isEmpty()) {
        return QStringLiteral("暂时没有可用相机，请检查后重试");
    }
    if (state.profiles.isEmpty()) {
        return QStringLiteral("暂时没有可用的相机参数，请稍后重试");
    }
    if (state.boards.isEmpty()) {
        return QStringLiteral("暂时没有可用的标定板设置，请稍后重试");
    }
    return QStringLiteral("准备完成，可以开始设置标定");
}

// A result outranks a session: when the runtime reports both, the page opens on the result and not
// on sampling.
Phase phaseAfterLoading(const HandEyeCalibrationViewState &state)
{
    if (state.result) {
        return Phase::resultReady;
    }
    return state.session ? Phase::sessionActive : Phase::runtimeReady;
}

// Matches by sampleId, so a sample reported twice keeps its place with the newer content instead
// of appearing twice. An unknown sample goes to the front of the list.
void upsertSample(QList<CalibrationSampleSummary> &samples, const CalibrationSampleSummary &sample)
{
    for (CalibrationSampleSummary &existing : samples) {
        if (existing.sampleId == sample.sampleId) {
            existing = sample;
            return;
        }
    }
    samples.prepend(sample);
}

// Sending has two stages: send gives the submission, and observeCommand gives the arm's answer to
// it. The coordinator can be destroyed during the first wait, hence the second test before it is
// used again. Arguments are taken by value because the coroutine outlives the call that started
// it.
QCoro::Task<ArmCommandResult> sendThrough(QPointer<ArmCommandCoordinator> coordinator, QString owner,
                                          QJsonObject command)
{
    if (!coordinator) {
        throw HandEyeCalibrationException(kSessionNotReadyText);
    }
    const ArmCommandResult submitted = co_await coordinator->send(std::move(command), owner);
    if (!coordinator) {
        throw HandEyeCalibrationException(kSessionNotReadyText);
    }
    const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
    co_return co_await answer;
}

// Finishes when the operation has stopped, not when the cancel was accepted, so a caller that
// awaits it may start the next arm operation. A coordinator lost on the way is reported as a
// failure.
QCoro::Task<void> cancelThrough(QPointer<ArmCommandCoordinator> coordinator, QString owner, QJsonObject operationId)
{
    if (!coordinator) {
        throw HandEyeCalibrationException(kSessionNotReadyText);
    }
    co_await coordinator->cancelOperation(operationId, owner);
    if (!coordinator) {
        throw HandEyeCalibrationException(kSessionNotReadyText);
    }
    co_await coordinator->waitForOperationStopped(operationId, owner);
}

// Unlike sending and cancelling, a vanished coordinator is no failure here: there is no owner
// entry left to release.
QCoro::Task<void> releaseThrough(QPointer<ArmCommandCoordinator> coordinator, QString owner)
{
    if (coordinator) {
        co_await coordinator->releaseOwner(owner);
    }
}

} // namespace

// The answers of one load. It reaches _applyLoaded complete or not at all, since _load throws when
// one of the reads failed.
struct HandEyeCalibrationController::Loaded {
    QList<CalibrationCameraInfo> cameras;
    QList<CalibrationProfile> profiles;
    QList<CalibrationBoardPreset> boards;
    std::optional<CalibrationSessionState> session;
    QList<CalibrationSampleSummary> samples;
    std::optional<CalibrationResult> result;
};

// The action set is kept here as well as given to the service, because actuatorRelease is called
// after the service has been disposed.
HandEyeCalibrationController::HandEyeCalibrationController(CalibrationTarget target, ArmActions arm,
                                                           std::function<void()> onResultChanged,
                                                           Environment environment)
    : _target(std::move(target)), _arm(arm), _onResultChanged(std::move(onResultChanged)),
      _clock(environment.clock ? *environment.clock : Clock::system()), _timings(environment.timings),
      _log(std::move(environment.log)),
      _service(std::make_unique<HandEyeCalibrationService>(std::move(arm), std::move(environment.service)))
{
}

// A destructor cannot await, so just the heartbeat and the event stream end here. The steps on the
// arm belong to shutdown and dispose, whose coroutines hold a Self and so delay this destructor
// until they are through.
HandEyeCalibrationController::~HandEyeCalibrationController()
{
    _disposeLocalResources();
}

// Sending, cancelling and releasing must use this same name, as the coordinator is given it with
// each of them.
QString HandEyeCalibrationController::owner()
{
    return ArmCommandOwners::forFeature(QStringLiteral("hand_eye_calibration"));
}

// The lambdas are not coroutines themselves: they copy the guarded pointer into the coroutine they
// call, so a running request does not depend on the lambda staying alive. The QPointer turns null
// when the coordinator is destroyed, which the helpers test.
HandEyeCalibrationController::ArmActions HandEyeCalibrationController::armActionsFor(ArmCommandCoordinator *coordinator)
{
    const QPointer<ArmCommandCoordinator> guarded(coordinator);
    return {[guarded](QJsonObject command) { return sendThrough(guarded, owner(), std::move(command)); },
            [guarded](QJsonObject operationId) { return cancelThrough(guarded, owner(), std::move(operationId)); },
            [guarded] { return releaseThrough(guarded, owner()); }};
}

// While this holds, refresh, rollbackResult and restartCalibration refuse to start, so that they
// do not overwrite the phase or close the session under a running change.
bool HandEyeCalibrationController::resultActionRunning() const
{
    return _state.phase == Phase::applyInProgress || _state.phase == Phase::rollbackInProgress;
}

// The one place that replaces the state. An equal state emits nothing, so callers need not check
// whether they changed something, and after disposal late updates are ignored.
void HandEyeCalibrationController::_setState(HandEyeCalibrationViewState next)
{
    if (_disposed || next == _state) {
        return;
    }
    _state = std::move(next);
    emit stateChanged();
}

// Takes no Self of its own: initialize and refresh hold one while they await it.
QCoro::Task<HandEyeCalibrationController::Loaded> HandEyeCalibrationController::_load()
{
    const QString ip = _target.ip;
    // All six run at once; the first failure (in this order) is reported once every read has ended.
    QCoro::Task<QList<CalibrationCameraInfo>> cameras = _service->fetchCameras(ip);
    QCoro::Task<QList<CalibrationProfile>> profiles = _service->fetchProfiles(ip);
    QCoro::Task<QList<CalibrationBoardPreset>> boards = _service->fetchBoards(ip);
    QCoro::Task<std::optional<CalibrationSessionState>> session = _service->fetchCurrentSession(ip);
    QCoro::Task<QList<CalibrationSampleSummary>> samples = _service->fetchSamples(ip);
    QCoro::Task<std::optional<CalibrationResult>> result = _service->fetchCurrentResult(ip);
    Loaded loaded;
    std::exception_ptr failure;
    // Order of awaiting decides, not order of time: when profiles and samples both fail, the
    // profiles error is kept even if the samples read failed earlier. The later reads are still
    // awaited after a failure, so none is left running when the error is rethrown.
    const auto keepFirst = [&failure] {
        if (!failure) {
            failure = std::current_exception();
        }
    };
    try {
        loaded.cameras = co_await std::move(cameras);
    } catch (...) {
        keepFirst();
    }
    try {
        loaded.profiles = co_await std::move(profiles);
    } catch (...) {
        keepFirst();
    }
    try {
        loaded.boards = co_await std::move(boards);
    } catch (...) {
        keepFirst();
    }
    try {
        loaded.session = co_await std::move(session);
    } catch (...) {
        keepFirst();
    }
    try {
        loaded.samples = co_await std::move(samples);
    } catch (...) {
        keepFirst();
    }
    try {
        loaded.result = co_await std::move(result);
    } catch (...) {
        keepFirst();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return loaded;
}

// Merges a load into `next` while keeping the operator's selections where they still exist.
// Samples are replaced even by an empty list, but a missing session or result leaves the one in
// `next` as it was.
void HandEyeCalibrationController::_applyLoaded(const Loaded &loaded, HandEyeCalibrationViewState &next) const
{
    next.cameras = loaded.cameras;
    next.profiles = loaded.profiles;
    next.boards = loaded.boards;
    next.selectedCameraId = pickCameraId(loaded.cameras, next.selectedCameraId);
    // Must follow the camera choice: the profile is picked for the camera just selected, which may
    // differ from the earlier one when that camera has gone.
    next.selectedProfileId =
        pickProfileId(loaded.profiles, next.selectedCameraId, next.selectedProfileId, loaded.cameras);
    next.selectedBoardId = pickBoardId(loaded.boards, next.selectedBoardId);
    if (loaded.session) {
        next.session = loaded.session;
    }
    next.samples = loaded.samples;
    if (loaded.result) {
        next.result = loaded.result;
    }
    // Derived from `next` and not from `loaded`, so a session or result carried over from before
    // counts too.
    next.phase = phaseAfterLoading(next);
    next.errorMessage.reset();
}

// Prepares everything from the start: runtime, zero gravity, data, heartbeat, and the event stream
// when a session exists. A second call during a run returns at once, which is why each exit below
// has to clear _initializing; a path that left it set would block later preparations.
QCoro::Task<void> HandEyeCalibrationController::initialize()
{
    if (_initializing || _closing()) {
        co_return;
    }
    const Self self = shared_from_this();
    const quint64 epoch = _closeEpoch;
    const quint64 generation = _loadGeneration;
    _initializing = true;
    // A new preparation needs a new exit: with the flag still set from an earlier shutdown,
    // dispose would skip closing the session, enabling hold and stopping the runtime.
    _shutDown = false;
    HandEyeCalibrationViewState next = _state;
    next.phase = Phase::startingRuntime;
    next.feedbackMessage = QStringLiteral("正在准备标定环境...");
    next.errorMessage.reset();
    // _applyLoaded keeps an old session or result when the load brings none, so leftovers of an
    // earlier run have to be cleared here.
    next.result.reset();
    next.metrics.reset();
    next.session.reset();
    next.samples.clear();
    _setState(std::move(next));

    const QString ip = _target.ip;
    const QString serial = _target.serial;
    // An earlier preparation's zero gravity counts too: a failure before the new entry must still end it.
    bool zeroGravityAsked = _service->zeroGravityOperationKnown();
    // Carried out of the handler because C++ forbids co_await inside a catch block, and the hold
    // at the end has to be awaited.
    std::optional<QString> failed;
    try {
        const CalibrationRuntimeStatus started = co_await _service->startRuntime(ip, serial);
        if (_gone(epoch)) {
            _initializing = false;
            co_return;
        }
        // Copied again after the wait instead of reusing the earlier copy: the operator may have
        // changed a selection in between, and the old copy would undo it.
        next = _state;
        next.runtimeStatus = started;
        _setState(std::move(next));
        const CalibrationRuntimeStatus ready = co_await _service->waitUntilRuntimeReady(ip, serial);
        if (_gone(epoch)) {
            _initializing = false;
            co_return;
        }
        // A refresh that prepares again must not leave the earlier zero-gravity operation without its cancel.
        co_await _service->stopZeroGravityMode();
        if (_gone(epoch)) {
            _initializing = false;
            co_return;
        }
        // Set before the request, since a call that throws may still have reached the arm. The
        // failure path then asks for hold although the entry was not confirmed.
        zeroGravityAsked = true;
        co_await _service->enterZeroGravityMode();
        // From here refresh may reread the data in place; as long as the flag is set it runs the
        // whole preparation again.
        _holdRestored = false;
        if (_gone(epoch)) {
            _initializing = false;
            co_return;
        }
        const Loaded loaded = co_await _load();
        if (_gone(epoch)) {
            _initializing = false;
            co_return;
        }
        // A restart during the load has raised _loadGeneration. The lists read before it are then
        // dropped, as they could bring back the session it closed, while the heartbeat below
        // starts all the same.
        if (generation == _loadGeneration) {
            next = _state;
            next.runtimeStatus = ready;
            _applyLoaded(loaded, next);
            next.feedbackMessage = readyMessage(next) + QStringLiteral("（已进入零重力模式）");
            _setState(std::move(next));
        }
        _startHeartbeat();
        if (loaded.session) {
            _connectEventStream();
        }
    } catch (...) {
        failed = failureText();
    }
    _initializing = false;
    if (!failed || _gone(epoch)) {
        co_return;
    }
    _failInitialize(*failed);
    if (zeroGravityAsked) {
        // The arm may already be hand-movable: hold it again now rather than at the exit.
        co_await _restoreHold(self, QStringLiteral("initialize_failed"));
    }
}

// Overwrites the runtime status too, because refresh decides by it between a full preparation and
// a plain reread. It ends the heartbeat and the stream but leaves the arm alone; initialize
// restores hold afterwards.
void HandEyeCalibrationController::_failInitialize(const QString &errorText)
{
    HandEyeCalibrationViewState next = _state;
    next.phase = Phase::runtimeUnavailable;
    next.runtimeStatus = CalibrationRuntimeStatus{QStringLiteral("error"), false, QStringLiteral("runtime_unavailable"),
                                                  _target.serial, std::nullopt};
    next.errorMessage = errorText;
    next.feedbackMessage = kUnavailableFeedback;
    _setState(std::move(next));
    _disposeLocalResources();
}

QCoro::Task<void> HandEyeCalibrationController::refresh()
{
    if (_closing() || resultActionRunning()) {
        co_return;
    }
    // _holdRestored covers a status that still reads ready after a lost heartbeat or connection:
    // hold was asked for then, so zero gravity has to be entered again and a reread would not be
    // enough.
    if (!_state.runtimeStatus || !_state.runtimeStatus->isReady() || _holdRestored) {
        co_await initialize();
        co_return;
    }
    const Self self = shared_from_this();
    const quint64 epoch = _closeEpoch;
    const quint64 generation = _loadGeneration;
    HandEyeCalibrationViewState next = _state;
    next.feedbackMessage = QStringLiteral("正在刷新标定状态...");
    next.errorMessage.reset();
    _setState(std::move(next));
    std::optional<QString> failed;
    try {
        const CalibrationRuntimeStatus health = co_await _service->fetchRuntimeHealth(_target.ip, _target.serial);
        if (_gone(epoch)) {
            co_return;
        }
        const Loaded loaded = co_await _load();
        // Checked once after both reads: a restart or an exit in the meantime makes the loaded
        // data outdated, and the state is left to whoever moved the counter.
        if (_gone(epoch) || generation != _loadGeneration) {
            co_return;
        }
        next = _state;
        next.runtimeStatus = health;
        _applyLoaded(loaded, next);
        next.feedbackMessage = readyMessage(next);
        _setState(std::move(next));
        if (loaded.session) {
            _connectEventStream();
        }
    } catch (...) {
        failed = failureText();
    }
    if (!failed || _gone(epoch)) {
        co_return;
    }
    next = _state;
    next.phase = Phase::runtimeUnavailable;
    next.errorMessage = *failed;
    next.feedbackMessage = kUnavailableFeedback;
    _setState(std::move(next));
    _disposeLocalResources();
}

void HandEyeCalibrationController::selectCamera(const QString &cameraId)
{
    HandEyeCalibrationViewState next = _state;
    next.selectedCameraId = cameraId;
    // The current profile survives when the new camera offers it too; otherwise the camera's
    // default or first profile replaces it.
    if (const std::optional<QString> profile =
            pickProfileId(_state.profiles, cameraId, _state.selectedProfileId, _state.cameras)) {
        next.selectedProfileId = profile;
    }
    _setState(std::move(next));
}

void HandEyeCalibrationController::selectProfile(const QString &profileId)
{
    HandEyeCalibrationViewState next = _state;
    next.selectedProfileId = profileId;
    _setState(std::move(next));
}

void HandEyeCalibrationController::selectBoard(const QString &boardId)
{
    HandEyeCalibrationViewState next = _state;
    next.selectedBoardId = boardId;
    _setState(std::move(next));
}

// Needs the phase runtimeReady and a full selection, and does nothing otherwise. A failure leads
// back to runtimeReady with the selection kept, so the operator can try again at once.
QCoro::Task<void> HandEyeCalibrationController::startSession()
{
    if (_closing() || _state.phase != Phase::runtimeReady || !_state.selectedCameraId || !_state.selectedProfileId ||
        !_state.selectedBoardId) {
        co_return;
    }
    const Self self = shared_from_this();
    const quint64 epoch = _closeEpoch;
    HandEyeCalibrationViewState next = _state;
    next.phase = Phase::startingSession;
    next.feedbackMessage = QStringLiteral("正在准备采样...");
    next.errorMessage.reset();
    next.session.reset();
    next.metrics.reset();
    next.result.reset();
    next.samples.clear();
    // Passed as a copy, because the three ids are read from `next` for the request below. They are
    // the ones shown at the start, even if the selection changes later.
    _setState(next);
    std::optional<QString> failed;
    try {
        const CalibrationSessionState session = co_await _service->startSession(
            _target.ip, *next.selectedCameraId, *next.selectedProfileId, *next.selectedBoardId);
        if (_gone(epoch)) {
            co_return;
        }
        const QList<CalibrationSampleSummary> samples = co_await _service->fetchSamples(_target.ip);
        if (_gone(epoch)) {
            co_return;
        }
        next = _state;
        next.phase = Phase::sessionActive;
        next.session = session;
        next.samples = samples;
        next.feedbackMessage = QStringLiteral("准备完成，请开始采样");
        next.errorMessage.reset();
        _setState(std::move(next));
        // After the state is published, so that the first event already finds the session whose
        // sample counts it updates.
        _connectEventStream();
    } catch (...) {
        failed = failureText();
    }
    if (!failed || _gone(epoch)) {
        co_return;
    }
    next = _state;
    next.phase = Phase::runtimeReady;
    next.errorMessage = *failed;
    next.feedbackMessage = QStringLiteral("开始标定失败");
    _setState(std::move(next));
}

// Requires at least one accepted sample; _onEventText keeps that count current while sampling. A
// failed calculation returns to sessionActive with the samples untouched, so more can be taken
// before the next try.
QCoro::Task<void> HandEyeCalibrationController::solve()
{
    if (_closing() || _state.phase != Phase::sessionActive || !_state.session || _state.session->acceptedSamples <= 0) {
        co_return;
    }
    const Self self = shared_from_this();
    const quint64 epoch = _closeEpoch;
    HandEyeCalibrationViewState next = _state;
    next.phase = Phase::solving;
    next.feedbackMessage = QStringLiteral("正在计算标定结果...");
    next.errorMessage.reset();
    _setState(std::move(next));
    std::optional<QString> failed;
    try {
        const CalibrationResult solved = co_await _service->solve(_target.ip);
        if (_gone(epoch)) {
            co_return;
        }
        next = _state;
        next.phase = Phase::resultReady;
        next.result = solved;
        next.feedbackMessage = QStringLiteral("标定结果已生成");
        next.errorMessage.reset();
        _setState(std::move(next));
    } catch (...) {
        failed = failureText();
    }
    if (!failed || _gone(epoch)) {
        co_return;
    }
    next = _state;
    next.phase = Phase::sessionActive;
    next.errorMessage = *failed;
    next.feedbackMessage = QStringLiteral("标定计算失败");
    _setState(std::move(next));
}

// Compares optional ids, so two absent results match: shown r1 against r1 passes, r1 against r2
// throws, r1 against none throws, none against none passes. A failed read throws as well, and the
// action is then not requested.
QCoro::Task<void> HandEyeCalibrationController::_requireShownResult(std::optional<QString> shownResultId)
{
    const std::optional<CalibrationResult> current = co_await _service->fetchCurrentResult(_target.ip);
    const std::optional<QString> currentId =
        current ? std::optional<QString>(current->resultId) : std::optional<QString>();
    if (currentId != shownResultId) {
        throw HandEyeCalibrationException(kResultChangedText);
    }
}

QCoro::Task<void> HandEyeCalibrationController::applyResult()
{
    if (_closing() || _state.phase != Phase::resultReady || !_state.result) {
        // A refusal hands back a task that has already finished, so callers await both cases
        // alike. The lambda captures nothing, hence its coroutine does not depend on the lambda
        // object, which dies with this statement.
        return []() -> QCoro::Task<void> { co_return; }();
    }
    // Only the result the operator sees is applied: one solved or restored behind the page is refused.
    return _runResultAction(_state.result->resultId,
                            ResultAction{Phase::applyInProgress, QStringLiteral("正在保存标定结果..."),
                                         QStringLiteral("新的标定结果已生效"), QStringLiteral("保存标定结果失败"),
                                         &HandEyeCalibrationService::applyResult});
}

// Wider than applyResult: outside the busy phases a shown result is enough, so it is still
// possible after a session error. The phase startingRuntime is not listed as busy, but initialize
// clears the result there, which refuses the call as well.
QCoro::Task<void> HandEyeCalibrationController::rollbackResult()
{
    const Phase phase = _state.phase;
    const bool busy = phase == Phase::startingSession || phase == Phase::solving || resultActionRunning();
    if (_closing() || busy || (phase != Phase::resultReady && !_state.result)) {
        return []() -> QCoro::Task<void> { co_return; }();
    }
    const std::optional<QString> shownId =
        _state.result ? std::optional<QString>(_state.result->resultId) : std::optional<QString>();
    return _runResultAction(
        shownId, ResultAction{Phase::rollbackInProgress, QStringLiteral("正在恢复上一次标定结果..."),
                              QStringLiteral("已恢复到上一次标定结果"), QStringLiteral("恢复上一次标定结果失败"),
                              &HandEyeCalibrationService::rollbackResult});
}

// Shared course of apply and rollback: show progress, confirm that the runtime's result is still
// the shown one, send the request, publish the answer. The action supplies the texts, the running
// phase and the service method, so the two differ in data alone.
QCoro::Task<void> HandEyeCalibrationController::_runResultAction(std::optional<QString> shownResultId,
                                                                 ResultAction action)
{
    const Self self = shared_from_this();
    const quint64 epoch = _closeEpoch;
    HandEyeCalibrationViewState next = _state;
    next.phase = action.running;
    next.feedbackMessage = action.progressText;
    next.errorMessage.reset();
    _setState(std::move(next));
    std::optional<QString> failed;
    try {
        co_await _requireShownResult(shownResultId);
        if (_gone(epoch)) {
            co_return;
        }
        const CalibrationResult changed = co_await ((*_service).*action.request)(_target.ip);
        if (_gone(epoch)) {
            co_return;
        }
        // Called once the runtime has confirmed the change and before the new state is emitted; a
        // refused or failed action does not reach it.
        if (_onResultChanged) {
            _onResultChanged();
        }
        next = _state;
        next.phase = Phase::resultReady;
        next.result = changed;
        next.feedbackMessage = action.doneText;
        next.errorMessage.reset();
        _setState(std::move(next));
    } catch (...) {
        failed = failureText();
    }
    if (!failed || _gone(epoch)) {
        co_return;
    }
    next = _state;
    // The result in the state was not touched on this path, so the page returns to it with the
    // error beside it.
    next.phase = Phase::resultReady;
    next.errorMessage = *failed;
    next.feedbackMessage = action.failedText;
    _setState(std::move(next));
}

// Returns to the setup step on the running runtime: heartbeat, lists and selections stay, while
// session, metrics, samples and result are cleared.
QCoro::Task<void> HandEyeCalibrationController::restartCalibration()
{
    if (_closing() || resultActionRunning() || !_state.canRestartCalibration()) {
        co_return;
    }
    const Self self = shared_from_this();
    const quint64 epoch = _closeEpoch;
    // Both come before the first wait: the raised generation makes a load in flight drop its data,
    // and with the stream closed late events of the old session cannot refill the state.
    ++_loadGeneration;
    _closeEventStream();
    try {
        co_await _service->closeSession(_target.ip);
    } catch (...) {
        // A session the runtime already dropped is as good as closed.
    }
    if (_gone(epoch)) {
        co_return;
    }
    HandEyeCalibrationViewState next = _state;
    next.phase = Phase::runtimeReady;
    next.session.reset();
    next.metrics.reset();
    next.result.reset();
    next.samples.clear();
    next.errorMessage.reset();
    next.feedbackMessage = QStringLiteral("已重置当前标定流程，请重新开始采样");
    _setState(std::move(next));
}

// Not a coroutine, so the caller gets the new state at once while the hold runs on its own under
// startGuarded. The Self handed over keeps the controller alive until that attempt has ended.
void HandEyeCalibrationController::handlePrimaryConnectionLost()
{
    _disposeLocalResources();
    if (_disposed) {
        return;
    }
    HandEyeCalibrationViewState next = _state;
    next.phase = Phase::runtimeUnavailable;
    next.errorMessage = QStringLiteral("设备连接已断开，标定已停止");
    next.feedbackMessage = QStringLiteral("设备连接已断开");
    _setState(std::move(next));
    startGuarded(_restoreHold(shared_from_this(), QStringLiteral("arm_lost")));
}

// Does not pass the failure on, since its callers have already shown an error of their own. The
// log names step and cause together, for example "restore_hold:heartbeat_lost".
QCoro::Task<void> HandEyeCalibrationController::_restoreHold(Self self, QString reason)
{
    try {
        co_await _enableHoldInOrder(self);
    } catch (...) {
        _logFailure(QStringLiteral("restore_hold:") + reason, std::current_exception());
    }
}

QCoro::Task<void> HandEyeCalibrationController::_enableHoldInOrder(Self self)
{
    // One hold after the other: the release that ends one must not overtake another "enable_hold" in flight.
    _holdRestored = true;
    const SharedFuture<void> previous = _lastHold;
    const SharedPromise<void> mine;
    // Stored before the first wait, so that the next caller queues behind this one. With calls A,
    // B and C, B awaits A's future and C awaits B's; awaiting _lastHold therefore covers the whole
    // chain.
    _lastHold = mine.future();
    if (previous.isValid()) {
        try {
            co_await previous;
        } catch (...) {
            // Its failure was logged by its own caller.
        }
    }
    std::exception_ptr failure;
    try {
        co_await _service->enableHoldCurrent();
    } catch (...) {
        failure = std::current_exception();
    }
    // The future has to be completed on failure too, otherwise the next hold and the disposal
    // would wait for ever. Rethrowing lets the caller log the error under its own step name.
    if (failure) {
        mine.completeError(failure);
        std::rethrow_exception(failure);
    }
    mine.complete();
}

// Calls made at the same time share one run of the exit steps through _pendingShutdown, so the
// session is closed and hold is enabled once. The caller resumes when that run has ended.
QCoro::Task<void> HandEyeCalibrationController::shutdown()
{
    const Self self = shared_from_this();
    if (_disposed) {
        // The disposal runs the same steps; a second run after the release would act without an owner.
        if (_pendingDisposal.isValid()) {
            const SharedFuture<void> disposal = _pendingDisposal;
            co_await disposal;
        }
        co_return;
    }
    if (!_pendingShutdown.isValid()) {
        _pendingShutdown = share(_runShutdownSteps(self));
    }
    const SharedFuture<void> pending = _pendingShutdown;
    co_await pending;
    // Forgotten only if it is still the run awaited here, so a newer one is not dropped. An empty
    // member lets a shutdown after another initialize run the steps again.
    if (_pendingShutdown.sameAs(pending)) {
        _pendingShutdown = {};
    }
}

// Each step has its own handler: a session that fails to close must not keep the arm from being
// held or the runtime from being stopped. Raising _closeEpoch first makes operations that are
// still waiting give up when they resume.
QCoro::Task<void> HandEyeCalibrationController::_runShutdownSteps(Self self)
{
    ++_closeEpoch;
    _disposeLocalResources();
    const QString ip = _target.ip;
    try {
        co_await _service->closeSession(ip);
    } catch (...) {
        _logFailure(QStringLiteral("close_session"), std::current_exception());
    }
    try {
        co_await _enableHoldInOrder(self);
    } catch (...) {
        _logFailure(QStringLiteral("enable_hold"), std::current_exception());
    }
    try {
        co_await _service->stopRuntime(ip, _target.serial);
    } catch (...) {
        _logFailure(QStringLiteral("stop_runtime"), std::current_exception());
    }
    // Set even when a step failed and was logged, so dispose does not repeat the steps.
    _shutDown = true;
}

void HandEyeCalibrationController::dispose()
{
    if (_disposed) {
        return;
    }
    // Taken first: the provider may drop its entry, and with it a reference, while `disposed` is delivered.
    const Self self = shared_from_this();
    // Precedes the rest so that a repeated dispose returns at once and coroutines resuming from
    // now on can no longer publish a state.
    _disposed = true;
    ++_closeEpoch;
    _disposeLocalResources();
    emit disposed();
    _pendingDisposal = share(_releaseAfterDispose(self));
}

// Joins a shutdown in progress, runs the exit steps itself when none has been completed, or skips
// them after a finished one. The Self keeps the controller alive up to the release of the arm.
QCoro::Task<void> HandEyeCalibrationController::_releaseAfterDispose(Self self)
{
    if (_pendingShutdown.isValid()) {
        const SharedFuture<void> pending = _pendingShutdown;
        co_await pending;
    } else if (!_shutDown) {
        _pendingShutdown = share(_runShutdownSteps(self));
        const SharedFuture<void> steps = _pendingShutdown;
        co_await steps;
    }
    // A hold may also come from _restoreHold, outside the exit steps, and still be on its way
    // after they have finished.
    if (_lastHold.isValid()) {
        const SharedFuture<void> hold = _lastHold;
        try {
            co_await hold;
        } catch (...) {
            // Logged where it was asked for.
        }
    }
    try {
        co_await _service->dispose();
    } catch (...) {
        _logFailure(QStringLiteral("dispose_service"), std::current_exception());
    }
    // Only now: a release while "enable_hold" is on its way would drop the wait for its answer.
    if (_arm.actuatorRelease) {
        try {
            co_await _arm.actuatorRelease();
        } catch (...) {
            _logFailure(QStringLiteral("release_owner"), std::current_exception());
        }
    }
}

// Without a log service the failure is dropped silently; the exit goes on either way.
void HandEyeCalibrationController::_logFailure(const QString &step, std::exception_ptr failure) const
{
    if (_log) {
        _log->warning(kLogCategory, QStringLiteral("手眼标定退出步骤失败：") + errorText(failure),
                      {{QStringLiteral("step"), step}, {QStringLiteral("serial"), _target.serial}});
    }
}

void HandEyeCalibrationController::_startHeartbeat()
{
    _heartbeatTimer.reset();
    _heartbeatFailures = 0;
    // Each start gets its own number. A beat begun under an earlier one finds a different
    // _heartbeatRun when its answer arrives and leaves the new failure count alone.
    const quint64 run = ++_heartbeatRun;
    _heartbeatTimer =
        _clock.startPeriodic(_timings.heartbeatInterval, [this, run] { startGuarded(_beat(shared_from_this(), run)); });
}

QCoro::Task<void> HandEyeCalibrationController::_beat(Self self, quint64 run)
{
    bool succeeded = true;
    try {
        co_await _service->sendRuntimeHeartbeat(_target.ip);
    } catch (...) {
        succeeded = false;
    }
    if (_disposed || run != _heartbeatRun || !_heartbeatTimer) {
        co_return;
    }
    if (succeeded) {
        _heartbeatFailures = 0;
        co_return;
    }
    // Two failures in a row end the calibration. Failure, success, failure counts 1, 0, 1 and goes
    // on; failure, failure reaches 2 and stops.
    if (++_heartbeatFailures < 2) {
        co_return;
    }
    // Comes before the hold is awaited: it also raises _heartbeatRun, so other beats still in
    // flight return without reporting the loss again.
    _disposeLocalResources();
    HandEyeCalibrationViewState next = _state;
    next.phase = Phase::runtimeUnavailable;
    next.errorMessage = QStringLiteral("设备暂时无法继续标定，请稍后重试");
    next.feedbackMessage = QStringLiteral("设备暂时没有响应");
    _setState(std::move(next));
    co_await _restoreHold(self, QStringLiteral("heartbeat_lost"));
}

// Does nothing while a stream is open, so refresh and startSession may both call it. A failure to
// open changes the feedback text alone: the phase stays and the calibration goes on without live
// events.
void HandEyeCalibrationController::_connectEventStream()
{
    if (_eventChannel) {
        return;
    }
    std::unique_ptr<QWebSocket> opened;
    try {
        opened = _service->connectEventChannel(_target.ip);
    } catch (...) {
        HandEyeCalibrationViewState next = _state;
        next.feedbackMessage = kEventsNotReadyFeedback;
        _setState(std::move(next));
        return;
    }
    // Ownership leaves the unique_ptr here; from now on _closeEventStream is what closes the
    // socket and schedules its deletion.
    QWebSocket *channel = opened.release();
    _eventChannel = channel;
    connect(channel, &QWebSocket::textMessageReceived, this, [this](const QString &text) { _onEventText(text); });
    connect(channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        HandEyeCalibrationViewState next = _state;
        next.feedbackMessage = kEventsNotReadyFeedback;
        _setState(std::move(next));
    });
    // The runtime ended the stream: forget it, so that a later session opens a new one.
    connect(channel, &QWebSocket::disconnected, this, [this, channel] {
        if (_eventChannel == channel) {
            _closeEventStream();
        }
    });
}

void HandEyeCalibrationController::_closeEventStream()
{
    // Forgotten and disconnected before close, so that the socket's own disconnected signal does
    // not lead back in here. deleteLater is needed because this can run inside a handler of that
    // very socket.
    if (QWebSocket *channel = _eventChannel) {
        _eventChannel.clear();
        channel->disconnect(this);
        channel->close();
        channel->deleteLater();
    }
}

// Turns one runtime message into one state update. A message of an unknown type, or a sample event
// without a sample, leaves the state as it is.
void HandEyeCalibrationController::_onEventText(const QString &text)
{
    if (_disposed) {
        return;
    }
    CalibrationRuntimeEvent event;
    try {
        event = HandEyeCalibrationService::parseEventMessage(text);
    } catch (...) {
        return; // a message that does not read as an event is dropped
    }
    HandEyeCalibrationViewState next = _state;
    if (event.type == u"preview_metrics") {
        if (event.metrics) {
            next.metrics = event.metrics;
            if (event.metrics->message) {
                next.feedbackMessage = event.metrics->message;
            }
        }
    } else if (event.type == u"sample_accepted" || event.type == u"sample_rejected") {
        if (!event.sample) {
            return;
        }
        upsertSample(next.samples, *event.sample);
        if (next.session) {
            // Recounted from the list instead of added up, so a repeated event does not count
            // twice. With s1 accepted and s2 rejected, a new report of s2 as accepted still gives
            // two samples: accepted 2, rejected 2 - 2 = 0.
            qint64 accepted = 0;
            for (const CalibrationSampleSummary &sample : next.samples) {
                accepted += sample.accepted ? 1 : 0;
            }
            next.session = next.session->withSampleCounts(accepted, next.samples.size() - accepted);
        }
        next.feedbackMessage = event.sample->accepted ? QStringLiteral("样本已采纳") : QStringLiteral("样本被拒绝");
    } else if (event.type == u"coverage_hint") {
        next.feedbackMessage = event.hint.value_or(QStringLiteral("请调整采样姿态"));
    } else if (event.type == u"result_ready") {
        // The event is taken as a notice, and the result itself is read in a separate request.
        // Returning here keeps the unchanged copy from being published in the meantime.
        startGuarded(_onResultReady(shared_from_this()));
        return;
    } else if (event.type == u"session_error") {
        next.phase = Phase::error;
        next.errorMessage = event.errorMessage.value_or(kSessionErrorText);
        next.feedbackMessage = kSessionErrorText;
    } else {
        return;
    }
    _setState(std::move(next));
}

QCoro::Task<void> HandEyeCalibrationController::_onResultReady(Self self)
{
    // Saved when the event arrives, so a shutdown or disposal during the read makes the answer
    // void. An absent result is ignored too, and the page stays in its phase.
    const quint64 epoch = _closeEpoch;
    std::optional<CalibrationResult> result;
    try {
        result = co_await _service->fetchCurrentResult(_target.ip);
    } catch (...) {
        co_return; // the next refresh reads it again
    }
    if (!result || _gone(epoch)) {
        co_return;
    }
    HandEyeCalibrationViewState next = _state;
    next.phase = Phase::resultReady;
    next.result = result;
    next.feedbackMessage = QStringLiteral("标定结果已生成");
    next.errorMessage.reset();
    _setState(std::move(next));
}

// Ends what runs on this side, without waiting and without a request to the arm, so the destructor
// can use it too. It may be called repeatedly; raising the run number also voids beats whose
// answers are still due.
void HandEyeCalibrationController::_disposeLocalResources()
{
    _heartbeatTimer.reset();
    ++_heartbeatRun;
    _closeEventStream();
}

} // namespace kestrix
