#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// The kind of a generated Cartesian trajectory; stored and recorded by its name only.
enum class TrajectoryType { line, circle };

// "line" or "circle".
QString enumName(TrajectoryType type);
// The type of that exact name, or none.
std::optional<TrajectoryType> trajectoryTypeFromName(const QString &name);

} // namespace kestrix
