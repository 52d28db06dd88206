#pragma once

#include "kestrix_gui_core/models/blocks/block_type.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QString>

namespace kestrix {

// One action of a block program: an id, a type and the normalised params of that type (see `BlockParams`):
// a block in memory never holds a value its type refuses. An immutable value; the editor changes a block by
// making a copy. Failures are `FormatException`s with the operator's text.
class Block {
public:
    // Normalises `params` for the type; absent params are an empty map, so the type's defaults.
    Block(QString id, BlockType type, const OrderedVariantMap &params = {});

    const QString &id() const { return _id; }
    BlockType type() const { return _type; }
    const OrderedVariantMap &params() const { return _params; }

    // The same id and type with other params, normalised again.
    Block copyWith(const OrderedVariantMap &params) const;

    // What the editor gives a new block of the type; a fresh map on every call.
    static OrderedVariantMap getDefaultParams(BlockType type);

    // The block object of a program file: "id", "type", "params" and, for the motion types, the "units"
    // the params are written in (metres, radians, seconds).
    OrderedVariantMap toJson() const;
    // Strict import of a block object: a non-blank id (trimmed), a known type, params as an object, and for
    // the motion types declared units whose millimetres and degrees are converted before normalising.
    static Block fromJson(const OrderedVariantMap &json);

    friend bool operator==(const Block &, const Block &) = default;

private:
    QString _id;
    BlockType _type;
    OrderedVariantMap _params;
};

} // namespace kestrix
