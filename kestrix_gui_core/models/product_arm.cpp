/*
 * Builds an arm record from one JSON object, reading the required fields in a fixed order, so the
 * first bad one decides which key the exception names.
 */
#include "kestrix_gui_core/models/product_arm.h"

#include "kestrix_gui_core/models/product_profile_json.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <limits>

namespace kestrix {

using namespace product_profile_json;

ProductArm ProductArm::fromJson(const QJsonObject &json)
{
    const QString armId = requiredString(json, QStringLiteral("arm_id"));
    const QString role = requiredString(json, QStringLiteral("role"));
    const QString serial = requiredString(json, QStringLiteral("sn"));
    // Checked but not stored: an arm without an integer here is rejected, although no accessor
    // offers the value.
    requiredInt(json, QStringLiteral("runtime_index"));
    const QString model = requiredString(json, QStringLiteral("model"));
    const QString mount = requiredString(json, QStringLiteral("mount"));
    const qint64 bridgePort = requiredInt(json, QStringLiteral("bridge_port"));
    // The reader returns 64 bits and the record holds an int, so 3000000000 is reported like an
    // absent port instead of being changed by the cast below.
    if (bridgePort < std::numeric_limits<int>::min() || bridgePort > std::numeric_limits<int>::max()) {
        throw FormatException(QStringLiteral("missing bridge_port"));
    }
    // "detected" is optional and carries nothing the station keeps.
    const std::optional<QString> sdkSlot = optionalString(json.value(QStringLiteral("sdk_slot")));
    return ProductArm(armId, role, serial, model, mount, static_cast<int>(bridgePort), sdkSlot);
}

} // namespace kestrix
