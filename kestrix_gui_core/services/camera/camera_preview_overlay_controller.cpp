#include "kestrix_gui_core/services/camera/camera_preview_overlay_controller.h"

#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

namespace kestrix {

CameraPreviewOverlayController::CameraPreviewOverlayController(
    ProviderContainer &container, std::shared_ptr<CameraPreviewOverlayStorageService> storage)
    : _container(container), _storageService(std::move(storage))
{
    _saveTimer.setSingleShot(true);
    _saveTimer.setInterval(kSaveDelay);
    connect(&_saveTimer, &QTimer::timeout, this, [this] { startGuarded(_persistNow()); });

    _state.cameraAvailable = isCameraAvailable(_container.read(selectedRobotProvider));
    _persistedLayout = _state.toPersistedState();
    _container.set(cameraPreviewOverlayProvider, _state);
    _robotSubscription = _container.listen(selectedRobotProvider, [this](const std::optional<OrderedTextMap> &robot) {
        const bool available = isCameraAvailable(robot);
        if (available != _state.cameraAvailable) {
            CameraPreviewOverlayState next = _state;
            next.cameraAvailable = available;
            _replaceState(next);
        }
    });
    // After the constructor, as the restore may finish at once and must see the finished controller.
    QMetaObject::invokeMethod(this, [this] { startGuarded(_restoreState()); }, Qt::QueuedConnection);
}

CameraPreviewOverlayController::~CameraPreviewOverlayController()
{
    dispose();
}

bool CameraPreviewOverlayController::isCameraAvailable(const std::optional<OrderedTextMap> &selectedRobot)
{
    return selectedRobot.has_value() &&
           selectedRobot->value(QStringLiteral("camera_connection_mode")) != QLatin1String("disconnected");
}

void CameraPreviewOverlayController::show()
{
    CameraPreviewOverlayState next = _state;
    next.enabled = true;
    _replaceState(next, true);
}

void CameraPreviewOverlayController::hide()
{
    CameraPreviewOverlayState next = _state;
    next.enabled = false;
    _replaceState(next, true);
}

void CameraPreviewOverlayController::setSizeTier(CameraPreviewOverlaySizeTier tier)
{
    _sizeTouched = true;
    if (tier == _state.sizeTier) {
        return;
    }
    CameraPreviewOverlayState next = _state;
    next.sizeTier = tier;
    _replaceState(next, true);
}

void CameraPreviewOverlayController::setOffset(QPointF offset)
{
    _offsetTouched = true;
    CameraPreviewOverlayState next = _state;
    next.offset = offset;
    _replaceState(next, true);
}

void CameraPreviewOverlayController::_replaceState(CameraPreviewOverlayState next, bool persist)
{
    if (_disposed) {
        return;
    }
    _state = std::move(next);
    _persistedLayout = _state.toPersistedState();
    _container.set(cameraPreviewOverlayProvider, _state);
    if (persist) {
        _schedulePersist();
    }
}

QCoro::Task<void> CameraPreviewOverlayController::_restoreState()
{
    QPointer<CameraPreviewOverlayController> self(this);
    const std::shared_ptr<CameraPreviewOverlayStorageService> storage = _storageService;
    const CameraPreviewOverlayLayoutState loaded = co_await storage->loadState();
    if (!self || _disposed) {
        co_return;
    }
    _restored = true;
    CameraPreviewOverlayState next = _state;
    next.offset = _offsetTouched ? _persistedLayout.offset : loaded.offset;
    next.sizeTier = _sizeTouched ? _persistedLayout.sizeTier : loaded.sizeTier;
    _replaceState(next);
    // A write that fell due while the restore ran waited for it.
    if (_writeAgain) {
        _writeAgain = false;
        co_await _persistNow();
    }
}

void CameraPreviewOverlayController::_schedulePersist()
{
    _saveTimer.start();
}

QCoro::Task<void> CameraPreviewOverlayController::_persistNow()
{
    _saveTimer.stop();
    // One write at a time, never before the restore: a write that falls due meanwhile is done afterwards with
    // the layout of that moment.
    if (_writing || !_restored) {
        _writeAgain = true;
        co_return;
    }
    QPointer<CameraPreviewOverlayController> self(this);
    const std::shared_ptr<CameraPreviewOverlayStorageService> storage = _storageService;
    _writing = true;
    do {
        _writeAgain = false;
        try {
            co_await storage->saveState(_persistedLayout);
        } catch (...) {
            // The layout in memory stays; the next change tries again.
        }
        if (!self) {
            co_return;
        }
    } while (_writeAgain && !_disposed);
    _writing = false;
}

void CameraPreviewOverlayController::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    _robotSubscription.reset();
    // The application is quitting: a drag that ended a moment ago must still be kept, so the write happens
    // here rather than in a task nobody would run.
    if (_saveTimer.isActive() || _writeAgain) {
        _saveTimer.stop();
        try {
            _storageService->saveStateNow(_persistedLayout);
        } catch (...) {
        }
    }
}

} // namespace kestrix
