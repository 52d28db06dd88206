#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/utils/ordered_text_map.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrix {

// What the camera preview of the selected arm shows and is doing: the last JPEG frame, the status text, whether
// a frame request runs, whether the preview is opening or paused, when the last frame arrived and the smoothed
// rate, and the arm it belongs to. Published by CameraPreviewController through cameraPreviewControllerProvider;
// the camera page, the floating preview and the status bar's camera chip read it. Immutable value.
struct CameraPreviewViewState {
    std::optional<QByteArray> frameBytes;
    QString statusMessage;
    bool requestInFlight = false;
    bool starting = false;
    std::optional<QDateTime> lastFrameReceivedAt;
    std::optional<double> estimatedFps;
    bool paused = false;
    CameraConnectionMode cameraConnectionMode = CameraConnectionMode::autoDetect;
    std::optional<QString> ip;
    std::optional<QString> serial;
    std::optional<QString> cameraId;

    // The state of the selected-robot record before anything happened (none: no arm selected).
    static CameraPreviewViewState initial(const std::optional<OrderedTextMap> &selectedRobot);

    struct Changes {
        std::optional<QByteArray> frameBytes;
        std::optional<QString> statusMessage;
        std::optional<bool> requestInFlight;
        std::optional<bool> starting;
        std::optional<QDateTime> lastFrameReceivedAt;
        std::optional<double> estimatedFps;
        std::optional<bool> paused;
        bool clearFrame = false;
        bool clearLastFrameReceivedAt = false;
        bool clearEstimatedFps = false;
    };
    // The arm and its camera never change here; only `initial` sets them.
    CameraPreviewViewState copyWith(const Changes &changes) const;

    bool hasFrame() const { return frameBytes.has_value(); }
    bool hasTarget() const { return ip && serial && cameraId; }
    bool operator==(const CameraPreviewViewState &other) const = default;
};

// The camera mode of a selected-robot record: "connected", "disconnected", anything else auto-detect.
CameraConnectionMode cameraConnectionModeOfRecord(const std::optional<OrderedTextMap> &selectedRobot);

} // namespace kestrix
