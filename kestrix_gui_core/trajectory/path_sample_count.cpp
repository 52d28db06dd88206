/*
 * Turns a path length into a bounded number of samples, staying in floating point until the limit
 * has been checked.
 */
#include "kestrix_gui_core/trajectory/path_sample_count.h"

#include "kestrix_gui_core/trajectory/trajectory_argument_checks.h"
#include "kestrix_gui_core/utils/argument_exception.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

// Whole counts as integers ("500001"); one too large for that in its real form.
QString countText(double count)
{
    // Infinity and NaN fail this comparison as well, so they never reach the integer cast.
    return count < 1e15 ? QString::number(static_cast<qint64>(count)) : argumentValueText(count);
}

} // namespace

int pathSampleCount(double length, double maxLinearVelocity, double sampleRate)
{
    const double intervals = std::ceil(length / maxLinearVelocity * sampleRate);
    // One more sample than intervals: 0.25 m at 0.5 m/s and rate 100 gives 50 intervals and 51
    // samples.
    const double count = std::max(intervals + 1.0, 2.0);
    if (!(count <= kMaxPathSamples)) {
        throw ArgumentException(QStringLiteral("numPoints"), countText(count),
                                QStringLiteral("must not exceed %1").arg(kMaxPathSamples));
    }
    return static_cast<int>(count);
}

} // namespace kestrix
