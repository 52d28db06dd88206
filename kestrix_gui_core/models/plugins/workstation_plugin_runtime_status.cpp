/*
 * Maps each plug-in status to a fixed identifier and a Chinese label. Both come from one switch,
 * so the public functions cannot disagree about a status, and a new status needs one new case
 * there.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_runtime_status.h"

namespace kestrix {

namespace {

// Both pointers refer to string literals, which live as long as the program, so the struct can be
// returned by value without owning anything.
struct StatusForms {
    const char *name;
    const char *label;
};

StatusForms formsOf(WorkstationPluginRuntimeStatus status)
{
    switch (status) {
    case WorkstationPluginRuntimeStatus::notInstalled:
        return {"notInstalled", "未安装"};
    case WorkstationPluginRuntimeStatus::installed:
        return {"installed", "已安装"};
    case WorkstationPluginRuntimeStatus::installing:
        return {"installing", "安装中"};
    case WorkstationPluginRuntimeStatus::running:
        return {"running", "运行中"};
    case WorkstationPluginRuntimeStatus::starting:
        return {"starting", "启动中"};
    case WorkstationPluginRuntimeStatus::stopping:
        return {"stopping", "停止中"};
    case WorkstationPluginRuntimeStatus::uninstalling:
        return {"uninstalling", "卸载中"};
    case WorkstationPluginRuntimeStatus::updateAvailable:
        return {"updateAvailable", "可更新"};
    case WorkstationPluginRuntimeStatus::incompatible:
        return {"incompatible", "版本不兼容"};
    case WorkstationPluginRuntimeStatus::error:
        return {"error", "异常"};
    }
    // Reached by a value outside the enumerators, such as one cast from an integer; it is shown as
    // an error.
    return {"error", "异常"};
}

} // namespace

QString workstationPluginRuntimeStatusLabel(WorkstationPluginRuntimeStatus status)
{
    // The labels are Chinese and need UTF-8 decoding; Latin-1, enough for the ASCII names, would
    // garble them.
    return QString::fromUtf8(formsOf(status).label);
}

QString workstationPluginRuntimeStatusName(WorkstationPluginRuntimeStatus status)
{
    return QString::fromLatin1(formsOf(status).name);
}

QString toString(WorkstationPluginRuntimeStatus status)
{
    return QStringLiteral("WorkstationPluginRuntimeStatus.") + workstationPluginRuntimeStatusName(status);
}

} // namespace kestrix
