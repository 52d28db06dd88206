#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// Which path the trajectory editor shows and builds; recorded by its name only.
enum class TrajectoryEditorMode { circle, line };

// "circle" or "line".
QString enumName(TrajectoryEditorMode mode);
// The mode of that exact name, or none.
std::optional<TrajectoryEditorMode> trajectoryEditorModeFromName(const QString &name);

} // namespace kestrix
