#pragma once

#include "kestrix_gui_core/models/plugins/workstation_plugin_manifest.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QByteArrayView>
#include <QList>

#include <optional>

namespace kestrix {

// The vendor's list of workstation plug-ins as one catalogue file describes it, the plug-ins in file order and
// each id at most once. A plain value; the manager state replaces it whole on every successful fetch.
struct WorkstationPluginCatalog {
    std::optional<qint64> generatedAtMicros; // UTC, microseconds since the epoch
    QList<WorkstationPluginManifest> plugins;

    // Throws FormatException: the JSON reader's text, "插件 catalog 格式错误", or the first rule a plug-in breaks.
    static WorkstationPluginCatalog fromJsonString(QByteArrayView text);
    // Throws FormatException: "插件 catalog 缺少 plugins", "插件 catalog 第 <n> 项格式错误",
    // "插件 catalog 中 pluginId 重复: <id>" or a plug-in's texts.
    static WorkstationPluginCatalog fromJson(const OrderedVariantMap &json);
};

} // namespace kestrix
