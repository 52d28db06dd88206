/*
 * Decides from the selected arm, page visibility and overlay state whether the camera preview
 * should run, and drives the runtime on the arm to match. Changes in these inputs lead to
 * _reevaluateActivity, which either starts or resumes polling, or pauses it and arms the idle
 * stop. Starts and stops pass through the control chain, so they reach the service in the order
 * they were queued. _generation ties asynchronous work to the arm and session it began for: after
 * each co_await a coroutine compares its saved number and drops its result if the number has moved
 * on. Frames end in _acceptFrame, and view state is published through _setState.
 */
#include "kestrix_gui_core/services/camera/camera_preview_controller.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/models/camera/camera_preview_exception.h"
#include "kestrix_gui_core/models/camera/camera_preview_status_texts.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QPointer>

namespace kestrix {

namespace texts = CameraPreviewStatusTexts;

namespace {

// The two weights add up to 1, so a steady frame rate is reproduced unchanged by the smoothing.
constexpr double kRateKeep = 0.7;
constexpr double kRateTake = 0.3;

// Brings the millisecond settings to the unit of the monotonic clock, so 2000 ms becomes 2000000.
qint64 microsOf(std::chrono::milliseconds duration)
{
    return std::chrono::microseconds(duration).count();
}

} // namespace

CameraPreviewController::CameraPreviewController(ProviderContainer &container,
                                                 std::shared_ptr<CameraPreviewService> service)
    : CameraPreviewController(container, std::move(service), Clock::system(), Timings())
{
}

// The container and the clock are kept by reference and must outlive the controller.
CameraPreviewController::CameraPreviewController(ProviderContainer &container,
                                                 std::shared_ptr<CameraPreviewService> service, Clock &clock,
                                                 Timings timings)
    : _container(container), _service(std::move(service)), _clock(clock), _timings(timings)
{
    _robotSubscription = _container.listen(
        selectedRobotProvider, [this](const std::optional<OrderedTextMap> &record) { _syncRobot(record, false); });
    _overlaySubscription =
        _container.listen(cameraPreviewOverlayProvider, [this](const CameraPreviewOverlayState &overlay) {
            _overlayActive = overlay.showing();
            _reevaluateActivity();
        });
    // The listeners report later changes; the values that hold right now are read here once.
    const std::optional<OrderedTextMap> record = _container.read(selectedRobotProvider);
    _overlayActive = _container.read(cameraPreviewOverlayProvider).showing();
    _setState(CameraPreviewViewState::initial(record));
    // The first synchronisation runs once construction is over, as the one that follows a later change does.
    QMetaObject::invokeMethod(
        this, [this, record] { _syncRobot(record, true); }, Qt::QueuedConnection);
}

CameraPreviewController::~CameraPreviewController()
{
    dispose();
}

// After disposal the state still changes locally but is no longer written to the provider.
void CameraPreviewController::_setState(CameraPreviewViewState next)
{
    _state = std::move(next);
    if (!_disposed) {
        _container.set(cameraPreviewControllerProvider, _state);
    }
}

void CameraPreviewController::_update(const CameraPreviewViewState::Changes &changes)
{
    _setState(_state.copyWith(changes));
}

QString CameraPreviewController::_openingText() const
{
    return _state.cameraConnectionMode == CameraConnectionMode::autoDetect ? texts::kOpeningAutoDetect
                                                                          : texts::kOpening;
}

std::optional<CameraPreviewController::Target> CameraPreviewController::_stateTarget() const
{
    if (!_state.hasTarget()) {
        return std::nullopt;
    }
    return Target{*_state.ip, *_state.serial, *_state.cameraId};
}

// Forgets the run without publishing anything. It also clears _started, so a caller that still
// owes the runtime a stop must take the target first. Dropping the last frame time keeps the pause
// between two runs from being measured as one very slow frame.
void CameraPreviewController::_clearRunFlags()
{
    _started = false;
    _preparing = false;
    _frameRequest = false;
    _hasFrame = false;
    _startupGraceDeadline.reset();
    _smoothedRate.reset();
    _lastRatePublication.reset();
    _lastFrameMonotonic.reset();
}

void CameraPreviewController::_syncRobot(const std::optional<OrderedTextMap> &record, bool force)
{
    if (_disposed) {
        return;
    }
    const CameraPreviewViewState next = CameraPreviewViewState::initial(record);
    // The forced first call has to skip this comparison: the constructor already published the
    // state of the same record, so nothing would differ and the preview would not be evaluated.
    if (!force && next.ip == _state.ip && next.serial == _state.serial && next.cameraId == _state.cameraId &&
        next.cameraConnectionMode == _state.cameraConnectionMode) {
        return;
    }
    // Taken before the flags are cleared and the state replaced, since both are needed to know
    // what ran. A start still under way leaves this empty; its queued action notices the new
    // generation and stops that runtime itself.
    const std::optional<Target> previous = _started ? _stateTarget() : std::nullopt;
    ++_generation;
    _frameTimer.reset();
    _clearRunFlags();
    _rememberedTarget = next.hasTarget() ? std::optional<Target>(Target{*next.ip, *next.serial, *next.cameraId})
                                         : std::nullopt;
    _idleStopTimer.reset();
    _setState(next);
    // Queued before the re-evaluation, which may queue the start for the new arm; the chain then
    // runs the stop first.
    if (previous) {
        _queueStop(*previous);
    }
    _reevaluateActivity();
}

// Can be called at any time and repeatedly: a running loop is kept, a second preparation returns
// at once, and an armed idle timer is not restarted.
void CameraPreviewController::_reevaluateActivity()
{
    if (_disposed) {
        return;
    }
    if (!_state.hasTarget() || _state.cameraConnectionMode == CameraConnectionMode::disconnected) {
        _idleStopTimer.reset();
        _stopPreviewLoop();
        return;
    }
    if (_watched()) {
        _idleStopTimer.reset();
        if (_state.paused) {
            _update({.statusMessage = _openingText(), .paused = false});
        }
        if (_started) {
            _ensurePreviewLoopRunning();
        } else {
            startGuarded(_preparePreviewAndStart(*_stateTarget()));
        }
        return;
    }
    // Polling ends immediately, but the runtime stays up for the idle delay, so a viewer who
    // returns within it gets pictures without a new start.
    _stopPreviewLoop();
    if (!_state.paused || _state.starting) {
        _update({.statusMessage = texts::kPaused, .starting = false, .paused = true});
    }
    _scheduleIdleShutdown();
}

// Yields true only if the runtime was started and the generation still holds. An exception from
// the start passes through the chain to the caller.
QCoro::Task<bool> CameraPreviewController::_queueStart(Target target, quint64 generation)
{
    QPointer<CameraPreviewController> self(this);
    const std::shared_ptr<CameraPreviewService> service = _service;
    // Built in a statement of its own: GCC 12 destroys the captures of a lambda inside a co_await expression twice.
    std::function<QCoro::Task<bool>()> action = [self, service, target, generation]() -> QCoro::Task<bool> {
            // The arm may have changed while this action waited for its turn; then nothing is sent
            // to it.
            if (!self || self->_generation != generation) {
                co_return false;
            }
            co_await service->startPreview(target.cameraId, target.ip, target.serial);
            if (self && self->_generation == generation) {
                // Set while the action still holds its turn, so the flag is up before the next
                // queued command runs.
                self->_started = true;
                co_return true;
            }
            // The arm changed while the start was on its way: the runtime it started has no viewer.
            try {
                // Called on the service directly: queueing a stop and awaiting it here would wait
                // for a turn that only comes once this action has ended.
                co_await service->stopPreview(target.cameraId, target.ip, target.serial);
            } catch (...) {
            }
            co_return false;
        };
    co_return co_await CameraPreviewControlChain::enqueue<bool>(_controlChain, std::move(action));
}

void CameraPreviewController::_queueStop(const Target &target)
{
    startGuarded(_stopPreview(target));
}

// Works on its own copies of target, service and chain and does not touch the controller after
// suspending, so a stop queued during disposal can finish without it.
QCoro::Task<void> CameraPreviewController::_stopPreview(Target target)
{
    const std::shared_ptr<CameraPreviewService> service = _service;
    const std::shared_ptr<CameraPreviewControlChain> chain = _controlChain;
    try {
        std::function<QCoro::Task<void>()> action = [service, target]() -> QCoro::Task<void> {
            co_await service->stopPreview(target.cameraId, target.ip, target.serial);
        };
        co_await CameraPreviewControlChain::enqueue<void>(chain, std::move(action));
    } catch (...) {
        // A runtime that cannot be stopped now stops itself when the arm restarts; nothing to tell the viewer.
    }
}

QCoro::Task<void> CameraPreviewController::_preparePreviewAndStart(Target target)
{
    if (_preparing || !_watched()) {
        co_return;
    }
    QPointer<CameraPreviewController> self(this);
    const std::shared_ptr<CameraPreviewService> service = _service;
    _idleStopTimer.reset();
    // Raised before the first suspension, so visibility changes during the start cannot begin a
    // second one.
    _preparing = true;
    const quint64 generation = _generation;
    // With no deadline, _keepStartupState holds the opening text for as long as readiness is
    // awaited; the grace period begins only after that.
    _startupGraceDeadline.reset();
    _update({.statusMessage = _openingText(), .requestInFlight = false, .starting = true, .paused = false});

    bool startSucceeded = false;
    std::exception_ptr failure;
    try {
        startSucceeded = co_await _queueStart(target, generation);
        if (startSucceeded && self && self->_generation == generation) {
            co_await service->waitUntilPreviewReady(target.cameraId, target.ip);
            if (self && self->_generation == generation) {
                // The viewer may have left during the start. The idle stop could not be armed
                // while _started was still false, so it is armed here; otherwise the runtime would
                // keep running unwatched.
                if (_watched()) {
                    _startupGraceDeadline = _clock.monotonicMicros() + microsOf(_timings.startupGrace);
                    _update({.statusMessage = _openingText(), .starting = true, .paused = false});
                    _ensurePreviewLoopRunning();
                } else {
                    _scheduleIdleShutdown();
                }
            }
        }
    } catch (...) {
        // Only stored here, because C++ does not allow co_await inside a catch block and the
        // clean-up has to await a stop.
        failure = std::current_exception();
    }
    if (failure && self && self->_generation == generation) {
        // True here means the start went through but waiting for readiness failed, so a runtime is
        // there to be stopped. If the start itself threw, there is none to stop.
        if (startSucceeded) {
            co_await _stopPreview(target);
        }
        // Checked again because the arm may have changed during the stop, and the error would then
        // appear under the new one.
        if (self && self->_generation == generation) {
            _logStartFailure(failure);
            _started = false;
            _startupGraceDeadline.reset();
            _update({.statusMessage = humanizeRuntimeError(failure),
                     .requestInFlight = false,
                     .starting = false,
                     .paused = false,
                     .clearFrame = true});
        }
    }
    // After a generation change the flag was already cleared and may now belong to a newer
    // preparation, so an outdated one leaves it alone.
    if (self && self->_generation == generation) {
        _preparing = false;
    }
}

QString CameraPreviewController::humanizeRuntimeError(std::exception_ptr failure)
{
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const CameraPreviewException &error) {
        text = error.message();
    } catch (const FormatException &error) {
        text = error.message();
    } catch (...) {
        // The link's own failures speak of sockets and addresses, not of the camera; they are logged instead.
        return texts::kStartFailed;
    }
    const QString prefix = QStringLiteral("Exception: ");
    // Removes the first occurrence wherever it stands, so "Exception: no camera" is shown as "no
    // camera". A text with nothing left after trimming falls back to the general one.
    if (const qsizetype at = text.indexOf(prefix); at >= 0) {
        text.remove(at, prefix.size());
    }
    text = text.trimmed();
    return text.isEmpty() ? texts::kStartFailed : text;
}

