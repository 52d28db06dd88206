#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The print-bed pickup endpoints' health: whether the service runs and how many printer stations and recipes
// it knows. Immutable value.
namespace kestrix {

struct PrintBedPickupHealth {
    bool ok = false;
    QString status; // "unknown" when missing
    std::optional<QString> workRoot;
    std::optional<QString> printerStationProfilesRoot;
    std::optional<QString> bedPickupRecipesRoot;
    qint64 printerCount = 0;
    qint64 recipeCount = 0;
    QStringList supportedPrinterModels;
    std::optional<QString> cameraSource;
    std::optional<bool> open3dReady;
    std::optional<QString> message;

    static PrintBedPickupHealth fromJson(const QJsonObject &json);
};

} // namespace kestrix
