// A reply of the local workstation service read as every result the grasp, assembly and print-bed pickup
// clients build from one: the whole object first, then each member object on its own, so a mutation deep inside
// a nested record or list reaches every reader.
#include "fuzz_input.h"

#include "kestrix_gui_core/models/grasp/point_cloud_grasp_results.h"
#include "kestrix_gui_core/models/workstation/assembly_catalogs.h"
#include "kestrix_gui_core/models/workstation/assembly_plan_candidate.h"
#include "kestrix_gui_core/models/workstation/assembly_pose_estimate_result.h"
#include "kestrix_gui_core/models/workstation/assembly_process_plan_result.h"
#include "kestrix_gui_core/models/workstation/assembly_service_health.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_catalogs.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_health.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_plan_result.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_pose_estimate_result.h"
#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace kestrix;

namespace {

template <typename Record> void readAs(const QJsonObject &json)
{
    try {
        Record::fromJson(json);
    } catch (const KestrixException &) {
        // A refused reply (a format or type error) is a normal outcome; only crashes and undefined behaviour
        // are findings.
    }
}

void readPose(const QJsonObject &json)
{
    try {
        AssemblyPoseInfo::fromJson(json, QStringLiteral("pose")).squareMatrix();
        WorkstationValueRules::parseIntMap(json);
    } catch (const KestrixException &) {
    }
}

void readEveryResult(const QJsonObject &json)
{
    readAs<PointCloudGraspServiceHealth>(json);
    readAs<PointCloudScanResult>(json);
    readAs<PointCloudScanCaptureInfo>(json);
    readAs<PointCloudReconstructionResult>(json);
    readAs<PointCloudSegmentationResult>(json);
    readAs<PointCloudClusterInfo>(json);
    readAs<PointCloudPoseFitResult>(json);
    readAs<AssemblyServiceHealth>(json);
    readAs<AssemblyPartsCatalog>(json);
    readAs<AssemblyPartSpec>(json);
    readAs<AssemblyPartGraspFrame>(json);
    readAs<AssemblyProcessesCatalog>(json);
    readAs<AssemblyProcessSpec>(json);
    readAs<AssemblyPoseEstimateResult>(json);
    readAs<AssemblyProcessPlanResult>(json);
    readAs<AssemblyPlanCandidate>(json);
    readAs<PrintBedPickupHealth>(json);
    readAs<PrintBedPickupPrintersCatalog>(json);
    readAs<PrintBedPickupPrinterProfile>(json);
    readAs<PrintBedPickupRecipesCatalog>(json);
    readAs<PrintBedPickupRecipe>(json);
    readAs<PrintBedPickupReadyCheck>(json);
    readAs<PrintBedPickupPoseEstimateResult>(json);
    readAs<PrintBedPickupPlanResult>(json);
    readAs<PrintBedPickupPlanCandidate>(json);
    readPose(json);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QJsonDocument document = QJsonDocument::fromJson(fuzz::bytesOf(data, size));
    if (!document.isObject()) {
        return 0;
    }
    const QJsonObject reply = document.object();
    readEveryResult(reply);
    for (const QJsonValue &member : reply) {
        if (member.isObject()) {
            readEveryResult(member.toObject());
        } else if (member.isArray()) {
            for (const QJsonValue &element : member.toArray()) {
                if (element.isObject()) {
                    readEveryResult(element.toObject());
                }
            }
        }
    }
    return 0;
}
