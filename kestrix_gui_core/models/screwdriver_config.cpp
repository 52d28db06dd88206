/*
 * Reads, bounds and formats the two screwdriver speeds, passing each value read from JSON through
 * normalizeScrewdriverVelocity.
 */
#include "kestrix_gui_core/models/screwdriver_config.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

double normalizeScrewdriverVelocity(std::optional<double> value, double fallback)
{
    // Checked before the clamp, which would turn infinity into a limit instead of the fallback and
    // cannot bring NaN into range.
    if (!value || !std::isfinite(*value)) {
        return fallback;
    }
    // -3 becomes 0.1 and 50 becomes 20.0; the fallback above is returned unclamped.
    return std::clamp(*value, ScrewdriverConfig::kMinVelocity, ScrewdriverConfig::kMaxVelocity);
}

ScrewdriverConfig ScrewdriverConfig::fromJson(const QJsonObject &json)
{
    // Each speed falls back on its own: an unreadable maxVelocity gives 6.0 and leaves
    // defaultVelocity untouched.
    return ScrewdriverConfig(normalizeScrewdriverVelocity(
                                 numberFromValueText(json.value(QStringLiteral("defaultVelocity"))), kDefaultVelocity),
                             normalizeScrewdriverVelocity(
                                 numberFromValueText(json.value(QStringLiteral("maxVelocity"))), kDefaultMaxVelocity));
}

QJsonObject ScrewdriverConfig::toJson() const
{
    return QJsonObject{{QStringLiteral("defaultVelocity"), _defaultVelocity},
                       {QStringLiteral("maxVelocity"), _maxVelocity}};
}

QString ScrewdriverConfig::defaultVelocityString() const
{
    return QString::number(_defaultVelocity, 'f', 1);
}

QString ScrewdriverConfig::maxVelocityString() const
{
    return QString::number(_maxVelocity, 'f', 1);
}

} // namespace kestrix
