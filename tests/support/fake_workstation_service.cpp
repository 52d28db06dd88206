/*
 * Serves fixed JSON replies over loopback HTTP for the point cloud grasp, assembly and print-bed
 * pickup paths. Construction gives each path a successful default, and a test then replaces single
 * paths through replyWith() or replyWithBody(). The reply builders hold no state and nest in one
 * another: poses go into parts, processes and candidates, and those go into plans. They also agree
 * on ids and coordinates, such as "bracket-a", "printer-1" and the object poses, so a value
 * changed in one builder usually has to change in those that refer to it.
 */
#include "support/fake_workstation_service.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrix::test {

FakeWorkstationService::FakeWorkstationService()
{
    _scriptDefaults();
}

// Listens on loopback at a port the caller picks, for tests that must know the address before the
// service exists.
FakeWorkstationService::FakeWorkstationService(quint16 port) : _server(QHostAddress(QHostAddress::LocalHost), port)
{
    _scriptDefaults();
}

// Called by both constructors, so the defaults are in place before a test can send a request. Some
// builders serve two paths: scanReply() answers both scans, and readyCheckReply() answers both
// check-ready and mark-ready, so an edit to either shows up on two routes.
void FakeWorkstationService::_scriptDefaults()
{
    replyWith("/api/point-cloud-grasp/health", healthReply());
    replyWith("/api/point-cloud-grasp/scan", scanReply());
    replyWith("/api/point-cloud-grasp/reconstruct", reconstructionReply());
    replyWith("/api/point-cloud-grasp/segment", segmentationReply());
    replyWith("/api/point-cloud-grasp/fit", fitReply());
    replyWith("/api/assembly/parts", partsReply());
    replyWith("/api/assembly/processes", processesReply());
    replyWith("/api/assembly/estimate-pose", assemblyEstimateReply());
    replyWith("/api/assembly/plan-process", assemblyPlanReply());
    replyWith("/api/print-bed-pickup/health", pickupHealthReply());
    replyWith("/api/print-bed-pickup/printers", printersReply());
    replyWith("/api/print-bed-pickup/recipes", recipesReply());
    replyWith("/api/print-bed-pickup/check-ready", readyCheckReply());
    replyWith("/api/print-bed-pickup/mark-ready", readyCheckReply());
    replyWith("/api/print-bed-pickup/scan", scanReply());
    replyWith("/api/print-bed-pickup/estimate-pose", pickupEstimateReply());
    replyWith("/api/print-bed-pickup/plan", pickupPlanReply());
    replyWith("/api/print-bed-pickup/execute", executeReply());
}

QString FakeWorkstationService::baseUrl() const
{
    // The port is asked of the server rather than stored, so the address is right with either
    // constructor.
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.port());
}

void FakeWorkstationService::replyWith(const QByteArray &path, const QJsonObject &reply, int status)
{
    // The status changes only the HTTP code; an error reply needs its own JSON from the caller.
    replyWithBody(path, QJsonDocument(reply).toJson(QJsonDocument::Compact), status);
}

// Sends the bytes as they are, so a test can also script a body that is not valid JSON. The
// content type still says JSON, whatever the body or status.
void FakeWorkstationService::replyWithBody(const QByteArray &path, const QByteArray &body, int status)
{
    _server.setReply(path, LoopbackHttpServer::Reply{
                               .status = status,
                               .headers = {{"Content-Type", "application/json; charset=utf-8"}},
                               .body = body,
                           });
}

// A healthy service with one optional part missing: "ok" is true although "megaPoseReady" is
// false. The part and process counts (3 and 2) are independent of the list replies, which hold one
// entry each.
QJsonObject FakeWorkstationService::healthReply()
{
    return QJsonObject{
        {"ok", true},
        {"status", "ready"},
        {"open3dReady", true},
        {"workRoot", "/var/lib/workstation"},
        {"sessionCount", 2},
        {"assemblyAssetsRoot", "/var/lib/workstation/assets"},
        {"assemblyTasksRoot", "/var/lib/workstation/tasks"},
        {"assemblyPlannerReady", true},
        {"foundationPoseReady", true},
        {"megaPoseReady", false},
        {"megaPoseStatus", "not_installed"},
        {"supportedCameraSources", QJsonArray{"wrist"}},
        {"partCount", 3},
        {"processCount", 2},
    };
}

