#pragma once

#include "kestrix_gui_core/providers/provider_container.h"

#include <QList>

#include <optional>

namespace kestrix {

// Joint rows (radians, joint 1 first) of one trajectory point each.
using TrajectoryJointRows = QList<QList<double>>;

// The trajectory the teaching page selected, drawn by 3D views that show trajectories.
inline const StateProvider<std::optional<TrajectoryJointRows>> selectedTrajectoryProvider{
    "selectedTrajectory", [](Ref &) { return std::optional<TrajectoryJointRows>{}; }};

} // namespace kestrix
