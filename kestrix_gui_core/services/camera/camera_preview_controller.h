#pragma once

#include "kestrix_gui_core/models/camera/camera_preview_view_state.h"
#include "kestrix_gui_core/providers/camera_preview_providers.h"
#include "kestrix_gui_core/services/camera/camera_preview_control_chain.h"
#include "kestrix_gui_core/services/camera/camera_preview_overlay_controller.h"
#include "kestrix_gui_core/services/camera/camera_preview_service_provider.h"
#include "kestrix_gui_core/utils/clock.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace kestrix {

class AppLogService;

// Keeps the wrist camera preview of the selected arm running exactly while somebody looks at it (the camera
// page or the floating preview), and publishes what there is to show into cameraPreviewControllerProvider. It
// starts the preview runtime on the arm when a viewer comes, polls a frame every 33 ms while one remains, pauses
// at once when the last one leaves and stops the runtime 12 s later. A change of arm, address, camera or camera
// mode resets everything. Lives as long as the application scope, in cameraPreviewControllerInstanceProvider.
class CameraPreviewController : public QObject {
    Q_OBJECT

public:
    struct Timings {
        std::chrono::milliseconds frameInterval{33};
        std::chrono::milliseconds idleStopDelay{12000};
        std::chrono::milliseconds startupGrace{2000};
        std::chrono::milliseconds ratePublishInterval{500};
    };

    CameraPreviewController(ProviderContainer &container, std::shared_ptr<CameraPreviewService> service);
    CameraPreviewController(ProviderContainer &container, std::shared_ptr<CameraPreviewService> service,
                            Clock &clock, Timings timings);
    ~CameraPreviewController() override;

    const CameraPreviewViewState &state() const { return _state; }

    // The camera page reports that it became visible or was removed.
    void setPageVisible(bool visible);
    // "刷新": one frame now while the runtime is started, else start it. Nothing while the camera is configured
    // as absent.
    QCoro::Task<void> refreshPreview();
    // After the hand-eye calibration released the camera: reset without a stop and restart when watched.
    QCoro::Task<void> recoverAfterCalibrationExit();
    // Drops all work, queues the final stop of a started runtime and closes the service's HTTP client.
    void dispose();

    // The text a start failure shows: the preview's own and format texts as they are, a failure of the link
    // itself (a time-out, a socket error naming the address) as the general start failure.
    static QString humanizeRuntimeError(std::exception_ptr failure);

private:
    struct Target {
        QString ip;
        QString serial;
        QString cameraId;
    };

    void _setState(CameraPreviewViewState next);
    void _update(const CameraPreviewViewState::Changes &changes);
    void _syncRobot(const std::optional<OrderedTextMap> &record, bool force);
    void _reevaluateActivity();
    bool _watched() const { return _pageVisible || _overlayActive; }
    QString _openingText() const;
    std::optional<Target> _stateTarget() const;

    QCoro::Task<bool> _queueStart(Target target, quint64 generation);
    void _queueStop(const Target &target);
    QCoro::Task<void> _stopPreview(Target target);
    QCoro::Task<void> _preparePreviewAndStart(Target target);
    void _scheduleIdleShutdown();
    QCoro::Task<void> _onIdleStop(Target target, quint64 generation);

    void _ensurePreviewLoopRunning();
    void _startPreviewLoop();
    void _stopPreviewLoop();
    QCoro::Task<void> _fetchPreviewFrame();
    void _acceptFrame(const QByteArray &frame);
    bool _keepStartupState();
    void _clearRunFlags();
    void _logStartFailure(std::exception_ptr failure) const;

    ProviderContainer &_container;
    std::shared_ptr<CameraPreviewService> _service;
    Clock &_clock;
    Timings _timings;
    CameraPreviewViewState _state;

    bool _pageVisible = false;
    bool _overlayActive = false;
    bool _started = false;
    bool _preparing = false;
    bool _frameRequest = false;
    bool _hasFrame = false;
    bool _disposed = false;
    quint64 _generation = 0;
    std::shared_ptr<CameraPreviewControlChain> _controlChain = std::make_shared<CameraPreviewControlChain>();
    std::unique_ptr<ClockTimer> _frameTimer;
    std::unique_ptr<ClockTimer> _idleStopTimer;
    std::optional<qint64> _startupGraceDeadline; // monotonic µs
    std::optional<double> _smoothedRate;
    std::optional<qint64> _lastRatePublication; // monotonic µs
    std::optional<qint64> _lastFrameMonotonic;  // monotonic µs of the frame shown
    std::optional<Target> _rememberedTarget;
    ProviderSubscription _robotSubscription;
    ProviderSubscription _overlaySubscription;
};

inline const Provider<std::shared_ptr<CameraPreviewController>> cameraPreviewControllerInstanceProvider{
    "cameraPreviewControllerInstance", [](Ref &ref) {
        ref.read(cameraPreviewOverlayControllerProvider); // the floating preview publishes its state from now on
        auto controller =
            std::make_shared<CameraPreviewController>(ref.container(), ref.read(cameraPreviewServiceProvider));
        ref.onDispose([controller] { controller->dispose(); });
        return controller;
    }};

} // namespace kestrix