// Writes the raw error text, which the operator does not see, to the log. An exception_ptr can
// only be examined by throwing it again.
void CameraPreviewController::_logStartFailure(std::exception_ptr failure) const
{
    const std::shared_ptr<AppLogService> log = _container.read(appLogServiceProvider);
    if (!log) {
        return;
    }
    QString raw;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        raw = QString::fromUtf8(error.what());
    } catch (...) {
        raw = QStringLiteral("unknown");
    }
    log->warning(QStringLiteral("camera"), QStringLiteral("末端画面启动失败：") + raw);
}

void CameraPreviewController::_scheduleIdleShutdown()
{
    const std::optional<Target> target = _stateTarget();
    // An armed timer is left as it is, so the delay counts from when it was first armed and
    // repeated calls do not prolong it.
    if (!_started || !target || _watched() || _idleStopTimer) {
        return;
    }
    const quint64 generation = _generation;
    _idleStopTimer = _clock.startPeriodic(_timings.idleStopDelay, [this, target = *target, generation] {
        _idleStopTimer.reset();
        if (!_started || _watched()) {
            return;
        }
        startGuarded(_onIdleStop(target, generation));
    });
}

QCoro::Task<void> CameraPreviewController::_onIdleStop(Target target, quint64 generation)
{
    QPointer<CameraPreviewController> self(this);
    co_await _stopPreview(target);
    // While the stop was queued the arm may have changed or a recovery begun; their state must not
    // be overwritten with a pause.
    if (!self || _disposed || _generation != generation) {
        co_return;
    }
    _clearRunFlags();
    _update({.statusMessage = texts::kPaused,
             .requestInFlight = false,
             .starting = false,
             .paused = true,
             .clearFrame = true,
             .clearLastFrameReceivedAt = true,
             .clearEstimatedFps = true});
    // A viewer may have come back during the stop. With _started now cleared, this begins a fresh
    // start for them; without a viewer it changes nothing.
    _reevaluateActivity();
}

