#pragma once

#include "kestrix_gui_core/models/workstation/assembly_part_spec.h"
#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The service's estimate of where a scanned part lies in the arm's base frame, with the quality of the match
// and the files it used on the workstation computer. Immutable value.
namespace kestrix {

struct AssemblyPoseEstimateResult {
    QString sessionId;
    std::optional<QString> partId;
    std::optional<QString> cameraSource;
    qint64 requestedClusterRank = 0; // the "clusterRank" when the service leaves it out
    qint64 clusterRank = 0;
    bool autoSelectedCluster = false;
    std::optional<qint64> clusterCandidatesEvaluated;
    std::optional<QString> requestedDetectionMode;
    QString poseSource;
    std::optional<QString> coarsePoseProvider;
    bool coarsePoseProviderReady = false;
    std::optional<QString> poseFallback;
    std::optional<QJsonObject> providerDebug;
    AssemblyPoseInfo objectPose;
    double confidence = 0.0;
    double fitness = 0.0;
    double rmse = 0.0;
    std::optional<QString> modelCloudPath;
    std::optional<QString> modelMeshPath;
    std::optional<QString> alignedModelPath;
    std::optional<QString> targetClusterPath;
    std::optional<QString> resultPath;
    AssemblyPartSpec part;

    static AssemblyPoseEstimateResult fromJson(const QJsonObject &json);
};

} // namespace kestrix