// "captureCount" is written by hand and has to match the array: two captures, with indexes 0 and
// 1. The index and the "frameId" differ, so a reader that mixes them up gets noticed.
QJsonObject FakeWorkstationService::scanReply()
{
    return QJsonObject{
        {"sessionId", "scan-0001"},
        {"sessionDir", "/var/lib/workstation/scan-0001"},
        {"captureCount", 2},
        {"captures", QJsonArray{QJsonObject{{"captureIndex", 0}, {"frameId", 101}, {"path", "c0.png"}},
                                QJsonObject{{"captureIndex", 1}, {"frameId", 102}, {"path", "c1.png"}}}},
    };
}

// Carries on the session of scanReply(): the same "sessionId" and the same two captures.
QJsonObject FakeWorkstationService::reconstructionReply()
{
    return QJsonObject{
        {"sessionId", "scan-0001"},
        {"scenePath", "/var/lib/workstation/scan-0001/scene.ply"},
        {"generatedAt", "2026-12-17T02:00:00Z"},
        {"pointCount", 48213},
        {"captureCount", 2},
        {"preprocess", QJsonObject{{"voxel", 2}}},
    };
}

// The single cluster has rank 0 but "clusterId" 7, so code that uses one for the other gets a
// wrong value. The file name follows the rank.
QJsonObject FakeWorkstationService::segmentationReply()
{
    return QJsonObject{
        {"sessionId", "scan-0001"},
        {"generatedAt", "2026-12-17T02:00:05Z"},
        {"sceneSegmentedPath", "/var/lib/workstation/scan-0001/segmented.ply"},
        {"clusterCount", 1},
        {"clusters", QJsonArray{QJsonObject{{"rank", 0},
                                            {"clusterId", 7},
                                            {"pointCount", 1200},
                                            {"centroidXyz", QJsonArray{0.4, -0.02, 0.03}},
                                            {"extentXyz", QJsonArray{0.05, 0.04, 0.03}},
                                            {"path", "/var/lib/workstation/scan-0001/cluster_0.ply"}}}},
    };
}

// Fits the cluster of rank 0 from segmentationReply(). The translation equals that cluster's
// centroid (0.4, -0.02, 0.03) and is repeated in the last column of the matrix, so both have to be
// edited together.
QJsonObject FakeWorkstationService::fitReply()
{
    return QJsonObject{
        {"sessionId", "scan-0001"},
        {"clusterRank", 0},
        {"targetClusterPath", "/var/lib/workstation/scan-0001/cluster_0.ply"},
        {"finalFitness", 0.93},
        {"finalInlierRmse", 0.0012},
        {"finalTransform", QJsonObject{{"matrix", QJsonArray{QJsonArray{1, 0, 0, 0.4}, QJsonArray{0, 1, 0, -0.02},
                                                             QJsonArray{0, 0, 1, 0.03}, QJsonArray{0, 0, 0, 1}}},
                                       {"translationXyz", QJsonArray{0.4, -0.02, 0.03}}}},
    };
}

// Builds a 4x4 row-by-row transform without rotation, the translation in the last column.
// poseReply(0.5, 0.1, 0) has the rows (1, 0, 0, 0.5), (0, 1, 0, 0.1), (0, 0, 1, 0) and (0, 0, 0,
// 1). The same numbers appear again as "translationXyz", so the two forms cannot disagree.
QJsonObject FakeWorkstationService::poseReply(double x, double y, double z)
{
    return QJsonObject{
        {"matrix",
         QJsonArray{QJsonArray{1, 0, 0, x}, QJsonArray{0, 1, 0, y}, QJsonArray{0, 0, 1, z}, QJsonArray{0, 0, 0, 1}}},
        {"translationXyz", QJsonArray{x, y, z}},
    };
}