void CameraPreviewController::_ensurePreviewLoopRunning()
{
    if (!_frameTimer) {
        _startPreviewLoop();
    }
}

void CameraPreviewController::_startPreviewLoop()
{
    _frameTimer.reset();
    // The first frame is requested at once instead of after one interval.
    startGuarded(_fetchPreviewFrame());
    _frameTimer = _clock.startPeriodic(_timings.frameInterval, [this] { startGuarded(_fetchPreviewFrame()); });
}

// Does not cancel a request in flight. _frameRequest stays set until that one returns, so a viewer
// who comes back quickly does not cause two overlapping requests.
void CameraPreviewController::_stopPreviewLoop()
{
    _frameTimer.reset();
    if (!_disposed && _state.requestInFlight) {
        _update({.requestInFlight = false});
    }
}

// Tells whether a missing frame still counts as starting up. Once the deadline has passed it
// returns false and the callers publish starting as false; were that left true, the removed
// deadline would read as still waiting for readiness.
bool CameraPreviewController::_keepStartupState()
{
    if (!_state.starting) {
        return false;
    }
    if (!_startupGraceDeadline) {
        return true;
    }
    if (_clock.monotonicMicros() < *_startupGraceDeadline) {
        return true;
    }
    _startupGraceDeadline.reset();
    return false;
}

