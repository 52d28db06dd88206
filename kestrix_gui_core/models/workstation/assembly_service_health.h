#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The assembly view of the workstation service's shared health reply: which estimators and planners are ready
// and how large its catalogue is. Immutable value.
namespace kestrix {

struct AssemblyServiceHealth {
    bool ok = false;
    QString status; // "unknown" when missing
    std::optional<QString> workRoot;
    std::optional<QString> assemblyAssetsRoot;
    std::optional<QString> assemblyTasksRoot;
    bool assemblyPlannerReady = false;
    bool foundationPoseReady = false;
    bool megaPoseReady = false;
    std::optional<QString> megaPoseStatus;
    QStringList supportedCameraSources;
    qint64 partCount = 0;
    qint64 processCount = 0;
    std::optional<bool> open3dReady;
    std::optional<QString> message;
    std::optional<QString> megaPoseMessage;

    static AssemblyServiceHealth fromJson(const QJsonObject &json);
};

} // namespace kestrix
