#pragma once

#include <QString>

namespace kestrix {

// What a plug-in is doing as the pages show it. The four busy values (installing, starting, stopping,
// uninstalling) only ever come from an action of this application in progress.
enum class WorkstationPluginRuntimeStatus {
    notInstalled,
    installed,
    installing,
    running,
    starting,
    stopping,
    uninstalling,
    updateAvailable,
    incompatible,
    error,
};

// "未安装", "已安装", "安装中", ...: the label the pages show.
QString workstationPluginRuntimeStatusLabel(WorkstationPluginRuntimeStatus status);
// The value's name ("running"), as the pages' views pick colours by it.
QString workstationPluginRuntimeStatusName(WorkstationPluginRuntimeStatus status);
// "WorkstationPluginRuntimeStatus.running".
QString toString(WorkstationPluginRuntimeStatus status);

} // namespace kestrix
