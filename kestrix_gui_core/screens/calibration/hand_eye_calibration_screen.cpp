/*
 * Runs the hand-eye calibration page: it fixes the arm when the page is built, polls the camera
 * picture, forwards the operator's actions to the workflow controller and turns the controller's
 * state into one map for the view. Control goes out through thin slots that start controller
 * tasks, and comes back through stateChanged, which makes _rebuildView compute the map afresh.
 * Pictures take a separate path, from a timer tick through _fetchFrame to the decoder and then to
 * _frame. The asynchronous steps are static coroutines that own what they need and check a
 * QPointer after waiting, because the page can be destroyed meanwhile. The controller must be shut
 * down before it is disposed, either by the confirmed exit or by the destructor.
 */
#include "kestrix_gui_core/screens/calibration/hand_eye_calibration_screen.h"

#include "kestrix_gui_core/models/error_text.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/calibration/hand_eye_calibration_presentation.h"
#include "kestrix_gui_core/screens/camera/camera_frame_decoder.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_providers.h"
#include "kestrix_gui_core/services/camera/camera_preview_controller.h"
#include "kestrix_gui_core/services/robot_aliases_notifier.h"
#include "kestrix_gui_core/services/robot_name_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <QNetworkAccessManager>

#include <cmath>

namespace kestrix {

namespace detail {

// Reads the preview controller at once and captures it, so the returned function no longer needs
// the Ref and keeps the controller alive until it is called.
std::function<QCoro::Task<void>()> recoverCameraPreviewAfterCalibration(Ref &ref)
{
    const std::shared_ptr<CameraPreviewController> preview = ref.read(cameraPreviewControllerInstanceProvider);
    return [preview]() -> QCoro::Task<void> { return preview->recoverAfterCalibrationExit(); };
}

} // namespace detail

namespace {

namespace present = HandEyeCalibrationPresentation;
using Phase = CalibrationUiPhase;

const QString kExitFailedPrefix = QStringLiteral("退出标定失败：");

// Fixed notation with the given number of places, so 0.41267 with 3 places gives "0.413". A
// missing value gives "--", which keeps it distinct from a measured zero.
QString decimals(const std::optional<double> &value, int places)
{
    return value ? QString::number(*value, 'f', places) : QStringLiteral("--");
}

QString integer(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QStringLiteral("--");
}

// One drop-down entry: "value" holds the id that indexOf compares, "text" is the label.
QVariantMap choice(const QString &value, const QString &text)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("text"), text}};
}

// The index of the item with exactly that value; -1 (no selection shown) otherwise.
int indexOf(const QVariantList &items, const std::optional<QString> &selected)
{
    if (!selected) {
        return -1;
    }
    // With duplicate values the first match wins.
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).toMap().value(QStringLiteral("value")).toString() == *selected) {
            return i;
        }
    }
    return -1;
}

// Reasons take precedence over the accepted flag: a sample that carries any shows them joined by "
// / ", and the fixed accepted or rejected wording appears only when there are none. A missing
// score becomes an empty string, not "--"; a score of 87.46 becomes "87.5".
QVariantMap sampleCard(const CalibrationSampleSummary &sample)
{
    QString detail = sample.reasons.join(QStringLiteral(" / "));
    if (sample.reasons.isEmpty()) {
        detail = sample.accepted ? QStringLiteral("样本已采纳") : QStringLiteral("样本被拒绝");
    }
    return {{QStringLiteral("sampleId"), sample.sampleId},
            {QStringLiteral("accepted"), sample.accepted},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("score"), sample.score ? QString::number(*sample.score, 'f', 1) : QString()}};
}

} // namespace

HandEyeCalibrationScreenState::HandEyeCalibrationScreenState(QObject *parent)
    : HandEyeCalibrationScreenState(ProviderScope::requireContainer(), Clock::system(), Timings(), parent)
{
}