// The part that the other replies refer to by "bracket-a". Its grasp frame "top" is named by both
// candidates and by the recipe, its symmetry angles 0 and 180 are the ones those candidates use,
// and their gripper widths of 24 and 22 lie within its 10 to 40. The Chinese labels take non-ASCII
// text through the UTF-8 body.
QJsonObject FakeWorkstationService::partReply()
{
    return QJsonObject{
        {"graspFrames", QJsonArray{QJsonObject{
                            {"frameId", "top"}, {"label", "顶部夹取"}, {"eefPoseInObject", poseReply(0, 0, 0.05)}}}},
        {"partId", "bracket-a"},
        {"displayName", "支架 A"},
        {"modelMeshPath", "/var/lib/workstation/assets/bracket-a.stl"},
        {"modelCloudPath", "/var/lib/workstation/assets/bracket-a.ply"},
        {"cameraSources", QJsonArray{"wrist"}},
        {"symmetryRotationsDeg", QJsonArray{0, 180}},
        {"graspPointOffsetInEef", QJsonArray{0, 0, 0.12}},
        {"preferredApproachAxisLocal", QJsonArray{0, 0, -1}},
        {"allowedGripperWidthMm", QJsonArray{10, 40}},
        {"collisionPaddingMm", 5},
        {"ready", true},
    };
}

// Distances are in millimetres while poses are in metres. The target pose is relative to the
// fixture: fixture (0.5, 0.1, 0) plus (0, 0, 0.02) gives the "targetObjectPose" (0.5, 0.1, 0.02)
// of assemblyPlanReply().
QJsonObject FakeWorkstationService::processReply()
{
    return QJsonObject{
        {"processId", "insert-bracket"},
        {"displayName", "插入支架"},
        {"partId", "bracket-a"},
        {"cameraSource", "wrist"},
        {"fixtureFrameInBase", poseReply(0.5, 0.1, 0)},
        {"targetObjectPoseInFixture", poseReply(0, 0, 0.02)},
        {"pregraspDistanceMm", 60},
        {"liftDistanceMm", 80},
        {"preplaceDistanceMm", 50},
        {"insertionDistanceMm", 15},
        {"placeRetreatDistanceMm", 70},
        {"insertionAxisLocal", QJsonArray{0, 0, -1}},
        {"sequence", QJsonArray{"pregrasp", "grasp", "lift", "preplace", "insert", "retreat"}},
    };
}

// The count is a literal and must follow the number of parts in the array.
QJsonObject FakeWorkstationService::partsReply()
{
    return QJsonObject{
        {"parts", QJsonArray{partReply()}}, {"partCount", 1}, {"assetsRoot", "/var/lib/workstation/assets"}};
}

QJsonObject FakeWorkstationService::processesReply()
{
    return QJsonObject{
        {"processes", QJsonArray{processReply()}}, {"processCount", 1}, {"tasksRoot", "/var/lib/workstation/tasks"}};
}

// Shows the service choosing another cluster than the one asked for: rank 0 was requested, rank 1
// was used, and "autoSelectedCluster" says so. Confidence and fitness differ (0.88 and 0.91), so
// swapped fields become visible.
QJsonObject FakeWorkstationService::assemblyEstimateReply()
{
    return QJsonObject{
        {"sessionId", "scan-0001"},
        {"partId", "bracket-a"},
        {"cameraSource", "wrist"},
        {"requestedClusterRank", 0},
        {"clusterRank", 1},
        {"autoSelectedCluster", true},
        {"clusterCandidatesEvaluated", 3},
        {"poseSource", "foundationpose"},
        {"coarsePoseProviderReady", true},
        {"providerDebug", QJsonObject{{"iterations", 40}}},
        {"objectPose", poseReply(0.42, -0.05, 0.03)},
        {"confidence", 0.88},
        {"fitness", 0.91},
        {"rmse", 0.0011},
        {"alignedModelPath", "/var/lib/workstation/scan-0001/aligned.ply"},
        {"part", partReply()},
    };
}

QJsonObject FakeWorkstationService::assemblyCandidateReply()
{
    return QJsonObject{
        {"graspFrameId", "top"},
        {"graspFrameLabel", "顶部夹取"},
        {"symmetryDeg", 0},
        {"accepted", true},
        {"rejectReasons", QJsonArray{}},
        {"score", 0.93},
        {"ikReachable", true},
        {"ikError", 0.0002},
        {"gripperWidthMm", 24},
        {"graspPose", poseReply(0.42, -0.05, 0.08)},
        {"graspPointPose", poseReply(0.42, -0.05, 0.03)},
        {"pregraspPose", poseReply(0.42, -0.05, 0.14)},
        {"liftPose", poseReply(0.42, -0.05, 0.16)},
        {"preplacePose", poseReply(0.5, 0.1, 0.12)},
        {"placePose", poseReply(0.5, 0.1, 0.07)},
        {"insertionPose", poseReply(0.5, 0.1, 0.055)},
        {"retreatPose", poseReply(0.5, 0.1, 0.14)},
    };
}

