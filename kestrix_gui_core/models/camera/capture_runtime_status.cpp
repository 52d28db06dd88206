/*
 * Turns the two kinds of JSON reply from the runtime into one record: sharedMembers reads what
 * both have in common, then the health reader sets ok and the control reader sets reason, each
 * leaving the other's member unset.
 */
#include "kestrix_gui_core/models/camera/capture_runtime_status.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

namespace kestrix {

namespace {

// A null member counts as absent, as the runtime's own readers treat it.
std::optional<QString> optionalText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return jsonTextForm(value);
}

QString textOr(const QJsonObject &json, const QString &key, const QString &fallback)
{
    return optionalText(json, key).value_or(fallback);
}

CaptureRuntimeStatus sharedMembers(const QJsonObject &json)
{
    CaptureRuntimeStatus record;
    // An absent or null status reads as "unknown", which isReady does not accept, so such a reply
    // is ready only through ok.
    record.status = textOr(json, QStringLiteral("status"), QStringLiteral("unknown"));
    record.serial = textOr(json, QStringLiteral("serial"), QString());
    record.version = textOr(json, QStringLiteral("version"), QString());
    return record;
}

} // namespace

CaptureRuntimeStatus CaptureRuntimeStatus::fromHealthJson(const QJsonObject &json)
{
    CaptureRuntimeStatus record = sharedMembers(json);
    const QJsonValue ok = json.value(QStringLiteral("ok"));
    // A missing or non-boolean "ok" is stored as false, not left unset, so a health record has a
    // value here in every case.
    record.ok = ok.isBool() && ok.toBool();
    return record;
}

CaptureRuntimeStatus CaptureRuntimeStatus::fromControlJson(const QJsonObject &json)
{
    CaptureRuntimeStatus record = sharedMembers(json);
    record.reason = optionalText(json, QStringLiteral("reason"));
    return record;
}

} // namespace kestrix
