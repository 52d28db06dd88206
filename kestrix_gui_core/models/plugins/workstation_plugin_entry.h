#pragma once

#include "kestrix_gui_core/utils/ordered_map.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace kestrix {

// How an installed plug-in's process is started and how its health is probed. Read from the catalogue, the
// registry and an installed "plugin.json"; written back to the last two. The command, the arguments, the working
// folder and the environment values may hold "${bundleRoot}" and "${stateRoot}", resolved at start.
struct WorkstationPluginEntry {
    static constexpr int kDefaultStartupTimeoutSeconds = 6;

    QString command;
    QStringList args;
    QUrl healthUrl; // http(s) on 127.0.0.1, localhost or ::1
    std::optional<QString> workingDirectory;
    OrderedMap<QString, QString> environment;
    std::optional<int> startupTimeoutSeconds; // 1 to 300

    // Throws FormatException with the first broken rule's text ("entry.command 缺失", "healthUrl 无效: <text>", ...).
    static WorkstationPluginEntry fromJson(const OrderedVariantMap &json);
    // "command", "args", "healthUrl", then "workingDirectory", "environment" and "startupTimeoutSeconds" when set.
    OrderedVariantMap toJson() const;

    bool operator==(const WorkstationPluginEntry &other) const = default;
};

} // namespace kestrix