QCoro::Task<void> CameraPreviewController::_fetchPreviewFrame()
{
    // Timer ticks that arrive while a request is open are dropped, so a slow link lowers the frame
    // rate instead of piling up requests.
    if (_disposed || !_state.ip || !_state.cameraId || _frameRequest || !_watched()) {
        co_return;
    }
    QPointer<CameraPreviewController> self(this);
    const std::shared_ptr<CameraPreviewService> service = _service;
    const quint64 generation = _generation;
    const QString cameraId = *_state.cameraId;
    const QString ip = *_state.ip;
    _frameRequest = true;
    _update({.requestInFlight = true});

    std::optional<QByteArray> frame;
    bool failed = false;
    try {
        frame = co_await service->fetchPreviewFrameBytes(cameraId, ip);
    } catch (...) {
        // A frame request's own text is never shown: the preview says in its words what the viewer sees.
        failed = true;
    }
    if (!self || _disposed) {
        co_return;
    }
    // A frame for another arm, or one arriving after the last viewer left, is discarded.
    if (_generation == generation && _watched()) {
        const bool autoDetect = _state.cameraConnectionMode == CameraConnectionMode::autoDetect;
        if (failed) {
            // A failed request keeps the picture already shown, so a single lost frame does not
            // make the preview flicker. Both checks are needed: _hasFrame stays set after an empty
            // answer has removed the picture from the state.
            if (_hasFrame && _state.hasFrame()) {
                _update({.requestInFlight = false});
            } else {
                const bool startup = _keepStartupState();
                _update({.statusMessage = startup      ? _openingText()
                                          : autoDetect ? texts::kFrameFailedAutoDetect
                                                       : texts::kFrameFailed,
                         .requestInFlight = false,
                         .starting = startup,
                         .paused = false});
            }
        } else if (!frame) {
            // An empty answer, unlike a failed request, removes the picture.
            const bool startup = _keepStartupState();
            _update({.statusMessage = startup      ? _openingText()
                                      : autoDetect ? texts::kNoCameraDetected
                                                   : texts::kNotReady,
                     .requestInFlight = false,
                     .starting = startup,
                     .paused = false,
                     .clearFrame = true});
        } else {
            _acceptFrame(*frame);
        }
    }
    // Releases the slot even when nobody watches any more, or polling could not resume. Under a
    // newer generation the flag belongs to another request and is left alone.
    if (_generation == generation) {
        _frameRequest = false;
        if (_state.requestInFlight) {
            _update({.requestInFlight = false});
        }
    }
}

