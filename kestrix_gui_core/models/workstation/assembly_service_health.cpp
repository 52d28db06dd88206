/*
 * Copies the shared health reply into a flat snapshot. Overall state, readiness of the single
 * estimators and catalogue sizes are read independently, and none is derived from another. A reply
 * may thus say ok while assemblyPlannerReady is false, and callers have to test the flag of the
 * function they need.
 */
#include "kestrix_gui_core/models/workstation/assembly_service_health.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

AssemblyServiceHealth AssemblyServiceHealth::fromJson(const QJsonObject &json)
{
    AssemblyServiceHealth health;
    health.ok = flag(json, QStringLiteral("ok"));
    // The third argument is the fallback that keeps a missing status from showing as blank text.
    health.status = text(json, QStringLiteral("status"), QStringLiteral("unknown"));
    health.workRoot = optionalText(json, QStringLiteral("workRoot"));
    health.assemblyAssetsRoot = optionalText(json, QStringLiteral("assemblyAssetsRoot"));
    health.assemblyTasksRoot = optionalText(json, QStringLiteral("assemblyTasksRoot"));
    health.assemblyPlannerReady = flag(json, QStringLiteral("assemblyPlannerReady"));
    health.foundationPoseReady = flag(json, QStringLiteral("foundationPoseReady"));
    health.megaPoseReady = flag(json, QStringLiteral("megaPoseReady"));
    health.megaPoseStatus = optionalText(json, QStringLiteral("megaPoseStatus"));
    health.supportedCameraSources = parseStringList(json.value(QStringLiteral("supportedCameraSources")));
    health.partCount = requireInt(json, QStringLiteral("partCount"));
    health.processCount = requireInt(json, QStringLiteral("processCount"));
    // Three states: true, false and not reported. Testing the optional itself is true even for a
    // reported false, so compare its value instead.
    health.open3dReady = optionalFlag(json, QStringLiteral("open3dReady"));
    health.message = optionalText(json, QStringLiteral("message"));
    health.megaPoseMessage = optionalText(json, QStringLiteral("megaPoseMessage"));
    return health;
}

} // namespace kestrix
