#pragma once

#include <QString>

namespace kestrix {

// The kind of a workstation plug-in, in the order the pages list them.
enum class WorkstationPluginCategory {
    coreWorkstation,
    nativeHelper,
    optionalBackend,
};

// Throws FormatException "未知插件分类: <value>" for any other text.
WorkstationPluginCategory workstationPluginCategoryFromJsonValue(const QString &value);
// "core_workstation", "native_helper", "optional_backend": the only form files hold.
QString workstationPluginCategoryJsonValue(WorkstationPluginCategory category);
// The label the pages show: "工作台功能", "工具", "增强功能".
QString workstationPluginCategoryLabel(WorkstationPluginCategory category);
// "WorkstationPluginCategory.nativeHelper".
QString toString(WorkstationPluginCategory category);

} // namespace kestrix
