/*
 * Builds the catalogue records from JSON objects with the shared key readers. Each factory checks
 * its keys in a fixed order, the first failing one throws, and the record is put together only
 * after the last required key has passed. Calls whose result is dropped are there for their
 * exception, so removing one loosens what is accepted.
 */
#include "kestrix_gui_core/models/calibration/calibration_catalog.h"

#include "kestrix_gui_core/models/calibration/calibration_json_rules.h"

namespace kestrix {

using namespace calibration_json;

CalibrationCameraInfo CalibrationCameraInfo::fromJson(const QJsonObject &json)
{
    QString cameraId = requireString(json, QStringLiteral("cameraId"), QStringLiteral("相机缺少 cameraId"));
    requireString(json, QStringLiteral("backend"), QStringLiteral("相机缺少 backend"));
    QString displayName = requireString(json, QStringLiteral("displayName"), QStringLiteral("相机缺少 displayName"));
    requireString(json, QStringLiteral("status"), QStringLiteral("相机缺少 status"));
    // An optional key that is missing, blank or not a string becomes none and does not fail the
    // camera.
    return CalibrationCameraInfo{std::move(cameraId), std::move(displayName),
                                 optionalString(json, QStringLiteral("defaultProfileId"))};
}

CalibrationProfile CalibrationProfile::fromJson(const QJsonObject &json)
{
    QString profileId = requireString(json, QStringLiteral("profileId"), QStringLiteral("profile 缺少 profileId"));
    QString cameraId = requireString(json, QStringLiteral("cameraId"), QStringLiteral("profile 缺少 cameraId"));
    // The size may also come as a text such as "640"; the value itself is not compared with
    // anything.
    requireInt(json, QStringLiteral("imageWidth"), QStringLiteral("profile 缺少 imageWidth"));
    requireInt(json, QStringLiteral("imageHeight"), QStringLiteral("profile 缺少 imageHeight"));
    parseMatrix3x3(json, QStringLiteral("cameraMatrix"));
    // Only a bad element fails here. A missing key or a value that is no list reads as an empty
    // list and passes.
    parseDoubleList(json, QStringLiteral("distCoeffs"));
    return CalibrationProfile{std::move(profileId), std::move(cameraId),
                              optionalString(json, QStringLiteral("source"))};
}

CalibrationBoardPreset CalibrationBoardPreset::fromJson(const QJsonObject &json)
{
    QString boardId = requireString(json, QStringLiteral("boardId"), QStringLiteral("board 缺少 boardId"));
    requireString(json, QStringLiteral("dictionary"), QStringLiteral("board 缺少 dictionary"));
    // A count with a fraction is cut, so 5.9 gives 5 squares.
    const qint64 squaresX = requireInt(json, QStringLiteral("squaresX"), QStringLiteral("board 缺少 squaresX"));
    const qint64 squaresY = requireInt(json, QStringLiteral("squaresY"), QStringLiteral("board 缺少 squaresY"));
    requireDouble(json, QStringLiteral("squareLengthMm"), QStringLiteral("board 缺少 squareLengthMm"));
    requireDouble(json, QStringLiteral("markerLengthMm"), QStringLiteral("board 缺少 markerLengthMm"));
    return CalibrationBoardPreset{std::move(boardId), squaresX, squaresY};
}

} // namespace kestrix
