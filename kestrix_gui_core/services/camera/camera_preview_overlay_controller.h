#pragma once

#include "kestrix_gui_core/models/camera_preview_overlay_state.h"
#include "kestrix_gui_core/providers/camera_preview_providers.h"
#include "kestrix_gui_core/services/camera/camera_preview_overlay_storage_service.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrix {

class OrderedTextMap;

// Keeps the floating camera preview's wish, camera availability, place and size, and publishes them into
// cameraPreviewOverlayProvider. The place and size are restored from the settings file at start (changes made
// before the restore finishes win) and written 180 ms after the last change of a burst, one write at a time.
// Lives as long as the application scope, in cameraPreviewOverlayControllerProvider.
class CameraPreviewOverlayController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSaveDelay{180};

    CameraPreviewOverlayController(ProviderContainer &container,
                                   std::shared_ptr<CameraPreviewOverlayStorageService> storage);
    ~CameraPreviewOverlayController() override;

    const CameraPreviewOverlayState &state() const { return _state; }
    // Whether the stored layout has been read (writes wait for it).
    bool restored() const { return _restored; }

    void show();
    void hide();
    void setSizeTier(CameraPreviewOverlaySizeTier tier);
    void setOffset(QPointF offset);

    // Flushes a pending write on the calling thread and stops; the provider runs it at disposal.
    void dispose();

    // Whether the selected-robot record has a camera the window could show.
    static bool isCameraAvailable(const std::optional<OrderedTextMap> &selectedRobot);

private:
    void _replaceState(CameraPreviewOverlayState next, bool persist = false);
    QCoro::Task<void> _restoreState();
    void _schedulePersist();
    QCoro::Task<void> _persistNow();

    ProviderContainer &_container;
    std::shared_ptr<CameraPreviewOverlayStorageService> _storageService;
    CameraPreviewOverlayState _state;
    CameraPreviewOverlayLayoutState _persistedLayout;
    bool _offsetTouched = false;
    bool _sizeTouched = false;
    bool _restored = false;
    bool _writing = false;
    bool _writeAgain = false;
    bool _disposed = false;
    QTimer _saveTimer;
    ProviderSubscription _robotSubscription;
};

inline const Provider<std::shared_ptr<CameraPreviewOverlayController>> cameraPreviewOverlayControllerProvider{
    "cameraPreviewOverlayController", [](Ref &ref) {
        auto controller = std::make_shared<CameraPreviewOverlayController>(
            ref.container(), ref.read(cameraPreviewOverlayStorageServiceProvider));
        ref.onDispose([controller] { controller->dispose(); });
        return controller;
    }};

} // namespace kestrix