// The target has to be read before anything else is wired, because the controller, the name
// subscriptions and the preview loop exist only for a page that has an arm. The target is not read
// again later, which is why the page mode and the serial can be constant properties.
HandEyeCalibrationScreenState::HandEyeCalibrationScreenState(ProviderContainer &container, Clock &clock,
                                                             Timings timings, QObject *parent)
    : QObject(parent), _container(container), _clock(clock), _timings(timings),
      _decoder(std::make_unique<CameraFrameDecoder>())
{
    _previewService = container.read(handEyeCalibrationPreviewServiceProvider);
    // _liveFrameReceived stays set from the first decoded picture on; a later failed request then
    // leaves that picture in place without a redraw.
    connect(_decoder.get(), &CameraFrameDecoder::imageDecoded, this, [this](const QImage &image) {
        _frame = image;
        _liveFrameReceived = true;
        emit frameChanged();
    });
    _readSelectedRobot(container.read(selectedRobotProvider));
    if (_target) {
        // The current controller is also bound explicitly below. Should the listener deliver that
        // same controller too, _bindController returns early, so it is never connected twice.
        _controllerSubscription = container.listen(
            handEyeCalibrationControllerProvider(*_target),
            [this](const std::shared_ptr<HandEyeCalibrationController> &next) { _bindController(next); });
        _bindController(container.read(handEyeCalibrationControllerProvider(*_target)));
        // The display name is looked up inside _rebuildView rather than stored, so a change of the
        // names has to trigger a rebuild.
        _aliasesSubscription =
            container.listen(robotAliasesProvider, [this](const QMap<QString, QString> &) { _rebuildView(); });
        _acknowledgedSubscription = container.listen(acknowledgedRobotNamesProvider,
                                                     [this](const QMap<QString, QString> &) { _rebuildView(); });
        if (_cameraMode != CameraConnectionMode::disconnected) {
            _startPreviewLoop();
        }
    }
    _robotSubscription = container.listen(
        selectedRobotProvider, [this](const std::optional<OrderedTextMap> &record) { _onSelectedRobot(record); });
    // The view is first drawn now, with the first request already under way.
    _waitingShown = _frameRequestInFlight;
}

// The subscriptions and the timer go first, so that neither can call into the page while it is
// being torn down. If an exit is still running, _controller is still set and a second shutdown is
// started here; each coroutine holds its own reference to the controller.
HandEyeCalibrationScreenState::~HandEyeCalibrationScreenState()
{
    _robotSubscription.reset();
    _controllerSubscription.reset();
    _frameTimer.reset();
    if (_controller && !_exitCompleted) {
        // Closed without the way out (or while it ran): the arm must still end held before the owner goes.
        startGuarded(_shutdownThenDispose(_controller));
    }
}

// Sets the target only if ip, serial and ws_port are all present and the port parses as a whole
// decimal number. A port of "9001" is accepted, while "9001a" or a missing one leaves the target
// unset and the page in its disconnected mode.
void HandEyeCalibrationScreenState::_readSelectedRobot(const std::optional<OrderedTextMap> &record)
{
    // Tells a missing key (nullopt) from a key with an empty value, which is returned as it is.
    const auto field = [&record](const char *key) -> std::optional<QString> {
        if (!record || !record->contains(QString::fromUtf8(key))) {
            return std::nullopt;
        }
        return record->value(QString::fromUtf8(key));
    };
    _cameraMode = cameraConnectionModeFromConfigValue(field("camera_connection_mode").value_or(QString()));
    _remoteDisplayName = field("remote_display_name");
    bool portRead = false;
    const int port = field("ws_port").value_or(QString()).toInt(&portRead, 10);
    const std::optional<QString> ip = field("ip");
    const std::optional<QString> serial = field("serial");
    if (ip && serial && portRead) {
        _target = CalibrationTarget{*ip, *serial, port};
    }
}

// Makes the given controller the only one whose state changes redraw the page. A null controller
// is allowed: _rebuildView then returns early and the last view stays on show.
void HandEyeCalibrationScreenState::_bindController(std::shared_ptr<HandEyeCalibrationController> controller)
{
    if (controller == _controller) {
        return;
    }
    // Has to come before the new connection is stored, or the previous controller could go on
    // triggering rebuilds. On the first call the connection is empty and this does nothing.
    disconnect(_stateConnection);
    _controller = std::move(controller);
    if (_controller) {
        _stateConnection =
            connect(_controller.get(), &HandEyeCalibrationController::stateChanged, this, [this] { _rebuildView(); });
    }
    _rebuildView();
}

// Reacts only when the selection becomes empty while the page has an arm; switching to another arm
// is ignored. The controller learns of the loss before the page asks to leave, since closing the
// page starts the shutdown in the destructor.
void HandEyeCalibrationScreenState::_onSelectedRobot(const std::optional<OrderedTextMap> &record)
{
    if (record || !_target) {
        return; // every other change keeps the arm the page opened for
    }
    if (_controller) {
        _controller->handlePrimaryConnectionLost();
    }
    emit leaveRequested();
}

