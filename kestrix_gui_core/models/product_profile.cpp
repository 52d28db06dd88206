/*
 * Reads a controller's product profile and answers lookups over its arms and peripherals. Reading
 * is all or nothing: the product kind is settled first, then the two arrays are checked for shape,
 * and only then are their elements handed to the record types' own readers, whose exceptions pass
 * straight through. The lookups scan the lists in profile order and return copies, so results stay
 * valid after the profile is gone.
 */
#include "kestrix_gui_core/models/product_profile.h"

#include "kestrix_gui_core/models/product_profile_json.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

namespace kestrix {

using namespace product_profile_json;

namespace {

const QString kInvalidResources = QStringLiteral("invalid Product Profile resources");

// Works for a record type with a static fromJson taking a JSON object. One bad element discards
// the whole list; an empty array gives an empty list.
template <typename Record> QList<Record> readRecords(const QJsonArray &array)
{
    QList<Record> records;
    records.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject()) {
            throw FormatException(kInvalidResources);
        }
        records.append(Record::fromJson(element.toObject()));
    }
    return records;
}

} // namespace

ProductProfile ProductProfile::fromJson(const QJsonObject &json)
{
    const QString kindText = requiredString(json, QStringLiteral("product_kind"));
    const auto kind = productKindFromWireValue(kindText);
    // Tested before the other fields, so a profile of an unknown product is reported as
    // unsupported even when the rest is incomplete too.
    if (!kind) {
        throw FormatException(QStringLiteral("unsupported product_kind: ") + kindText);
    }
    const QJsonValue arms = json.value(QStringLiteral("arms"));
    const QJsonValue peripherals = json.value(QStringLiteral("peripherals"));
    if (!arms.isArray() || !peripherals.isArray()) {
        throw FormatException(kInvalidResources);
    }
    // These two are required but not kept; the schema version may be any integer.
    requiredInt(json, QStringLiteral("schema_version"));
    requiredString(json, QStringLiteral("profile_id"));
    const QString controllerId = requiredString(json, QStringLiteral("controller_id"));
    QList<ProductArm> armRecords = readRecords<ProductArm>(arms.toArray());
    QList<ProductPeripheral> peripheralRecords = readRecords<ProductPeripheral>(peripherals.toArray());
    return ProductProfile(*kind, controllerId, std::move(armRecords), std::move(peripheralRecords));
}

std::optional<ProductArm> ProductProfile::armBySerial(const QString &serial) const
{
    // Serials are not checked for uniqueness on reading; with duplicates the first arm listed
    // wins. The match is exact, against the trimmed serial.
    for (const ProductArm &arm : _arms) {
        if (arm.serial() == serial) {
            return arm;
        }
    }
    return std::nullopt;
}

QSet<QString> ProductProfile::cameraCapabilitiesForArm(const QString &armId) const
{
    QSet<QString> capabilities;
    for (const ProductPeripheral &peripheral : _peripherals) {
        if (peripheral.kind() == ProductPeripheral::kCameraKind && peripheral.attachedTo() == armId) {
            // An arm with two cameras offering {a, b} and {b, c} gets {a, b, c}; an arm with no
            // camera gets the empty set.
            capabilities.unite(peripheral.capabilities());
        }
    }
    return capabilities;
}

std::optional<ProductPeripheral> ProductProfile::rgbCameraForArm(const QString &armId) const
{
    for (const ProductPeripheral &peripheral : _peripherals) {
        if (peripheral.kind() == ProductPeripheral::kCameraKind && peripheral.attachedTo() == armId &&
            peripheral.supportsRgbPreview()) {
            return peripheral;
        }
    }
    return std::nullopt;
}

} // namespace kestrix
