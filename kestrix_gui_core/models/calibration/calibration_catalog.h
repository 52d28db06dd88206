#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// What the calibration runtime offers to calibrate with: its cameras, their intrinsics profiles and the boards
// it can detect. Keys that are checked but not kept are validated all the same, so a reply the runtime could
// not use is refused here. Immutable values.
namespace kestrix {

struct CalibrationCameraInfo {
    QString cameraId;
    QString displayName;
    std::optional<QString> defaultProfileId;

    static CalibrationCameraInfo fromJson(const QJsonObject &json);

    friend bool operator==(const CalibrationCameraInfo &, const CalibrationCameraInfo &) = default;
};

struct CalibrationProfile {
    QString profileId;
    QString cameraId;
    std::optional<QString> source;

    static CalibrationProfile fromJson(const QJsonObject &json);

    friend bool operator==(const CalibrationProfile &, const CalibrationProfile &) = default;
};

struct CalibrationBoardPreset {
    QString boardId;
    qint64 squaresX = 0;
    qint64 squaresY = 0;

    static CalibrationBoardPreset fromJson(const QJsonObject &json);

    friend bool operator==(const CalibrationBoardPreset &, const CalibrationBoardPreset &) = default;
};

} // namespace kestrix