QJsonObject FakeWorkstationService::assemblyPlanReply()
{
    // Starts as a copy of the accepted candidate; insert() replaces the three values below and
    // leaves the poses equal to those of the selected plan.
    QJsonObject rejected = assemblyCandidateReply();
    rejected.insert("accepted", false);
    rejected.insert("rejectReasons", QJsonArray{"ik_unreachable"});
    rejected.insert("score", 0.2);
    return QJsonObject{
        {"alternativePlans", QJsonArray{rejected}},
        {"sessionId", "scan-0001"},
        {"partId", "bracket-a"},
        {"processId", "insert-bracket"},
        {"cameraSource", "wrist"},
        {"sequence", QJsonArray{"pregrasp", "grasp", "lift", "preplace", "insert", "retreat"}},
        {"objectPose", poseReply(0.42, -0.05, 0.03)},
        {"targetObjectPose", poseReply(0.5, 0.1, 0.02)},
        {"selectedPlan", assemblyCandidateReply()},
        {"rejectSummary", QJsonObject{{"ik_unreachable", 1}}},
        {"framesForVisualization", QJsonObject{}},
        {"part", partReply()},
        {"process", processReply()},
        {"placePoseOverrideApplied", false},
    };
}

// Here the counts do match the lists: printersReply() and recipesReply() hold one entry each. The
// supported model has to stay the one named in printerReply().
QJsonObject FakeWorkstationService::pickupHealthReply()
{
    return QJsonObject{
        {"ok", true},
        {"status", "ready"},
        {"workRoot", "/var/lib/workstation"},
        {"printerStationProfilesRoot", "/var/lib/workstation/printers"},
        {"bedPickupRecipesRoot", "/var/lib/workstation/recipes"},
        {"printerCount", 1},
        {"recipeCount", 1},
        {"supportedPrinterModels", QJsonArray{"P1S"}},
        {"cameraSource", "wrist"},
        {"open3dReady", true},
    };
}

// Mixes units by field: the plate bounds are in millimetres, the poses in metres. At pickup the
// build plate frame lies 0.1 above the station frame, at the same x and y.
QJsonObject FakeWorkstationService::printerReply()
{
    return QJsonObject{
        {"printerId", "printer-1"},
        {"printerModel", "P1S"},
        {"profilePath", "/var/lib/workstation/printers/printer-1.json"},
        {"stationFrameInBase", poseReply(0.3, 0.4, 0)},
        {"buildPlateFrameAtPickupInBase", poseReply(0.3, 0.4, 0.1)},
        {"buildPlateBoundsMm", QJsonArray{256, 256}},
        {"observationPoses", QJsonArray{QJsonObject{{"name", "above"}}}},
        {"pickupNoGoZonesInBase", QJsonArray{}},
        {"pickupReadySignal", QJsonObject{{"kind", "manual"}}},
        {"cooldownThresholds", QJsonObject{{"bedC", 35}}},
        {"expectedParkState", QJsonObject{{"door", "open"}}},
        {"clearPrinterPoseInBase", poseReply(0.2, 0.2, 0.3)},
    };
}

// Links "printer-1" to "bracket-a". The grasp frame id has to exist in partReply(), where "top" is
// the only one.
QJsonObject FakeWorkstationService::recipeReply()
{
    return QJsonObject{
        {"recipeId", "bracket-pickup"},
        {"displayName", "支架取件"},
        {"printerId", "printer-1"},
        {"partId", "bracket-a"},
        {"cameraSource", "wrist"},
        {"layoutMode", "single_part_single_pick"},
        {"scanPreset", QJsonObject{{"count", 3}}},
        {"pickupGraspFrameIds", QJsonArray{"top"}},
        {"bedClearanceMm", 8},
        {"detachMode", "cool_then_direct_pick"},
        {"outfeedPoseInBase", poseReply(-0.2, 0.3, 0.05)},
        {"requirePickupReady", true},
    };
}

QJsonObject FakeWorkstationService::printersReply()
{
    return QJsonObject{{"printers", QJsonArray{printerReply()}},
                       {"printerCount", 1},
                       {"profilesRoot", "/var/lib/workstation/printers"}};
}

