#pragma once

#include "kestrix_gui_core/utils/compact_json_writer.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace kestrix::test {

// A JSON object written inline in a test, decoded as program files are (keys in order, integers apart
// from reals); a typo in the literal fails loudly.
inline OrderedVariantMap orderedObject(const char *text)
{
    const QVariant value = readOrderedJson(QByteArray(text));
    if (value.metaType() != QMetaType::fromType<OrderedVariantMap>()) {
        throw std::invalid_argument(std::string("not a JSON object: ") + text);
    }
    return value.value<OrderedVariantMap>();
}

// A map as compact JSON text, to compare contents and key order at once.
inline QString compactText(const OrderedVariantMap &map)
{
    return QString::fromUtf8(writeCompactJson(QVariant::fromValue(map)));
}

// The message of the format error `action` raises, or a marker when it raises none.
inline QString formatErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const FormatException &error) {
        return error.message();
    }
    return QStringLiteral("<no format error>");
}

} // namespace kestrix::test
