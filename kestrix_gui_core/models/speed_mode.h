#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrix {

// The speed modes the operator chooses from, by their stored names; shared by the manual pages,
// the workstation tasks, the exit flow and the status bar.
inline const QString kSpeedModeSafe = QStringLiteral("safe");
inline const QString kSpeedModeNormal = QStringLiteral("normal");
inline const QString kSpeedModeSport = QStringLiteral("sport");

// The modes from slowest to fastest.
const QStringList &speedModes();

// The motion "speed_scale" of a mode (0.15, 0.5, 1.0), or none for a name that is no mode.
std::optional<double> speedScaleForMode(const QString &mode);

// The same for a mode that must be one: the block program executor and the workstation tasks move the arm
// at it. Throws FormatException "不支持的速度模式: " and the name for anything else.
double requireSpeedScaleForMode(const QString &mode);

// Of two modes the one that moves an arm less fast; an unknown name counts as the slowest.
QString slowerSpeedMode(const QString &first, const QString &second);

} // namespace kestrix
