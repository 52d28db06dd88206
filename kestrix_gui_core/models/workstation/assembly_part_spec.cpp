/*
 * Builds a part and its grasp frames from JSON, one key per field and each key spelled like its
 * field. The part's reader goes through recordList to the frame's reader, which in turn leaves the
 * pose to AssemblyPoseInfo. The helper chosen for a key decides how a missing value is treated, so
 * changing a helper changes what input is accepted.
 */
#include "kestrix_gui_core/models/workstation/assembly_part_spec.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {
using namespace WorkstationValueRules;

AssemblyPartGraspFrame AssemblyPartGraspFrame::fromJson(const QJsonObject &json)
{
    AssemblyPartGraspFrame frame;
    frame.frameId = optionalText(json, QStringLiteral("frameId"));
    frame.label = optionalText(json, QStringLiteral("label"));
    // Read with a different helper from `ready` and `templateNeedsReview` below, because a frame
    // that does not mention the key stays usable.
    frame.enabled = flagDefaultOn(json, QStringLiteral("enabled"));
    frame.eefPoseInObject = AssemblyPoseInfo::at(json, QStringLiteral("eefPoseInObject"));
    return frame;
}

AssemblyPartSpec AssemblyPartSpec::fromJson(const QJsonObject &json)
{
    AssemblyPartSpec part;
    part.graspFrames = recordList<AssemblyPartGraspFrame>(json, QStringLiteral("graspFrames"));
    part.partId = text(json, QStringLiteral("partId"));
    part.displayName = text(json, QStringLiteral("displayName"));
    part.modelMeshPath = optionalText(json, QStringLiteral("modelMeshPath"));
    part.modelCloudPath = optionalText(json, QStringLiteral("modelCloudPath"));
    part.partSpecPath = optionalText(json, QStringLiteral("partSpecPath"));
    part.preferredDetectionMode = optionalText(json, QStringLiteral("preferredDetectionMode"));
    // This helper takes the value and not the object with its key, so a missing key reaches it as
    // an undefined value.
    part.cameraSources = parseStringList(json.value(QStringLiteral("cameraSources")));
    // No length is checked here for this list or the three after it; code that picks out
    // components by index must look at the size first.
    part.symmetryRotationsDeg = lenientNumberList(json, QStringLiteral("symmetryRotationsDeg"));
    part.graspPointOffsetInEef = lenientNumberList(json, QStringLiteral("graspPointOffsetInEef"));
    part.preferredApproachAxisLocal = lenientNumberList(json, QStringLiteral("preferredApproachAxisLocal"));
    part.allowedGripperWidthMm = lenientNumberList(json, QStringLiteral("allowedGripperWidthMm"));
    part.collisionPaddingMm = requireDouble(json, QStringLiteral("collisionPaddingMm"));
    part.templateNeedsReview = flag(json, QStringLiteral("templateNeedsReview"));
    part.ready = flag(json, QStringLiteral("ready"));
    return part;
}

} // namespace kestrix
