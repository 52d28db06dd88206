#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrix {

// What the camera preview runtime on the arm says about itself, read from its health reply or from the
// acknowledgement of a start or stop command. A plain value.
struct CameraPreviewRuntimeStatus {
    // Never empty; "ready" means frames can be fetched.
    QString status;
    bool ok = false;
    std::optional<QString> reason;
    std::optional<QString> cameraId;
    std::optional<QString> version;

    // Needs a non-empty "status" and a boolean "ok"; a FormatException names what is missing.
    static CameraPreviewRuntimeStatus fromHealthJson(const QJsonObject &json);
    // Needs a non-empty "status"; the runtime is ok unless it answered "rejected" or "error".
    static CameraPreviewRuntimeStatus fromControlJson(const QJsonObject &json);

    bool operator==(const CameraPreviewRuntimeStatus &) const = default;
};

} // namespace kestrix
