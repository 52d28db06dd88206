/*
 * Reads QVariants by their stored type instead of Qt's own conversions, so a text such as "5" is
 * not taken for a number. The block rules build on these readers and on the empty optional they
 * return for a mismatch.
 */
#include "kestrix_gui_core/models/blocks/block_param_values.h"

#include "kestrix_gui_core/utils/value_text.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace kestrix::BlockParamValues {

bool isAbsent(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// Types not listed, bool among them, give none even though QVariant could convert them.
std::optional<qint64> integer(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong unsignedValue = value.toULongLong();
        // Checked before the cast, which would turn a larger value negative.
        if (unsignedValue > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return static_cast<qint64>(unsignedValue);
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> finiteNumber(const QVariant &value)
{
    if (const std::optional<qint64> whole = integer(value)) {
        return static_cast<double>(*whole);
    }
    const int type = value.typeId();
    // Only unsigned values beyond qint64 get here, since integer() has taken the smaller ones; as
    // a double they are still finite, though possibly rounded.
    if (type == QMetaType::ULong || type == QMetaType::ULongLong) {
        return value.toDouble();
    }
    if (type != QMetaType::Double && type != QMetaType::Float) {
        return std::nullopt;
    }
    const double real = value.toDouble();
    return std::isfinite(real) ? std::optional<double>(real) : std::nullopt;
}

std::optional<OrderedVariantMap> object(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<OrderedVariantMap>()) {
        return value.value<OrderedVariantMap>();
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        OrderedVariantMap map;
        const QVariantMap source = value.toMap();
        // QVariantMap is sorted by key, so the original order of the members cannot be recovered.
        for (auto entry = source.cbegin(); entry != source.cend(); ++entry) {
            map.insert(entry.key(), entry.value());
        }
        return map;
    }
    return std::nullopt;
}

QString quoted(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return valueText(value);
}

QString shortestReal(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace kestrix::BlockParamValues
