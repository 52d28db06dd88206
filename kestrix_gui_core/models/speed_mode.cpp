#include "kestrix_gui_core/models/speed_mode.h"

namespace kestrix {

const QStringList &speedModes()
{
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

QString slowerSpeedMode(const QString &first, const QString &second)
{
    const qsizetype firstRank = speedModes().indexOf(first);
    const qsizetype secondRank = speedModes().indexOf(second);
    if (firstRank < 0 || secondRank < 0) {
        return kSpeedModeSafe;
    }
    return firstRank <= secondRank ? first : second;
}

} // namespace kestrix
