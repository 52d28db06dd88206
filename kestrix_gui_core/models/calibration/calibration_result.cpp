/*
 * Builds a solved calibration from one JSON object in which only the id goes through a require
 * helper, while the matrix and the error figures are stored as optionals and may stay empty.
 */
#include "kestrix_gui_core/models/calibration/calibration_result.h"

#include "kestrix_gui_core/models/calibration/calibration_json_rules.h"

namespace kestrix {

using namespace calibration_json;

CalibrationResult CalibrationResult::fromJson(const QJsonObject &json)
{
    CalibrationResult result;
    result.resultId = requireString(json, QStringLiteral("resultId"), QStringLiteral("result 缺少 resultId"));
    result.gripperToCameraMatrix = optionalMatrix4x4(json, QStringLiteral("gripperToCameraMatrix"));
    result.reprojectionRmsPx = optionalDouble(json, QStringLiteral("reprojectionRmsPx"));
    result.consistencyErrorMm = optionalDouble(json, QStringLiteral("consistencyErrorMm"));
    result.consistencyAngleDeg = optionalDouble(json, QStringLiteral("consistencyAngleDeg"));
    // The field is a plain integer, so unlike the figures above it cannot show that no count was
    // given.
    result.sampleCount = intOrZero(json, QStringLiteral("sampleCount"));
    return result;
}

} // namespace kestrix