void CameraPreviewController::_acceptFrame(const QByteArray &frame)
{
    // The rate is measured on the monotonic clock, so that a wall-clock step cannot fake a burst or a stall;
    // the arrival time shown to the operator stays wall-clock.
    const qint64 nowMicros = _clock.monotonicMicros();
    if (_lastFrameMonotonic) {
        const qint64 elapsedMs = (nowMicros - *_lastFrameMonotonic) / 1000;
        // Frames less than 1 ms apart give 0 here and would divide by zero; they leave the rate as
        // it is.
        if (elapsedMs > 0) {
            const double instant = 1000.0 / static_cast<double>(elapsedMs);
            // The first measured interval sets the rate directly. For example, 33 ms gives about
            // 30.3; a following 50 ms gives 20, and the smoothed rate becomes 0.7 * 30.3 + 0.3 *
            // 20, about 27.2.
            _smoothedRate = _smoothedRate ? kRateKeep * *_smoothedRate + kRateTake * instant : instant;
        }
    }
    _lastFrameMonotonic = nowMicros;
    std::optional<double> publish = _state.estimatedFps;
    // The rate is updated with the frames but shown at most once per publish interval, so the
    // number stays readable; in between, the old value is carried on. A first value is shown
    // without waiting.
    if (_smoothedRate &&
        (!_lastRatePublication || nowMicros - *_lastRatePublication >= microsOf(_timings.ratePublishInterval) ||
         !_state.estimatedFps)) {
        publish = _smoothedRate;
        _lastRatePublication = nowMicros;
    }
    _hasFrame = true;
    _startupGraceDeadline.reset();
    _update({.frameBytes = frame,
             .statusMessage = texts::kConnected,
             .requestInFlight = false,
             .starting = false,
             .lastFrameReceivedAt = _clock.now(),
             .estimatedFps = publish,
             .paused = false});
}

void CameraPreviewController::setPageVisible(bool visible)
{
    if (_disposed || visible == _pageVisible) {
        return;
    }
    _pageVisible = visible;
    _reevaluateActivity();
}

// Has no effect without a viewer, as both the fetch and the preparation return when nobody
// watches.
QCoro::Task<void> CameraPreviewController::refreshPreview()
{
    // A camera configured as absent is never started, not even by hand.
    if (_disposed || !_state.hasTarget() || _state.cameraConnectionMode == CameraConnectionMode::disconnected) {
        co_return;
    }
    if (_started) {
        co_await _fetchPreviewFrame();
    } else {
        co_await _preparePreviewAndStart(*_stateTarget());
    }
}

QCoro::Task<void> CameraPreviewController::recoverAfterCalibrationExit()
{
    if (_disposed || !_state.hasTarget() || _state.cameraConnectionMode == CameraConnectionMode::disconnected) {
        co_return;
    }
    _idleStopTimer.reset();
    // Makes frame requests and starts from before the calibration outdated, so their late results
    // cannot touch the state set below.
    ++_generation;
    _stopPreviewLoop();
    _clearRunFlags();
    const bool watched = _watched();
    _update({.statusMessage = watched ? _openingText() : texts::kPaused,
             .requestInFlight = false,
             .starting = watched,
             .paused = !watched,
             .clearFrame = true,
             .clearLastFrameReceivedAt = true,
             .clearEstimatedFps = true});
    if (watched) {
        co_await _preparePreviewAndStart(*_stateTarget());
    }
}

// May be called more than once, by the owner and again by the destructor; later calls return at
// once.
void CameraPreviewController::dispose()
{
    if (_disposed) {
        return;
    }
    // A start still under way sees the changed number and stops the runtime it has just brought
    // up.
    ++_generation;
    const bool stopDue = _started && _rememberedTarget;
    _frameTimer.reset();
    _idleStopTimer.reset();
    _robotSubscription.reset();
    _overlaySubscription.reset();
    _disposed = true;
    if (stopDue) {
        // Queued before the service is disposed below.
        _queueStop(*_rememberedTarget);
    }
    _service->dispose();
}

} // namespace kestrix
