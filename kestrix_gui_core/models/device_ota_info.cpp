/*
 * Turns a controller's JSON update information into one of two immutable records, or throws
 * FormatException at the first check that fails, so a caller never receives a half-filled record.
 * The protocol 2 reader settles product and updater protocol before it looks at versions, platform
 * and port, and gives each failure its own message. The legacy reader asks for less and answers
 * with a single message. Some members are required but not kept in the record.
 */
#include "kestrix_gui_core/models/device_ota_info.h"

#include "kestrix_gui_core/models/firmware_ota_manifest.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

[[noreturn]] void refuse(const QString &message)
{
    throw FormatException(message);
}

// The trimmed text of a member, or empty when it is no text.
QString trimmedText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    return value.isString() ? value.toString().trimmed() : QString();
}

// Only an absent member gives none; a JSON null is present and goes on to jsonTextForm like other
// values.
std::optional<QString> optionalTextForm(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined()) {
        return std::nullopt;
    }
    return jsonTextForm(value);
}

// The port may arrive as text or as a number. Either way it has to parse as an integer of at least
// 1, so 0 and unparsable text both give false.
bool isPortValue(const QJsonValue &value)
{
    const std::optional<qint64> port = value.isString() ? parseIntegerText(value.toString()) : jsonInteger(value);
    return port && *port >= 1;
}

} // namespace

DeviceOtaInfo DeviceOtaInfo::fromJson(const QJsonObject &json)
{
    const QJsonValue product = json.value(QStringLiteral("product"));
    const bool knownProduct =
        product == QJsonValue(QStringLiteral("pelbay")) || product == QJsonValue(QStringLiteral("varnel"));
    // Both product members must hold the same known text. A missing or non-integer updaterProtocol
    // leaves the optional empty, which also differs from 2, so it is refused like another protocol
    // number.
    if (!knownProduct || json.value(QStringLiteral("releaseProduct")) != product ||
        jsonInteger(json.value(QStringLiteral("updaterProtocol"))) != 2) {
        refuse(QStringLiteral("设备需要先完成产品升级程序迁移"));
    }
    DeviceOtaInfo info;
    info._product = product.toString();
    info._swVersion = trimmedText(json, QStringLiteral("sw_version"));
    if (info._swVersion.isEmpty()) {
        refuse(QStringLiteral("设备缺少 sw_version"));
    }
    info._bootstrapVersion = trimmedText(json, QStringLiteral("bootstrap_version"));
    if (info._bootstrapVersion.isEmpty()) {
        refuse(QStringLiteral("设备缺少 bootstrap_version"));
    }
    // Checked for presence only; neither this state nor the port below is stored in the record.
    if (trimmedText(json, QStringLiteral("ota_state")).isEmpty()) {
        refuse(QStringLiteral("设备缺少 ota_state"));
    }
    info._targetPlatform = trimmedText(json, QStringLiteral("targetPlatform"));
    if (!FirmwareOtaManifest::targetPlatforms().contains(info._targetPlatform)) {
        refuse(QStringLiteral("设备缺少合法 targetPlatform"));
    }
    if (!isPortValue(json.value(QStringLiteral("ota_http_port")))) {
        refuse(QStringLiteral("设备缺少合法 ota_http_port"));
    }
    info._controllerId = optionalTextForm(json, QStringLiteral("controller_id"));
    return info;
}

// Unlike the protocol 2 reader, this one does not trim: " rpi5 " is refused here but accepted
// there. The bootstrap version must be present although the record does not carry it.
LegacyDeviceOtaInfo LegacyDeviceOtaInfo::fromJson(const QJsonObject &json)
{
    const QJsonValue swVersion = json.value(QStringLiteral("sw_version"));
    const QJsonValue bootstrap = json.value(QStringLiteral("bootstrap_version"));
    const QJsonValue platform = json.value(QStringLiteral("targetPlatform"));
    if (!swVersion.isString() || swVersion.toString().isEmpty() || !bootstrap.isString() ||
        bootstrap.toString().isEmpty() || !platform.isString() ||
        !FirmwareOtaManifest::targetPlatforms().contains(platform.toString())) {
        refuse(QStringLiteral("设备升级信息不完整，无法自动迁移"));
    }
    LegacyDeviceOtaInfo info;
    info._swVersion = swVersion.toString();
    info._targetPlatform = platform.toString();
    info._controllerId = optionalTextForm(json, QStringLiteral("controller_id"));
    return info;
}

} // namespace kestrix