// A missing target outranks the camera setting. Automatic detection counts as calibration; only a
// camera configured as disconnected disables it.
HandEyeCalibrationScreenState::PageMode HandEyeCalibrationScreenState::pageMode() const
{
    if (!_target) {
        return PageMode::Disconnected;
    }
    return _cameraMode == CameraConnectionMode::disconnected ? PageMode::CameraDisabled : PageMode::Calibration;
}

QString HandEyeCalibrationScreenState::cameraModeText() const
{
    switch (_cameraMode) {
    case CameraConnectionMode::connected:
        return QStringLiteral("已连接相机");
    case CameraConnectionMode::disconnected:
        return QStringLiteral("未连接相机");
    case CameraConnectionMode::autoDetect:
        break;
    }
    return QStringLiteral("自动检测");
}

// Only the first call has an effect, so a view that reports being shown again does not initialise
// the workflow twice.
void HandEyeCalibrationScreenState::pageShown()
{
    if (_shown) {
        return;
    }
    _shown = true;
    // Never hand-movable behind a card that says the camera is off.
    if (_controller && _cameraMode != CameraConnectionMode::disconnected) {
        _run(_controller->initialize());
    }
}

// --- the picture

void HandEyeCalibrationScreenState::_startPreviewLoop()
{
    // The first request is made directly instead of one interval later; the constructor relies on
    // this when it copies _frameRequestInFlight into _waitingShown.
    _frameTimer.reset();
    _tickPreviewFrame();
    _frameTimer = _clock.startPeriodic(_timings.frameInterval, [this] { _tickPreviewFrame(); });
}

// Drops the tick while a request is outstanding, so a slow reply lowers the frame rate instead of
// piling up requests. With 33 ms ticks and a reply that takes 100 ms, the ticks at 33, 66 and 99
// ms do nothing and the next request leaves at 132 ms.
void HandEyeCalibrationScreenState::_tickPreviewFrame()
{
    if (!_target || _cameraMode == CameraConnectionMode::disconnected || _frameRequestInFlight) {
        return;
    }
    // Must be set before the call below: the coroutine starts running inside the call and may even
    // finish there, and setting the flag afterwards would then block every later tick.
    _frameRequestInFlight = true;
    startGuarded(_fetchFrame(QPointer<HandEyeCalibrationScreenState>(this), _previewService, _target->ip));
}

// Static, with all arguments by value, so that the service and the host name live in the coroutine
// and outlast a page closed during the wait.
QCoro::Task<void> HandEyeCalibrationScreenState::_fetchFrame(QPointer<HandEyeCalibrationScreenState> self,
                                                             std::shared_ptr<HandEyeCalibrationService> service,
                                                             QString host)
{
    std::optional<QByteArray> bytes;
    bool failed = false;
    try {
        bytes = co_await service->fetchPreviewFrameBytes(host);
    } catch (...) {
        failed = true; // silent: the placeholder or the last picture stays
    }
    // Nothing of the page may be touched before this check, as it may have been destroyed during
    // the wait.
    if (!self) {
        co_return;
    }
    // A failure redraws at most once, and only before the first picture, to show the waiting
    // state. A reply without bytes that did not throw changes nothing on screen.
    if (bytes) {
        self->_decoder->submit(*bytes);
    } else if (failed && !self->_liveFrameReceived && !self->_waitingShown) {
        self->_waitingShown = true;
        emit self->frameChanged();
    }
    // Cleared after success and failure alike, since the next tick sends a request only when this
    // is false.
    self->_frameRequestInFlight = false;
}

// --- display brightness

void HandEyeCalibrationScreenState::setBrightness(double brightness)
{
    // Clamps first, then snaps to steps of 0.05: 0.73 / 0.05 = 14.6 rounds to 15 and gives 0.75,
    // while 0.3 is raised to 0.55, which is step 11.
    const double stepped = std::round(std::clamp(brightness, kMinimumBrightness, 1.0) / 0.05) * 0.05;
    // Compared with a tolerance because the steps are not exact in binary; a slider moving within
    // one step emits no signal.
    if (std::abs(stepped - _brightness) < 1e-9) {
        return;
    }
    _brightness = stepped;
    emit brightnessChanged();
}

void HandEyeCalibrationScreenState::resetBrightness()
{
    setBrightness(1.0);
}

