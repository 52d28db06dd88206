#pragma once

#include "kestrix_gui_core/models/camera/camera_preview_overlay_layout_state.h"
#include "kestrix_gui_core/providers/provider_container.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kestrix {

// Reads and writes the settings file of the floating camera preview, "kestrix_gui/camera_preview_overlay.json"
// in the per-user application-support folder. Loading never fails (any problem gives the default layout);
// writing is atomic and may fail. Held by cameraPreviewOverlayStorageServiceProvider.
class CameraPreviewOverlayStorageService {
public:
    static constexpr qint64 kFileByteLimit = 1'048'576;

    // Without a folder function, applicationSupportFolder().
    explicit CameraPreviewOverlayStorageService(std::function<QString()> applicationSupportFolder = {});

    QCoro::Task<CameraPreviewOverlayLayoutState> loadState();
    QCoro::Task<void> saveState(CameraPreviewOverlayLayoutState layout);
    // The same write on the calling thread, for the flush at disposal.
    void saveStateNow(const CameraPreviewOverlayLayoutState &layout);

    // The settings file; creates its folder when missing.
    QString storageFilePath() const;

private:
    std::function<QString()> _applicationSupportFolder;
};

inline const Provider<std::shared_ptr<CameraPreviewOverlayStorageService>> cameraPreviewOverlayStorageServiceProvider{
    "cameraPreviewOverlayStorageService",
    [](Ref &) { return std::make_shared<CameraPreviewOverlayStorageService>(); }};

} // namespace kestrix
