/*
 * Checks the replies of the preview runtime and turns them into one status value. Both readers
 * insist on a status text, then settle the ok flag, one from the reply and the other from the
 * status word. A shared helper adds the optional texts. A reply that lacks a needed member throws
 * instead of giving a partial value.
 */
#include "kestrix_gui_core/models/camera/camera_preview_runtime_status.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

// Only a string of at least one character counts; blanks are kept as the runtime wrote them.
std::optional<QString> optionalString(const QJsonObject &json, const QString &key)
{
    // An absent key gives an undefined value, which fails the string test just as null or a number
    // does, so "version": 2 counts as missing.
    const QJsonValue value = json.value(key);
    if (!value.isString() || value.toString().isEmpty()) {
        return std::nullopt;
    }
    return value.toString();
}

QString requireString(const QJsonObject &json, const QString &key, const QString &missingText)
{
    std::optional<QString> value = optionalString(json, key);
    if (!value) {
        throw FormatException(missingText);
    }
    // Dereferencing is allowed only after the check above; moving the optional hands its string
    // over without a copy.
    return *std::move(value);
}

// The optional members both replies share; "message" may come too but is not kept.
CameraPreviewRuntimeStatus withOptionalMembers(QString status, bool ok, const QJsonObject &json)
{
    CameraPreviewRuntimeStatus record;
    record.status = std::move(status);
    record.ok = ok;
    record.reason = optionalString(json, QStringLiteral("reason"));
    // The JSON key has an underscore, unlike the field; a reply that says "cameraId" leaves the
    // field empty.
    record.cameraId = optionalString(json, QStringLiteral("camera_id"));
    record.version = optionalString(json, QStringLiteral("version"));
    return record;
}

} // namespace

CameraPreviewRuntimeStatus CameraPreviewRuntimeStatus::fromHealthJson(const QJsonObject &json)
{
    QString status = requireString(json, QStringLiteral("status"), QStringLiteral("健康检查缺少 preview status"));
    const QJsonValue ok = json.value(QStringLiteral("ok"));
    // The type is tested first because toBool() gives false for a non-boolean, which would turn 1
    // or "true" into a reported failure.
    if (!ok.isBool()) {
        throw FormatException(QStringLiteral("健康检查缺少 ok"));
    }
    return withOptionalMembers(std::move(status), ok.toBool(), json);
}

CameraPreviewRuntimeStatus CameraPreviewRuntimeStatus::fromControlJson(const QJsonObject &json)
{
    QString status = requireString(json, QStringLiteral("status"), QStringLiteral("控制消息缺少 preview status"));
    // Only these two words mean refusal; a status unknown here counts as ok.
    const bool ok = status != u"rejected" && status != u"error";
    return withOptionalMembers(std::move(status), ok, json);
}

} // namespace kestrix
