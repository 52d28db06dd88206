#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrix {

// What the hand-eye calibration runtime says about itself: its health reply, the acknowledgement of a start or
// stop command, or a status the workflow builds itself when the runtime could not be prepared. Immutable value.
struct CalibrationRuntimeStatus {
    QString status;
    bool ok = false;
    std::optional<QString> reason;
    std::optional<QString> serial;
    std::optional<QString> version;

    // "status" (validated first) and a JSON boolean "ok"; "message" is ignored.
    static CalibrationRuntimeStatus fromHealthJson(const QJsonObject &json);
    // "status"; not ok only for "rejected" and "error".
    static CalibrationRuntimeStatus fromControlJson(const QJsonObject &json);

    bool isReady() const { return ok && status == u"ready"; }

    friend bool operator==(const CalibrationRuntimeStatus &, const CalibrationRuntimeStatus &) = default;
};

} // namespace kestrix
