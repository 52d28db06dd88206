/*
 * Reads a plug-in catalogue from JSON text, checking the top-level shape, then the list, then each
 * element in file order. The first problem throws, so a caller gets a complete catalogue or none.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_catalog.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_values.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"

#include <QSet>

namespace kestrix {

using namespace plugin_values;

WorkstationPluginCatalog WorkstationPluginCatalog::fromJsonString(QByteArrayView text)
{
    const QVariant json = readOrderedJson(text);
    if (!isObject(json)) {
        throw FormatException(QStringLiteral("插件 catalog 格式错误"));
    }
    return fromJson(json.value<OrderedVariantMap>());
}

WorkstationPluginCatalog WorkstationPluginCatalog::fromJson(const OrderedVariantMap &json)
{
    const QVariant plugins = json.value(QStringLiteral("plugins"));
    if (!isList(plugins)) {
        throw FormatException(QStringLiteral("插件 catalog 缺少 plugins"));
    }
    WorkstationPluginCatalog catalog;
    catalog.generatedAtMicros = parseDateTime(json, QStringLiteral("generatedAt"));
    // Two entries under one id would let the views and the installer pick different packages for one plug-in.
    QSet<QString> seen;
    // Counted from one for the error text: a malformed first element is reported as item 1.
    int position = 0;
    for (const QVariant &element : plugins.toList()) {
        ++position;
        if (!isObject(element)) {
            throw FormatException(QStringLiteral("插件 catalog 第 %1 项格式错误").arg(position));
        }
        WorkstationPluginManifest manifest = WorkstationPluginManifest::fromJson(element.value<OrderedVariantMap>());
        // The duplicate test covers the whole catalogue, not just neighbouring entries. The id
        // must be recorded before the manifest is moved into the list, because the move may leave
        // its strings empty.
        if (seen.contains(manifest.pluginId)) {
            throw FormatException(QStringLiteral("插件 catalog 中 pluginId 重复: ") + manifest.pluginId);
        }
        seen.insert(manifest.pluginId);
        catalog.plugins.append(std::move(manifest));
    }
    return catalog;
}

} // namespace kestrix
