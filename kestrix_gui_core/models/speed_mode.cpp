/*
 * Maps speed mode names to motion scales and ranks the modes by their position in one ordered
 * list.
 */
#include "kestrix_gui_core/models/speed_mode.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

const QStringList &speedModes()
{
    // slowerSpeedMode uses the index as rank, so this order must agree with the scales in
    // speedScaleForMode.
    static const QStringList modes{kSpeedModeSafe, kSpeedModeNormal, kSpeedModeSport};
    return modes;
}

std::optional<double> speedScaleForMode(const QString &mode)
{
    if (mode == kSpeedModeSafe) {
        return 0.15;
    }
    if (mode == kSpeedModeNormal) {
        return 0.5;
    }
    if (mode == kSpeedModeSport) {
        return 1.0;
    }
    return std::nullopt;
}

double requireSpeedScaleForMode(const QString &mode)
{
    if (const std::optional<double> scale = speedScaleForMode(mode)) {
        return *scale;
    }
    throw FormatException(QStringLiteral("不支持的速度模式: ") + mode);
}

QString slowerSpeedMode(const QString &first, const QString &second)
{
    const qsizetype firstRank = speedModes().indexOf(first);
    const qsizetype secondRank = speedModes().indexOf(second);
    // indexOf gives -1 for an unknown name; unchecked, that would rank slowest and the unknown
    // name itself would be returned.
    if (firstRank < 0 || secondRank < 0) {
        return kSpeedModeSafe;
    }
    // For "sport" (2) and "normal" (1) the result is "normal".
    return firstRank <= secondRank ? first : second;
}

} // namespace kestrix
