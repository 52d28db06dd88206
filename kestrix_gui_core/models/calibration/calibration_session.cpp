/*
 * Reads sessions and samples from JSON and derives a session with new counts. The ids, the session
 * status and a sample's verdict go through require helpers, each with its own text for the missing
 * member. A count update yields a new session and leaves the old one as it was.
 */
#include "kestrix_gui_core/models/calibration/calibration_session.h"

#include "kestrix_gui_core/models/calibration/calibration_json_rules.h"

namespace kestrix {

using namespace calibration_json;

CalibrationSessionState CalibrationSessionState::fromJson(const QJsonObject &json)
{
    QString sessionId = requireString(json, QStringLiteral("sessionId"), QStringLiteral("session 缺少 sessionId"));
    QString status = requireString(json, QStringLiteral("status"), QStringLiteral("session 缺少 status"));
    const qint64 accepted = intOrZero(json, QStringLiteral("acceptedSamples"));
    const qint64 rejected = intOrZero(json, QStringLiteral("rejectedSamples"));
    // Both counts are of one type and matched by position, so accepted must stay before rejected.
    return CalibrationSessionState{std::move(sessionId), std::move(status), accepted, rejected,
                                   optionalDateTime(json, QStringLiteral("startedAt"))};
}

CalibrationSessionState CalibrationSessionState::withSampleCounts(qint64 accepted, qint64 rejected) const
{
    // Copying first keeps the id, status and start time. The counts are replaced, not added: a
    // session with 3 and 1 given 5 and 2 ends with 5 and 2.
    CalibrationSessionState copy = *this;
    copy.acceptedSamples = accepted;
    copy.rejectedSamples = rejected;
    return copy;
}

CalibrationSampleSummary CalibrationSampleSummary::fromJson(const QJsonObject &json)
{
    QString sampleId = requireString(json, QStringLiteral("sampleId"), QStringLiteral("sample 缺少 sampleId"));
    // The field's initial false is no substitute for a missing verdict, which would otherwise look
    // like a rejection.
    const bool accepted = requireBool(json, QStringLiteral("accepted"), QStringLiteral("sample 缺少 accepted"));
    const std::optional<double> score = optionalDouble(json, QStringLiteral("score"));
    return CalibrationSampleSummary{std::move(sampleId), accepted, score,
                                    parseStringList(json, QStringLiteral("reasons"))};
}

} // namespace kestrix
