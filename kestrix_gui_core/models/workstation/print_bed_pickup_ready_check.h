#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Whether a printer's bed may be entered, and why not. An empty reply reads as not ready, decided by hand
// ("manual"), with an empty reported state and no reasons. Immutable value.
namespace kestrix {

struct PrintBedPickupReadyCheck {
    std::optional<QString> printerId;
    std::optional<QString> printerModel;
    bool ready = false;
    std::optional<QString> workflowState;
    QString mode; // "manual" when missing
    bool bridgeAvailable = false;
    bool manualAllowed = false;
    QJsonObject reportedState; // empty unless the service sent an object
    std::optional<QJsonObject> cooldownThresholds;
    QStringList reasons;
    std::optional<QJsonObject> manualOverride;

    static PrintBedPickupReadyCheck fromJson(const QJsonObject &json);
};

} // namespace kestrix
