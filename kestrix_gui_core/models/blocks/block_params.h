#pragma once

#include "kestrix_gui_core/models/blocks/block_type.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

namespace kestrix {

// The parameter rules of block programs: which keys each block type holds, their defaults, and how given
// params become the normalised map a `Block` keeps (only the type's keys, in its order, every value checked
// and converted: integers as int, reals as double, texts as QString, "allJoints" as an OrderedVariantMap).
namespace BlockParams {

// The defaults of a type, in its key order; a fresh map on every call.
OrderedVariantMap defaults(BlockType type);

// The normalised params of a type; a missing or null key takes its default, unknown keys are dropped.
// Throws FormatException with the operator's text when a value breaks its rule.
OrderedVariantMap normalized(BlockType type, const OrderedVariantMap &params);

// The joint id rule: an integer, a finite real without fraction, or a text holding a decimal integer, that
// names a joint (1 to 6); else FormatException "关节编号无效: " and the value as given.
int jointNumber(const QVariant &value);

} // namespace BlockParams

} // namespace kestrix
