/*
 * Maps the editor mode to its recorded name and back; the reverse lookup compares against the
 * forward mapping, so the two agree, and case matters.
 */
#include "kestrix_gui_core/screens/trajectory/trajectory_editor_mode.h"

namespace kestrix {

QString enumName(TrajectoryEditorMode mode)
{
    return mode == TrajectoryEditorMode::line ? QStringLiteral("line") : QStringLiteral("circle");
}

std::optional<TrajectoryEditorMode> trajectoryEditorModeFromName(const QString &name)
{
    for (TrajectoryEditorMode mode : {TrajectoryEditorMode::circle, TrajectoryEditorMode::line}) {
        if (name == enumName(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

} // namespace kestrix
