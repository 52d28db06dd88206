#include "kestrix_gui_core/trajectory/vector_3d.h"

#include <cmath>
#include <limits>

namespace kestrix {

namespace {

constexpr double kMinNormalizableLength = 1e-10;

} // namespace

double Vector3D::length() const
{
    // The three-argument hypot of libstdc++ scales by the largest component, which turns an
    // infinite one into NaN.
    if (std::isinf(_x) || std::isinf(_y) || std::isinf(_z)) {
        return std::numeric_limits<double>::infinity();
    }
    return std::hypot(_x, _y, _z);
}

Vector3D Vector3D::normalized() const
{
    const double norm = length();
    if (norm < kMinNormalizableLength) {
        return {};
    }
    return {_x / norm, _y / norm, _z / norm};
}

QString Vector3D::toString() const
{
    return QStringLiteral("Vector3D(%1, %2, %3)")
        .arg(QString::number(_x, 'f', 3), QString::number(_y, 'f', 3), QString::number(_z, 'f', 3));
}

} // namespace kestrix
