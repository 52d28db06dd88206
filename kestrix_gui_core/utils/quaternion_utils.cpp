/*
 * Reads a quaternion from either map type through one template, so the key names and defaults
 * stand in one place; overload resolution picks the matching componentOf. The components are
 * passed on without a check for unit length.
 */
#include "kestrix_gui_core/utils/quaternion_utils.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonValue>

namespace kestrix {

namespace {

[[noreturn]] void throwNotNumber(const QString &key)
{
    throw FormatException(QStringLiteral("四元数字段 %1 必须是数值").arg(key));
}

double componentOf(const QVariantMap &map, const QString &key, double fallback)
{
    const auto found = map.constFind(key);
    if (found == map.constEnd()) {
        return fallback;
    }
    switch (found->typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return fallback;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
        return found->toDouble();
    default:
        throwNotNumber(key);
    }
}

double componentOf(const QJsonObject &map, const QString &key, double fallback)
{
    const QJsonValue value = map.value(key);
    if (value.isUndefined() || value.isNull()) {
        return fallback;
    }
    // JSON has a single number type, so 1 passes as well as 1.0, while "1" throws.
    if (!value.isDouble()) {
        throwNotNumber(key);
    }
    return value.toDouble();
}

template <typename Map> Quat readQuat(const Map &map)
{
    // The constructor takes w last, and an empty map gives (0, 0, 0, 1), the identity. The order
    // in which the arguments are evaluated is unspecified, so with several bad fields any one of
    // them may be the key named.
    return Quat(componentOf(map, QStringLiteral("qx"), 0.0), componentOf(map, QStringLiteral("qy"), 0.0),
                componentOf(map, QStringLiteral("qz"), 0.0), componentOf(map, QStringLiteral("qw"), 1.0));
}

} // namespace

Quat quatFromMap(const QVariantMap &map)
{
    return readQuat(map);
}

Quat quatFromMap(const QJsonObject &map)
{
    return readQuat(map);
}

} // namespace kestrix
