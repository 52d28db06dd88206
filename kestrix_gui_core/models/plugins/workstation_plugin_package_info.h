#pragma once

#include "kestrix_gui_core/models/plugins/workstation_plugin_entry.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace kestrix {

// One installable package of a plug-in: either a remote file (url with its lower-case SHA-256 and exact size) or
// a folder on this computer holding the unpacked package. A plain value.
struct WorkstationPluginPackageInfo {
    std::optional<QUrl> url;
    std::optional<QString> sha256;
    std::optional<qint64> size;
    std::optional<QString> localDirectory;
    WorkstationPluginEntry entry;

    bool isLocalDirectory() const { return localDirectory && !localDirectory->trimmed().isEmpty(); }

    // Throws FormatException ("插件包缺少 entry", "远程插件包必须提供合法 SHA256", ... or the entry's texts).
    static WorkstationPluginPackageInfo fromJson(const OrderedVariantMap &json);

    bool operator==(const WorkstationPluginPackageInfo &other) const = default;
};

} // namespace kestrix