QJsonObject FakeWorkstationService::recipesReply()
{
    return QJsonObject{
        {"recipes", QJsonArray{recipeReply()}}, {"recipeCount", 1}, {"recipesRoot", "/var/lib/workstation/recipes"}};
}

// The reported bed temperature of 30 is below the threshold of 35 in printerReply(), which fits
// "ready" being true with no reasons listed.
QJsonObject FakeWorkstationService::readyCheckReply()
{
    return QJsonObject{
        {"printerId", "printer-1"},
        {"printerModel", "P1S"},
        {"ready", true},
        {"workflowState", "finished"},
        {"mode", "bridge"},
        {"bridgeAvailable", true},
        {"manualAllowed", true},
        {"reportedState", QJsonObject{{"bedC", 30}}},
        {"reasons", QJsonArray{}},
    };
}

// Uses the session "bed-0001", which the pickup plan and execute replies share. The object sits at
// 0.11, just above the build plate at 0.1.
QJsonObject FakeWorkstationService::pickupEstimateReply()
{
    return QJsonObject{
        {"sessionId", "bed-0001"},
        {"printerId", "printer-1"},
        {"recipeId", "bracket-pickup"},
        {"partId", "bracket-a"},
        {"cameraSource", "wrist"},
        {"poseSource", "icp"},
        {"objectPose", poseReply(0.31, 0.41, 0.11)},
        {"confidence", 0.8},
        {"fitness", 0.85},
        {"rmse", 0.0015},
        {"clusterRank", 0},
        {"scenePath", "/var/lib/workstation/bed-0001/scene.ply"},
        {"buildPlateRoi", QJsonArray{0.2, 0.45, 0.3, 0.55}},
        {"part", partReply()},
    };
}

// Poses agree with the other pickup replies: the grasp point is the estimated object pose (0.31,
// 0.41, 0.11), the clear pose is the printer's own, and the outfeed poses keep the recipe's x and
// y of -0.2 and 0.3. It carries no "ikReachable", "ikError" or "rejectReasons", which the assembly
// candidate has.
QJsonObject FakeWorkstationService::pickupCandidateReply()
{
    return QJsonObject{
        {"graspFrameId", "top"},
        {"graspFrameLabel", "顶部夹取"},
        {"symmetryDeg", 180},
        {"accepted", true},
        {"score", 0.9},
        {"gripperWidthMm", 22},
        {"pregraspPose", poseReply(0.31, 0.41, 0.2)},
        {"graspPose", poseReply(0.31, 0.41, 0.15)},
        {"graspPointPose", poseReply(0.31, 0.41, 0.11)},
        {"initialLiftPose", poseReply(0.31, 0.41, 0.18)},
        {"clearPrinterPose", poseReply(0.2, 0.2, 0.3)},
        {"outfeedPreplacePose", poseReply(-0.2, 0.3, 0.12)},
        {"outfeedPlacePose", poseReply(-0.2, 0.3, 0.06)},
        {"retreatPose", poseReply(-0.2, 0.3, 0.15)},
    };
}

// The case without alternatives, so the list and the reject summary are both empty. "printerReady"
// repeats the "ready" of the embedded check and has to change with it.
QJsonObject FakeWorkstationService::pickupPlanReply()
{
    return QJsonObject{
        {"alternativePlans", QJsonArray{}},
        {"sessionId", "bed-0001"},
        {"printerId", "printer-1"},
        {"recipeId", "bracket-pickup"},
        {"partId", "bracket-a"},
        {"cameraSource", "wrist"},
        {"printerReadyRequired", true},
        {"printerReady", true},
        {"selectedPlan", pickupCandidateReply()},
        {"rejectSummary", QJsonObject{}},
        {"printer", printerReply()},
        {"recipe", recipeReply()},
        {"part", partReply()},
        {"readyCheck", readyCheckReply()},
    };
}

QJsonObject FakeWorkstationService::executeReply()
{
    // Returns the same candidate as pickupPlanReply(), so the plan being executed is the plan that
    // was offered.
    return QJsonObject{{"sessionId", "bed-0001"}, {"started", true}, {"selectedPlan", pickupCandidateReply()}};
}

} // namespace kestrix::test
