#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace kestrix {

// A pose matrix as the workstation services write it: rows of numbers, row-major, translation in metres in the
// last column, in the robot base frame. Only exactly 4 rows of exactly 4 numbers make a pose.
using PoseMatrixRows = QList<QList<double>>;

// One coordinate frame a page asks the point-cloud view to draw and to list in its legend. An immutable record
// the pages build; a frame whose matrix is not 4 × 4 is neither drawn nor listed.
struct SceneFrameOverlay {
    QString label;
    PoseMatrixRows matrix;
    QColor color;
    double scale = 1.0;
    bool showGhostGripper = false;
    std::optional<double> ghostGripperWidthMm;

    bool operator==(const SceneFrameOverlay &) const = default;

    // A frame as QML passes it: a map with "label", "matrix" (a list of rows), "color", "scale",
    // "showGhostGripper" and "ghostGripperWidthMm"; missing optional keys take their defaults.
    static SceneFrameOverlay fromVariantMap(const QVariantMap &map);
    // The same map, as a page hands its frames to the view.
    QVariantMap toVariantMap() const;
};

// The frames as QML hands them on, one map of toVariantMap each.
QVariantList sceneFrameOverlaysToVariant(const QList<SceneFrameOverlay> &frames);

// The rows of a matrix given as a list of lists of numbers (from QML); a row with anything but finite numbers
// comes out empty, so that the pose check refuses it.
PoseMatrixRows poseMatrixRowsFromVariant(const QVariant &value);

// Exactly 4 rows of exactly 4 finite numbers.
bool isValidPoseMatrix(const std::optional<PoseMatrixRows> &matrix);

} // namespace kestrix
