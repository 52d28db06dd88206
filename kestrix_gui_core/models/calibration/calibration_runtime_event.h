#pragma once

#include "kestrix_gui_core/models/calibration/calibration_session.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The live messages of the calibration runtime's event socket. Immutable values.
namespace kestrix {

// Quality figures of the current camera image; every figure may be missing.
struct CalibrationPreviewMetrics {
    std::optional<double> sharpness;
    std::optional<double> exposureScore;
    std::optional<bool> boardDetected;
    std::optional<qint64> detectedCorners;
    std::optional<qint64> poseFreshnessMs;
    std::optional<QString> message;

    static CalibrationPreviewMetrics fromJson(const QJsonObject &json);

    friend bool operator==(const CalibrationPreviewMetrics &, const CalibrationPreviewMetrics &) = default;
};

// One event. Metrics and samples may come nested or, for their own event types, as the message itself.
struct CalibrationRuntimeEvent {
    QString type;
    std::optional<CalibrationPreviewMetrics> metrics;
    std::optional<CalibrationSampleSummary> sample;
    // "hint", else "message".
    std::optional<QString> hint;
    // "errorMessage", else "reason".
    std::optional<QString> errorMessage;

    static CalibrationRuntimeEvent fromJson(const QJsonObject &json);

    friend bool operator==(const CalibrationRuntimeEvent &, const CalibrationRuntimeEvent &) = default;
};

} // namespace kestrix
