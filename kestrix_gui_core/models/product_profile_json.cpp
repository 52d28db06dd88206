/*
 * Field readers shared by the profile records: each fetches a value by key or takes it directly,
 * checks its kind and returns it cleaned, or throws with the key in the message.
 */
#include "kestrix_gui_core/models/product_profile_json.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix::product_profile_json {

namespace {

FormatException missing(const QString &key)
{
    return FormatException(QStringLiteral("missing ") + key);
}

} // namespace

QString requiredString(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    // A value that is not a string converts to an empty one, so numbers, null and absent keys all
    // end in the throw below.
    const QString trimmed = value.toString().trimmed();
    if (!value.isString() || trimmed.isEmpty()) {
        throw missing(key);
    }
    return trimmed;
}

qint64 requiredInt(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    const auto integer = jsonInteger(value);
    if (!integer) {
        throw missing(key);
    }
    return *integer;
}

std::optional<QString> optionalString(const QJsonValue &value)
{
    // Tested before the conversion, so that an absent key or JSON null means none and never
    // becomes text.
    if (value.isNull() || value.isUndefined()) {
        return std::nullopt;
    }
    const QString trimmed = jsonTextForm(value).trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace kestrix::product_profile_json
