#pragma once

#include "kestrix_gui_core/communication/robot_latency.h"

#include <QColor>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrix {

// The state colours of the status bar; each carries a meaning, not a decoration.
namespace ShellColors {
// Live, connected, working.
inline const QColor kCyanAccent{0x18, 0xFF, 0xFF};
// Needs attention; also the sport speed mode and the developer chip.
inline const QColor kOrangeAccent{0xFF, 0xAB, 0x40};
// Neutral: not in use, waiting, unknown.
inline const QColor kNeutral{255, 255, 255, 179};
inline const QColor kGreenAccent{0x69, 0xF0, 0xAE};
inline const QColor kLightBlueAccent{0x40, 0xC4, 0xFF};
} // namespace ShellColors

// A short state text of one status chip and its state colour. Built by the summary functions
// below from provider values; immutable value read by the status bar.
struct ShellSummary {
    QString level;
    QColor color;

    bool operator==(const ShellSummary &other) const = default;
};

// What the camera chip knows of the preview of the selected arm's camera.
struct CameraPreviewInputs {
    bool cameraAvailable = false;
    bool paused = false;
    bool starting = false;
    bool hasPicture = false;
    std::optional<QDateTime> pictureArrivedAt;
    QDateTime now;
    bool floatingEnabled = false;
    bool floatingHasCamera = false;
    bool cameraTabSelected = false;
    QString statusText;
    bool requestInFlight = false;
};

ShellSummary connectionSummary(const QString &statusText, double stateHz);
// Without a controller address the link quality is not measured.
ShellSummary latencySummary(const std::optional<QString> &controllerAddress, const RobotLatency &latency);
ShellSummary speedSummary(const QString &speedMode);
ShellSummary cameraSummary(const CameraPreviewInputs &inputs);
// Widest the device chip's value may grow, in logical pixels, for a window width.
double deviceValueMaxWidth(double windowWidth);

} // namespace kestrix
