/*
 * Formats a point as text with three decimals, so 0.3504 prints as 0.350.
 */
#include "kestrix_gui_core/trajectory/point_3d.h"

namespace kestrix {

QString Point3D::toString() const
{
    return QStringLiteral("Point3D(%1, %2, %3)")
        .arg(QString::number(_x, 'f', 3), QString::number(_y, 'f', 3), QString::number(_z, 'f', 3));
}

} // namespace kestrix
