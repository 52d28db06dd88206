#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrix {

// What the camera preview of the selected arm shows and is doing: the last picture (JPEG bytes), the
// status text the preview sets, whether a frame request is in flight, whether the preview is starting
// or paused, and when the last picture arrived. Published by the camera preview controller through
// cameraPreviewControllerProvider; the status bar's camera chip reads it. Immutable value.
struct CameraPreviewState {
    std::optional<QByteArray> lastPicture;
    QString statusText;
    bool requestInFlight = false;
    bool starting = false;
    std::optional<QDateTime> lastPictureAt;
    bool paused = false;

    bool hasPicture() const { return lastPicture.has_value(); }
    bool operator==(const CameraPreviewState &other) const = default;
};

} // namespace kestrix
