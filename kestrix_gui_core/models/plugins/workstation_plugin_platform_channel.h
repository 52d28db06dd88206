#pragma once

#include "kestrix_gui_core/models/plugins/workstation_plugin_package_info.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace kestrix {

// The packages of a plug-in for one operating system: an optional default and processor-specific variants kept
// under their keys as written, in file order. A plain value.
struct WorkstationPluginPlatformChannel {
    std::optional<WorkstationPluginPackageInfo> defaultPackage;
    QList<std::pair<QString, WorkstationPluginPackageInfo>> variants;

    // Throws FormatException ("平台插件 variants 格式错误", "平台变体 <key> 格式错误", "平台插件缺少 entry 或 variants"
    // or a package's texts).
    static WorkstationPluginPlatformChannel fromJson(const OrderedVariantMap &json);

    // The variant named for the architecture, else a "universal"/"all"/"any" variant, else the default package.
    std::optional<WorkstationPluginPackageInfo> resolveForArch(const QString &archKey) const;

    static std::optional<QString> normalizeArchKey(const QString &text);

    bool operator==(const WorkstationPluginPlatformChannel &other) const = default;
};

} // namespace kestrix