QString HandEyeCalibrationScreenState::brightnessText() const
{
    // Rounds the product instead of cutting it off, so that floating-point noise cannot change the
    // percentage: 0.75 shows as "75%".
    return QString::number(std::lround(_brightness * 100)) + u'%';
}

bool HandEyeCalibrationScreenState::brightnessResetEnabled() const
{
    // The tolerance is far below the step of 0.05, so the first step under full brightness, 0.95,
    // already enables the reset.
    return std::abs(_brightness - 1.0) >= 0.001;
}

QVariantList HandEyeCalibrationScreenState::brightnessColorMatrix() const
{
    QVariantList matrix;
    for (const double value : present::_brightnessColorMatrix(_brightness)) {
        matrix.append(value);
    }
    return matrix;
}

// --- the workflow

void HandEyeCalibrationScreenState::_run(QCoro::Task<void> task) const
{
    startGuarded(std::move(task));
}

// Like the other workflow slots below, this does nothing without a controller, which is the case
// on a page without an arm and after a completed exit.
void HandEyeCalibrationScreenState::refresh()
{
    if (_controller) {
        _run(_controller->refresh());
    }
}

void HandEyeCalibrationScreenState::selectCamera(const QString &cameraId)
{
    if (_controller) {
        _controller->selectCamera(cameraId);
    }
}

void HandEyeCalibrationScreenState::selectProfile(const QString &profileId)
{
    if (_controller) {
        _controller->selectProfile(profileId);
    }
}

void HandEyeCalibrationScreenState::selectBoard(const QString &boardId)
{
    if (_controller) {
        _controller->selectBoard(boardId);
    }
}

// Only the presence of a controller is checked here. The phase and the three selections decide
// startEnabled in _rebuildView, which is what the view has to go by.
void HandEyeCalibrationScreenState::startSession()
{
    if (_controller) {
        _run(_controller->startSession());
    }
}

void HandEyeCalibrationScreenState::restartCalibration()
{
    if (_controller) {
        _run(_controller->restartCalibration());
    }
}

void HandEyeCalibrationScreenState::solve()
{
    if (_controller) {
        _run(_controller->solve());
    }
}

void HandEyeCalibrationScreenState::applyResult()
{
    if (_controller) {
        _run(_controller->applyResult());
    }
}

void HandEyeCalibrationScreenState::rollbackResult()
{
    if (_controller) {
        _run(_controller->rollbackResult());
    }
}

// --- the way out

void HandEyeCalibrationScreenState::confirmExit()
{
    if (!canExit()) {
        return;
    }
    // Set before _runExit is called, because that coroutine starts at once and clears the flag
    // itself when it ends.
    _exiting = true;
    emit exitingChanged();
    // Stops new picture requests before the shutdown begins; one already sent may still complete.
    _frameTimer.reset();
    startGuarded(_runExit(QPointer<HandEyeCalibrationScreenState>(this), _controller,
                          _container.read(handEyeCalibrationCameraRecoveryProvider)));
}

// Owns the controller and the recovery function through its parameters, so both steps run to their
// end even if the page is closed in between. Only the part after the QPointer check needs the
// page.
QCoro::Task<void> HandEyeCalibrationScreenState::_runExit(QPointer<HandEyeCalibrationScreenState> self,
                                                          std::shared_ptr<HandEyeCalibrationController> controller,
                                                          std::function<QCoro::Task<void>()> recoverCamera)
{
    std::optional<QString> failure;
    try {
        // The order matters: the camera goes back to the preview only once the workflow has let go
        // of it. If the shutdown throws, the recovery is skipped; an error from either step ends
        // in the same notice.
        co_await controller->shutdown();
        co_await recoverCamera();
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return; // the closed page started its own shutdown, which shares this one
    }
    // After a failure the controller is still bound, so clearing this makes canExit true again and
    // the operator can retry.
    self->_exiting = false;
    if (failure) {
        showDiagnosticNotice(self->_messenger, kNoticeFamily, kExitFailedPrefix + *failure,
                             std::chrono::milliseconds(4000), QStringLiteral("error"));
        emit self->exitingChanged();
        co_return;
    }
    // Tells the destructor that no further shutdown is needed.
    self->_exitCompleted = true;
    // The arm is held and released: the controller may go now, and with it its entry.
    self->_controllerSubscription.reset();
    // Disconnected before dispose, so that a last state change cannot rebuild the view of a page
    // that is leaving.
    disconnect(self->_stateConnection);
    self->_controller.reset();
    // The local reference keeps the object alive here although the page has just given up its own.
    controller->dispose();
    emit self->exitingChanged();
    // Emitted last, as the receiver may close the page in response; self is not used after it.
    emit self->leaveRequested();
}

