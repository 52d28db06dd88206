#pragma once

#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace kestrix {

// Readers of the loosely typed values in block parameters and program files: what the editor builds and
// what `readOrderedJson` decodes (qint64 for integral numbers, double, QString, bool, OrderedVariantMap,
// QVariantList, an invalid QVariant for null). Texts are never numbers here.
namespace BlockParamValues {

// A key that is missing or holds null: the rules then apply their default.
bool isAbsent(const QVariant &value);

// The value of an integer type, or none (reals, texts and everything else). An unsigned value beyond
// qint64 is none.
std::optional<qint64> integer(const QVariant &value);

// The value as a real when it is an integer or a real that is neither infinite nor NaN, else none.
std::optional<double> finiteNumber(const QVariant &value);

// The value as an ordered object when it is one (an OrderedVariantMap, or a QVariantMap in its key
// order), else none.
std::optional<OrderedVariantMap> object(const QVariant &value);

// The offending value as an error message quotes it: texts as they are, other values as the log writes
// them (7, 2.5, 7.0, null, true).
QString quoted(const QVariant &value);

// A real that reads back to the same double, in its shortest decimal form (-2.181661564992912).
QString shortestReal(double value);

} // namespace BlockParamValues

} // namespace kestrix
