/*
 * Reads two kinds of runtime reply into one status value. A health reply states its own ok flag,
 * while for a control reply the flag follows from the status word. Both then share one helper for
 * the optional texts.
 */
#include "kestrix_gui_core/models/calibration/calibration_runtime_status.h"

#include "kestrix_gui_core/models/calibration/calibration_json_rules.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

using namespace calibration_json;

CalibrationRuntimeStatus withOptionalMembers(QString status, bool ok, const QJsonObject &json)
{
    // The values are matched to the struct's fields by position; reason, serial and version have
    // the same type, so a swapped pair would still compile.
    return CalibrationRuntimeStatus{std::move(status), ok, optionalString(json, QStringLiteral("reason")),
                                    optionalString(json, QStringLiteral("serial")),
                                    optionalString(json, QStringLiteral("version"))};
}

} // namespace

CalibrationRuntimeStatus CalibrationRuntimeStatus::fromHealthJson(const QJsonObject &json)
{
    const std::optional<bool> ok = optionalBool(json, QStringLiteral("ok"));
    QString status = requireString(json, QStringLiteral("status"), QStringLiteral("健康检查缺少 calibration status"));
    // Tested only after the status, so a reply lacking both is reported for its status.
    if (!ok) {
        throw FormatException(QStringLiteral("健康检查缺少 ok"));
    }
    return withOptionalMembers(std::move(status), *ok, json);
}

CalibrationRuntimeStatus CalibrationRuntimeStatus::fromControlJson(const QJsonObject &json)
{
    QString status = requireString(json, QStringLiteral("status"), QStringLiteral("控制消息缺少 calibration status"));
    // A status such as "stopped" counts as ok, yet isReady() still asks for exactly "ready".
    const bool ok = status != u"rejected" && status != u"error";
    return withOptionalMembers(std::move(status), ok, json);
}

} // namespace kestrix
