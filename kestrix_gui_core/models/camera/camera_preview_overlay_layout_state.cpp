#include "kestrix_gui_core/models/camera/camera_preview_overlay_layout_state.h"

#include <QJsonValue>

#include <cmath>
#include <optional>

namespace kestrix {
namespace {

// A JSON number as it is; anything else by its text form, so that a coordinate written as "36.5" still counts.
// Not-a-number and infinities count as missing: they cannot place a panel.
std::optional<double> tryParseDouble(const QJsonValue &value)
{
    double parsed = 0.0;
    if (value.isDouble()) {
        parsed = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        parsed = value.toString().trimmed().toDouble(&ok);
        if (!ok) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(parsed)) {
        return std::nullopt;
    }
    return parsed;
}

QString jsonNumber(double value)
{
    // One decimal at least, as the file has always been written ("24.0"), shortest exact form otherwise.
    QString text = QString::number(value, 'g', 17);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

} // namespace

CameraPreviewOverlayLayoutState CameraPreviewOverlayLayoutState::fromJson(const QJsonObject &json)
{
    CameraPreviewOverlayLayoutState layout;
    const QJsonValue offset = json.value(QStringLiteral("offset"));
    if (offset.isObject()) {
        const QJsonObject object = offset.toObject();
        const auto dx = tryParseDouble(object.value(QStringLiteral("dx")));
        const auto dy = tryParseDouble(object.value(QStringLiteral("dy")));
        if (dx && dy) {
            layout.offset = QPointF(*dx, *dy);
        }
    }
    const QJsonValue tier = json.value(QStringLiteral("sizeTier"));
    layout.sizeTier = cameraPreviewOverlaySizeTierFromStoredName(tier.isString() ? tier.toString() : QString());
    return layout;
}

QByteArray CameraPreviewOverlayLayoutState::toJson() const
{
    // Written by hand: QJsonObject sorts its keys, the file keeps "offset" before "sizeTier".
    return QStringLiteral("{\"offset\":{\"dx\":%1,\"dy\":%2},\"sizeTier\":\"%3\"}")
        .arg(jsonNumber(offset.x()), jsonNumber(offset.y()), storedNameOf(sizeTier))
        .toUtf8();
}

} // namespace kestrix
