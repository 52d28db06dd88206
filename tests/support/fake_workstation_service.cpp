#include "support/fake_workstation_service.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrix::test {

FakeWorkstationService::FakeWorkstationService()
{
    replyWith("/api/point-cloud-grasp/health", healthReply());
    replyWith("/api/point-cloud-grasp/scan", scanReply());
    replyWith("/api/point-cloud-grasp/reconstruct", reconstructionReply());
    replyWith("/api/point-cloud-grasp/segment", segmentationReply());
    replyWith("/api/point-cloud-grasp/fit", fitReply());
}

QString FakeWorkstationService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.port());
}

void FakeWorkstationService::replyWith(const QByteArray &path, const QJsonObject &reply, int status)
{
    replyWithBody(path, QJsonDocument(reply).toJson(QJsonDocument::Compact), status);
}

void FakeWorkstationService::replyWithBody(const QByteArray &path, const QByteArray &body, int status)
{
    _server.setReply(path, LoopbackHttpServer::Reply{
                               .status = status,
                               .headers = {{"Content-Type", "application/json; charset=utf-8"}},
                               .body = body,
                           });
}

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

QJsonObject FakeWorkstationService::fitReply()
{
    return QJsonObject{
        {"sessionId", "scan-0001"},
        {"clusterRank", 0},
        {"targetClusterPath", "/var/lib/workstation/scan-0001/cluster_0.ply"},
        {"finalFitness", 0.93},
        {"finalInlierRmse", 0.0012},
        {"finalTransform",
         QJsonObject{{"matrix", QJsonArray{QJsonArray{1, 0, 0, 0.4}, QJsonArray{0, 1, 0, -0.02},
                                           QJsonArray{0, 0, 1, 0.03}, QJsonArray{0, 0, 0, 1}}},
                     {"translationXyz", QJsonArray{0.4, -0.02, 0.03}}}},
    };
}

} // namespace kestrix::test
