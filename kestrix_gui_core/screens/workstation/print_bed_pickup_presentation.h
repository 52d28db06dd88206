#pragma once

#include "kestrix_gui_core/models/grasp/scene_frame_overlay.h"
#include "kestrix_gui_core/models/pose.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

class PrintBedPickupScreenState;

// How the print-bed pickup page words and draws its state: the summary cards, the selection and readiness lines,
// the scene inputs and the key frames. Pure functions of the state they are given.
namespace PrintBedPickupPresentation {

// "A1 样例流程：ready gate -> scan -> estimate -> pickup plan", the stage card's line while nothing runs.
QString stageHint();
// "状态: <status> · 打印机 <n> · 工艺 <n>"; empty without a health reply.
QString healthLine(const PrintBedPickupScreenState &state);

QString phaseDetail(const PrintBedPickupScreenState &state);
QString recipeValue(const PrintBedPickupScreenState &state);
QString recipeDetail(const PrintBedPickupScreenState &state);
QString estimateValue(const PrintBedPickupScreenState &state);
QString estimateDetail(const PrintBedPickupScreenState &state);
QString planValue(const PrintBedPickupScreenState &state);
QString planDetail(const PrintBedPickupScreenState &state);
// The printer's model and observation poses, the recipe's layout and bed clearance; empty with neither selected.
QString selectionSummary(const PrintBedPickupScreenState &state);

// "<prefix> <value rounded> °C" for a number under `key`; "<prefix> --" when it is absent or not a number.
QString temperatureText(const QString &prefix, const QJsonObject &reportedState, const QString &key);

// The estimate's session, else the scan's; none without either.
std::optional<QString> sessionId(const PrintBedPickupScreenState &state);
// The frames the 3D view draws, each present only when its source is: the current end effector, the build
// plate, the printed part and the plan's grasp, grasp point, lift and outfeed place.
QList<SceneFrameOverlay> _buildOverlays(const PrintBedPickupScreenState &state, const std::optional<Pose> &pose);

} // namespace PrintBedPickupPresentation

} // namespace kestrix
