/*
 * Builds a peripheral record from one JSON object. Capabilities are checked before the text
 * fields, so an object lacking everything is reported for its capabilities.
 */
#include "kestrix_gui_core/models/product_peripheral.h"

#include "kestrix_gui_core/models/product_profile_json.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

namespace kestrix {

using namespace product_profile_json;

ProductPeripheral ProductPeripheral::fromJson(const QJsonObject &json)
{
    const QJsonValue capabilitiesValue = json.value(QStringLiteral("capabilities"));
    // An absent key yields an undefined value and fails here too; an empty array passes and gives
    // a peripheral without capabilities.
    if (!capabilitiesValue.isArray()) {
        throw FormatException(QStringLiteral("peripheral capabilities must be an array"));
    }
    QSet<QString> capabilities;
    for (const QJsonValue &capability : capabilitiesValue.toArray()) {
        // Elements of other kinds are taken by their text form rather than rejected, and repeated
        // entries collapse in the set.
        capabilities.insert(jsonTextForm(capability));
    }
    const QString peripheralId = requiredString(json, QStringLiteral("peripheral_id"));
    const QString kind = requiredString(json, QStringLiteral("kind"));
    // Must be present, but its value is not kept.
    requiredString(json, QStringLiteral("provider"));
    const QString attachedTo = requiredString(json, QStringLiteral("attached_to"));
    // "available" is optional and carries nothing the station keeps.
    return ProductPeripheral(peripheralId, kind, attachedTo, capabilities);
}

} // namespace kestrix
