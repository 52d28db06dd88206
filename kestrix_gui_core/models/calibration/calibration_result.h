#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

// A solved hand-eye calibration: read from the calibration runtime after solving, applying or rolling back, and
// from the controller as the result in force on the arm. The 3D view places the camera from its matrix.
// Immutable value.
struct CalibrationResult {
    QString resultId;
    // The rigid transform from gripper (tool) into camera coordinates: four rows of four reals, row-major, the
    // translation in the last column of the first three rows.
    std::optional<QList<QList<double>>> gripperToCameraMatrix;
    std::optional<double> reprojectionRmsPx;
    std::optional<double> consistencyErrorMm;
    std::optional<double> consistencyAngleDeg;
    qint64 sampleCount = 0;

    static CalibrationResult fromJson(const QJsonObject &json);

    friend bool operator==(const CalibrationResult &, const CalibrationResult &) = default;
};

} // namespace kestrix
