/*
 * Turns one runtime message into an event value. The type is read first because it decides whether
 * a message without a nested object is itself read as metrics or as a sample. Metrics, sample and
 * texts are then looked up independently, so one event can carry several of them.
 */
#include "kestrix_gui_core/models/calibration/calibration_runtime_event.h"

#include "kestrix_gui_core/models/calibration/calibration_json_rules.h"

namespace kestrix {

using namespace calibration_json;

namespace {

std::optional<CalibrationPreviewMetrics> readMetrics(const QJsonObject &json, const QString &type)
{
    // A nested object wins whatever the type is; an array, a string or null under this key falls
    // through to the type test.
    const QJsonValue nested = json.value(QStringLiteral("metrics"));
    if (nested.isObject()) {
        return CalibrationPreviewMetrics::fromJson(nested.toObject());
    }
    // In {"type":"preview_metrics","sharpness":0.5} the figures lie beside the type, so the whole
    // message is parsed.
    if (type == u"preview_metrics") {
        return CalibrationPreviewMetrics::fromJson(json);
    }
    return std::nullopt;
}

std::optional<CalibrationSampleSummary> readSample(const QJsonObject &json, const QString &type)
{
    const QJsonValue nested = json.value(QStringLiteral("sample"));
    if (nested.isObject()) {
        return CalibrationSampleSummary::fromJson(nested.toObject());
    }
    // The verdict is not derived from the type: a flat message still has to bring its own sampleId
    // and accepted members.
    if (type == u"sample_accepted" || type == u"sample_rejected") {
        return CalibrationSampleSummary::fromJson(json);
    }
    return std::nullopt;
}

std::optional<QString> firstText(const QJsonObject &json, const QString &key, const QString &fallbackKey)
{
    // The fallback key is read only when the first key yields no text, so with both present the
    // first wins.
    if (std::optional<QString> text = optionalString(json, key)) {
        return text;
    }
    return optionalString(json, fallbackKey);
}

} // namespace

CalibrationPreviewMetrics CalibrationPreviewMetrics::fromJson(const QJsonObject &json)
{
    CalibrationPreviewMetrics metrics;
    metrics.sharpness = optionalDouble(json, QStringLiteral("sharpness"));
    metrics.exposureScore = optionalDouble(json, QStringLiteral("exposureScore"));
    metrics.boardDetected = optionalBool(json, QStringLiteral("boardDetected"));
    metrics.detectedCorners = optionalInt(json, QStringLiteral("detectedCorners"));
    metrics.poseFreshnessMs = optionalInt(json, QStringLiteral("poseFreshnessMs"));
    metrics.message = optionalString(json, QStringLiteral("message"));
    return metrics;
}

CalibrationRuntimeEvent CalibrationRuntimeEvent::fromJson(const QJsonObject &json)
{
    CalibrationRuntimeEvent event;
    event.type = requireString(json, QStringLiteral("type"), QStringLiteral("runtime event 缺少 type"));
    event.metrics = readMetrics(json, event.type);
    event.sample = readSample(json, event.type);
    // The "message" of a flat preview_metrics event is also kept in its metrics, so the same text
    // can appear in both places.
    event.hint = firstText(json, QStringLiteral("hint"), QStringLiteral("message"));
    event.errorMessage = firstText(json, QStringLiteral("errorMessage"), QStringLiteral("reason"));
    return event;
}

} // namespace kestrix
