/*
 * Checks the four limits in turn and throws at the first bad one, so a single call reports a
 * single field.
 */
#include "kestrix_gui_core/trajectory/velocity_constraints.h"

#include "kestrix_gui_core/trajectory/trajectory_argument_checks.h"
#include "kestrix_gui_core/utils/argument_exception.h"

#include <cmath>
#include <utility>

namespace kestrix {

void VelocityConstraints::validate() const
{
    // The array order decides which field is reported when several are bad, so it must follow the
    // declaration order the header promises.
    const std::pair<const char *, double> fields[] = {{"maxLinearVelocity", maxLinearVelocity},
                                                      {"maxLinearAcceleration", maxLinearAcceleration},
                                                      {"maxAngularVelocity", maxAngularVelocity},
                                                      {"maxAngularAcceleration", maxAngularAcceleration}};
    for (const auto &[name, value] : fields) {
        // Infinity is greater than zero, so the comparison alone would let it through.
        if (!std::isfinite(value) || !(value > 0.0)) {
            throw ArgumentException(QString::fromLatin1(name), argumentValueText(value),
                                    QStringLiteral("must be finite and greater than zero"));
        }
    }
}

} // namespace kestrix
