/*
 * Reads one process entry into typed fields: identity first, then the two frames, the distances
 * and the step sequence. The frames follow the pose rule of AssemblyPoseInfo, and the numbers are
 * stored without conversion.
 */
#include "kestrix_gui_core/models/workstation/assembly_process_spec.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

AssemblyProcessSpec AssemblyProcessSpec::fromJson(const QJsonObject &json)
{
    AssemblyProcessSpec process;
    process.processId = text(json, QStringLiteral("processId"));
    process.displayName = text(json, QStringLiteral("displayName"));
    process.partId = optionalText(json, QStringLiteral("partId"));
    process.processSpecPath = optionalText(json, QStringLiteral("processSpecPath"));
    process.cameraSource = optionalText(json, QStringLiteral("cameraSource"));
    // An absent frame becomes an empty pose, not an identity transform, so it can't be multiplied
    // without a check by squareMatrix().
    process.fixtureFrameInBase = AssemblyPoseInfo::at(json, QStringLiteral("fixtureFrameInBase"));
    process.targetObjectPoseInFixture = AssemblyPoseInfo::at(json, QStringLiteral("targetObjectPoseInFixture"));
    // The distances stay in millimetres while pose translations are in metres: a lift of 50 here
    // is 0.05 in a matrix's last column, so convert before combining them.
    process.pregraspDistanceMm = requireDouble(json, QStringLiteral("pregraspDistanceMm"));
    process.liftDistanceMm = requireDouble(json, QStringLiteral("liftDistanceMm"));
    process.preplaceDistanceMm = requireDouble(json, QStringLiteral("preplaceDistanceMm"));
    process.insertionDistanceMm = requireDouble(json, QStringLiteral("insertionDistanceMm"));
    process.placeRetreatDistanceMm = requireDouble(json, QStringLiteral("placeRetreatDistanceMm"));
    // Neither the length nor the norm is checked by this reader; test the size before indexing x,
    // y and z.
    process.insertionAxisLocal = lenientNumberList(json, QStringLiteral("insertionAxisLocal"));
    process.sequence = parseStringList(json.value(QStringLiteral("sequence")));
    return process;
}

} // namespace kestrix
