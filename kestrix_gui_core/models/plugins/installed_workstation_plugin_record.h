#pragma once

#include "kestrix_gui_core/models/plugins/workstation_plugin_entry.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_package_info.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QString>

#include <optional>

namespace kestrix {

// One installed plug-in as the registry keeps it: which version folder is in use and how to run it. A plain
// value; the manager service replaces records whole.
struct InstalledWorkstationPluginRecord {
    QString pluginId;
    QString version;    // after a rollback: the name of the version folder
    QString installDir; // the version folder in use
    WorkstationPluginEntry entry;
    qint64 installedAtMicros = 0;       // UTC
    std::optional<QString> sourceLabel; // "local-directory", "remote-archive" or "rollback"
    std::optional<qint64> lastStartedAtMicros;
    std::optional<QString> lastError;

    // Throws FormatException ("pluginId 缺失", "entry 类型错误", or the entry's texts). A missing or unreadable
    // "installedAt" reads as `nowMicros`.
    static InstalledWorkstationPluginRecord fromJson(const OrderedVariantMap &json, qint64 nowMicros);
    OrderedVariantMap toJson() const;

    // lastError: none leaves it, an empty optional inside clears it.
    InstalledWorkstationPluginRecord copyWith(std::optional<QString> installDir = std::nullopt,
                                              std::optional<qint64> lastStartedAtMicros = std::nullopt,
                                              std::optional<std::optional<QString>> lastError = std::nullopt) const;

    // The installed folder as a local package with this record's entry.
    WorkstationPluginPackageInfo entryToPackageInfo() const;
};

} // namespace kestrix