// The way out without a page: it takes no page pointer, and its parameter keeps the controller
// alive until the shutdown has ended. Dispose is reached only if the shutdown did not throw.
QCoro::Task<void>
HandEyeCalibrationScreenState::_shutdownThenDispose(std::shared_ptr<HandEyeCalibrationController> controller)
{
    co_await controller->shutdown();
    controller->dispose();
}

// --- what the panels show

QString HandEyeCalibrationScreenState::_displayName() const
{
    if (!_target) {
        return {};
    }
    return _container.notifier(robotAliasesProvider).displayNameFor(_remoteDisplayName, _target->serial);
}

// Builds the whole map from the controller's state on every call instead of patching the old one,
// so no entry from an earlier state can linger. Without a controller or target it returns and
// leaves the last map in place.
void HandEyeCalibrationScreenState::_rebuildView()
{
    if (!_controller || !_target) {
        return;
    }
    const HandEyeCalibrationViewState &state = _controller->state();
    const Phase phase = state.phase;
    const bool ready = present::isReadyPhase(phase);
    // The counts come from the session, not from the sample list, and are 0 while there is no
    // session.
    const qint64 accepted = state.session ? state.session->acceptedSamples : 0;
    const qint64 rejected = state.session ? state.session->rejectedSamples : 0;
    const QString displayName = _displayName();
    QVariantMap view;
    view.insert(QStringLiteral("phaseLabel"), present::_phaseLabel(phase, state.runtimeStatus));
    view.insert(QStringLiteral("phaseColor"), present::_phaseColor(phase));
    view.insert(QStringLiteral("phaseHint"), present::phaseHint(phase));
    view.insert(QStringLiteral("displayName"), displayName);
    // False when the display name is the serial itself, so that it is not shown twice.
    view.insert(QStringLiteral("showSerial"), displayName != _target->serial);
    view.insert(QStringLiteral("hasSession"), state.session.has_value());
    view.insert(QStringLiteral("sampleTotal"), accepted + rejected);
    view.insert(QStringLiteral("hasResult"), state.result.has_value());
    view.insert(QStringLiteral("accepted"), accepted);
    view.insert(QStringLiteral("rejected"), rejected);
    view.insert(QStringLiteral("feedback"), state.feedbackMessage.value_or(QString()));
    view.insert(QStringLiteral("error"), state.errorMessage.value_or(QString()));
    view.insert(QStringLiteral("ready"), ready);

    QVariantList cameras;
    for (const CalibrationCameraInfo &camera : state.cameras) {
        cameras.append(choice(camera.cameraId, camera.displayName));
    }
    QVariantList profiles;
    const QList<CalibrationProfile> visible = state.visibleProfiles();
    // The label position is the index within the visible profiles, so the same profile can get
    // another position when that list changes.
    for (int i = 0; i < visible.size(); ++i) {
        profiles.append(choice(visible.at(i).profileId, present::_formatProfileLabel(i, visible.at(i))));
    }
    QVariantList boards;
    for (int i = 0; i < state.boards.size(); ++i) {
        boards.append(choice(state.boards.at(i).boardId, present::_formatBoardLabel(i, state.boards.at(i))));
    }
    view.insert(QStringLiteral("cameras"), cameras);
    // Gives -1 when nothing is selected and also when the selected id is not in the current list;
    // the same holds for the profiles and boards below.
    view.insert(QStringLiteral("cameraIndex"), indexOf(cameras, state.selectedCameraId));
    view.insert(QStringLiteral("camerasEnabled"), ready && !cameras.isEmpty());
    view.insert(QStringLiteral("profiles"), profiles);
    view.insert(QStringLiteral("profileIndex"), indexOf(profiles, state.selectedProfileId));
    view.insert(QStringLiteral("profilesEnabled"), ready && !profiles.isEmpty());
    view.insert(QStringLiteral("boards"), boards);
    view.insert(QStringLiteral("boardIndex"), indexOf(boards, state.selectedBoardId));
    view.insert(QStringLiteral("boardsEnabled"), ready && !boards.isEmpty());
    // The hint appears only in a ready phase with at least one empty list; in the other phases an
    // empty list is not remarked on.
    const bool somethingMissing = cameras.isEmpty() || profiles.isEmpty() || boards.isEmpty();
    view.insert(QStringLiteral("configHint"), ready && somethingMissing ? present::_buildConfigHint(state) : QString());

    // Tests that each selection has a value, not that it is still found in its list.
    view.insert(QStringLiteral("startEnabled"), phase == Phase::runtimeReady && state.selectedCameraId &&
                                                    state.selectedProfileId && state.selectedBoardId);
    view.insert(QStringLiteral("startBusy"), phase == Phase::startingSession);
    view.insert(QStringLiteral("restartVisible"), state.canRestartCalibration());
    view.insert(QStringLiteral("solveEnabled"), phase == Phase::sessionActive && accepted >= 1);
    view.insert(QStringLiteral("solving"), phase == Phase::solving);
    // Rollback is wider than apply: apply needs the resultReady phase and a result, whereas
    // rollback needs either of them and no operation under way. A result held during sessionActive
    // therefore allows rollback but not apply.
    const bool resultBusy = phase == Phase::startingSession || phase == Phase::solving ||
                            phase == Phase::applyInProgress || phase == Phase::rollbackInProgress;
    view.insert(QStringLiteral("applyEnabled"), phase == Phase::resultReady && state.result.has_value());
    view.insert(QStringLiteral("applying"), phase == Phase::applyInProgress);
    view.insert(QStringLiteral("rollbackEnabled"),
                !resultBusy && (phase == Phase::resultReady || state.result.has_value()));
    view.insert(QStringLiteral("rollingBack"), phase == Phase::rollbackInProgress);

    QVariantList samples;
    // At most the first six samples, in the order of the state; a shorter list is taken whole.
    // With 20 samples the total still says 20 beside six cards.
    for (const CalibrationSampleSummary &sample : state.samples.mid(0, 6)) {
        samples.append(sampleCard(sample));
    }
    view.insert(QStringLiteral("samples"), samples);

    // Without a result these keys are missing from the map altogether, so the view should consult
    // hasResult before reading them.
    if (state.result) {
        const CalibrationResult &result = *state.result;
        view.insert(QStringLiteral("resultId"), result.resultId);
        // The unit is added only to a real value: 0.4127 becomes "0.413 px", a missing one stays
        // "--" without a unit.
        view.insert(QStringLiteral("rms"), decimals(result.reprojectionRmsPx, 3) +
                                               (result.reprojectionRmsPx ? QStringLiteral(" px") : QString()));
        view.insert(QStringLiteral("positionError"),
                    decimals(result.consistencyErrorMm, 3) +
                        (result.consistencyErrorMm ? QStringLiteral(" mm") : QString()));
        view.insert(QStringLiteral("angleError"),
                    decimals(result.consistencyAngleDeg, 3) +
                        (result.consistencyAngleDeg ? QStringLiteral(" deg") : QString()));
        view.insert(QStringLiteral("resultSamples"), QString::number(result.sampleCount));
        view.insert(QStringLiteral("matrix"),
                    result.gripperToCameraMatrix ? present::_formatMatrix(*result.gripperToCameraMatrix) : QString());
    }

    const std::optional<CalibrationPreviewMetrics> &metrics = state.metrics;
    // A named local because m may refer to it until the end of the method; with it, the lines
    // below need no separate path for missing metrics.
    const CalibrationPreviewMetrics none;
    const CalibrationPreviewMetrics &m = metrics ? *metrics : none;
    // A message from the metrics replaces the general hint for the phase.
    view.insert(QStringLiteral("metricsHint"), m.message.value_or(present::phaseHint(phase)));
    view.insert(QStringLiteral("sharpness"), decimals(m.sharpness, 1));
    view.insert(QStringLiteral("exposure"), decimals(m.exposureScore, 1));
    view.insert(QStringLiteral("corners"), integer(m.detectedCorners));
    view.insert(QStringLiteral("poseFreshness"),
                m.poseFreshnessMs ? QString::number(*m.poseFreshnessMs) + QStringLiteral(" ms") : QStringLiteral("--"));
    // An unknown detection state is shown as not detected.
    view.insert(QStringLiteral("boardDetected"),
                m.boardDetected.value_or(false) ? QStringLiteral("已识别") : QStringLiteral("未识别"));
    // State changes that alter nothing visible end here, which spares the view from re-evaluating
    // all bindings on the map.
    if (view == _view) {
        return;
    }
    _view = std::move(view);
    emit viewChanged();
}

} // namespace kestrix
