#pragma once

#include <QString>

namespace kestrix {

// Where a Cartesian trajectory run of the executor stands. Only `running` has a timer; the trajectory
// stays loaded in `paused`, `completed` and `error`, and only a confirmed stop returns to `idle`.
enum class TrajectoryExecutorState { idle, running, paused, completed, error };

// "idle", "running", "paused", "completed", "error".
QString enumName(TrajectoryExecutorState state);

} // namespace kestrix
