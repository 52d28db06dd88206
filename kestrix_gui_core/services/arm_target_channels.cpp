/*
 * Builds the key of an owner's channel and refuses submissions older than the newest observed on
 * it.
 */
#include "kestrix_gui_core/services/arm_target_channels.h"

namespace kestrix {

QString ArmTargetChannels::channelKey(const QString &owner, const QString &type)
{
    return owner + QLatin1Char(':') +
           (type == QLatin1String("move_once") ? QStringLiteral("arm") : QStringLiteral("tool"));
}

bool ArmTargetChannels::observe(const QString &channelKey, qint64 submission)
{
    // The default of -1 lets submission 0 pass first; an equal number passes again.
    if (submission < _newestObserved.value(channelKey, -1)) {
        return false;
    }
    _newestObserved.insert(channelKey, submission);
    return true;
}

} // namespace kestrix
