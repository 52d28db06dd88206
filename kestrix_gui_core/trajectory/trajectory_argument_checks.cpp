/*
 * Rejects NaN and infinities by throwing an ArgumentException, with the value rendered by the
 * general QVariant formatter so that error texts share one number format.
 */
#include "kestrix_gui_core/trajectory/trajectory_argument_checks.h"

#include "kestrix_gui_core/utils/argument_exception.h"
#include "kestrix_gui_core/utils/value_text.h"

#include <cmath>

namespace kestrix {

QString argumentValueText(double value)
{
    return valueText(QVariant(value));
}

void requireFiniteArgument(const QString &name, double value)
{
    if (!std::isfinite(value)) {
        throw ArgumentException(name, argumentValueText(value), QStringLiteral("must be finite"));
    }
}

} // namespace kestrix
