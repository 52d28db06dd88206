#include "kestrix_gui_core/services/trajectory/trajectory_executor_state.h"

namespace kestrix {

// Maps each state to a fixed lower-case text through a switch without a default, so a compiler
// that checks enum switches can point out a state added without a name.
QString enumName(TrajectoryExecutorState state)
{
    switch (state) {
    case TrajectoryExecutorState::idle:
        return QStringLiteral("idle");
    case TrajectoryExecutorState::running:
        return QStringLiteral("running");
    case TrajectoryExecutorState::paused:
        return QStringLiteral("paused");
    case TrajectoryExecutorState::completed:
        return QStringLiteral("completed");
    case TrajectoryExecutorState::error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the five enumerators; the result is then a null string.
    return {};
}

} // namespace kestrix
