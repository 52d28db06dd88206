#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrix {

// What the capture runtime on the arm says about itself, from its health reply or from the acknowledgement of
// its start command. Reading never fails: every member is taken in its text form whatever its JSON type. A
// plain value.
struct CaptureRuntimeStatus {
    QString status = QStringLiteral("unknown");
    QString serial;
    QString version;
    // Only a control reply carries a reason.
    std::optional<QString> reason;
    // Only a health reply carries "ok"; true only for the JSON value true.
    std::optional<bool> ok;

    static CaptureRuntimeStatus fromHealthJson(const QJsonObject &json);
    static CaptureRuntimeStatus fromControlJson(const QJsonObject &json);

    // Either signal suffices for this runtime (the preview and calibration runtimes need both).
    bool isReady() const { return ok.value_or(false) || status == u"ready"; }

    bool operator==(const CaptureRuntimeStatus &) const = default;
};

} // namespace kestrix
