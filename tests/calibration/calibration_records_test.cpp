/*
 * Pins how calibration records read JSON: which loose forms are accepted, what an absent optional
 * part becomes, and the exact message when reading fails. Cases parse a literal, hand it to a
 * record's reader and compare either the fields or the text from readingFailure. Messages are
 * compared whole, so changing their wording breaks these tests. The closing tests leave JSON aside
 * and fix the equality of targets and the numbering and text of UI phases.
 */
#include "kestrix_gui_core/models/calibration/calibration_catalog.h"
#include "kestrix_gui_core/models/calibration/calibration_result.h"
#include "kestrix_gui_core/models/calibration/calibration_runtime_event.h"
#include "kestrix_gui_core/models/calibration/calibration_runtime_status.h"
#include "kestrix_gui_core/models/calibration/calibration_session.h"
#include "kestrix_gui_core/models/calibration/calibration_target.h"
#include "kestrix_gui_core/models/calibration/calibration_ui_phase.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "models/json_literal.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>

namespace kestrix::test {
namespace {

// The message a reading fails with; "<read>" when it reads.
QString readingFailure(const std::function<void()> &read)
{
    // Only FormatException becomes a message; an exception of another type escapes and fails the
    // test.
    try {
        read();
    } catch (const FormatException &error) {
        return error.message();
    }
    // The marker lets a table keep successes and failures in one column, since it cannot be
    // confused with the messages expected here.
    return QStringLiteral("<read>");
}

// Reads successfully as it stands, so a case that changes one key shows the effect of that key
// alone.
const char *const kProfile = R"({"profileId": "p1", "cameraId": "c1", "imageWidth": 640, "imageHeight": 480,
    "cameraMatrix": [[600, 0, 320], [0, 600, 240], [0, 0, 1]], "distCoeffs": [0.1, -0.05]})";

QJsonObject profileWith(const char *key, const QJsonValue &value)
{
    QJsonObject json = jsonObject(kProfile);
    // Undefined means the key is absent. Null is a value of its own: it is inserted and the key
    // stays present.
    if (value.isUndefined()) {
        json.remove(QString::fromLatin1(key));
    } else {
        json.insert(QString::fromLatin1(key), value);
    }
    return json;
}

TEST(CalibrationRecords, ProfileMatricesAndCoefficientsFollowTheirRules)
{
    // Each case replaces or removes one key of kProfile; outcome is the full failure message or
    // "<read>".
    struct Case {
        const char *name;
        const char *key;
        QJsonValue value;
        QString outcome;
    };
    // The matrix has three kinds of failure: wrong shape or absence gives the 3x3 message, a null
    // or boolean element the illegal-value message, and text that is no finite number is quoted
    // back. Padded numeric text such as " 320 " reads. distCoeffs is looser about its container,
    // as absence or an object still reads, but strict about list elements. For imageWidth the real
    // 640.7 reads while the text "640.5" counts as missing.
    const QList<Case> cases{
        {"numeric texts in the matrix", "cameraMatrix",
         QJsonArray{QJsonArray{"600", 0, " 320 "}, QJsonArray{0, 600, 240}, QJsonArray{0, 0, 1}}, "<read>"},
        {"a row of four", "cameraMatrix", QJsonArray{QJsonArray{1, 0, 0, 0}, QJsonArray{0, 1, 0}, QJsonArray{0, 0, 1}},
         "cameraMatrix 必须是 3x3"},
        {"two rows", "cameraMatrix", QJsonArray{QJsonArray{1, 0, 0}, QJsonArray{0, 1, 0}}, "cameraMatrix 必须是 3x3"},
        {"a row that is no list", "cameraMatrix", QJsonArray{QJsonArray{1, 0, 0}, 5, QJsonArray{0, 0, 1}},
         "cameraMatrix 必须是 3x3"},
        {"missing", "cameraMatrix", QJsonValue::Undefined, "cameraMatrix 必须是 3x3"},
        {"a null element", "cameraMatrix",
         QJsonArray{QJsonArray{1, QJsonValue::Null, 0}, QJsonArray{0, 1, 0}, QJsonArray{0, 0, 1}},
         "cameraMatrix 数值非法"},
        {"a boolean element", "cameraMatrix",
         QJsonArray{QJsonArray{1, 0, 0}, QJsonArray{0, true, 0}, QJsonArray{0, 0, 1}}, "cameraMatrix 数值非法"},
        {"a word in the matrix", "cameraMatrix",
         QJsonArray{QJsonArray{1, 0, 0}, QJsonArray{0, "one", 0}, QJsonArray{0, 0, 1}}, "Invalid double: one"},
        {"NaN text in the matrix", "cameraMatrix",
         QJsonArray{QJsonArray{"NaN", 0, 0}, QJsonArray{0, 1, 0}, QJsonArray{0, 0, 1}}, "Invalid double: NaN"},
        {"no coefficients", "distCoeffs", QJsonValue::Undefined, "<read>"},
        {"coefficients as an object", "distCoeffs", QJsonObject{{"k1", 0.1}}, "<read>"},
        {"numeric text coefficients", "distCoeffs", QJsonArray{"0.1", -0.2}, "<read>"},
        {"a number and a truth value", "distCoeffs", QJsonArray{0.1, true}, "distCoeffs 格式错误"},
        {"a null coefficient", "distCoeffs", QJsonArray{QJsonValue::Null}, "distCoeffs 格式错误"},
        {"Infinity text", "distCoeffs", QJsonArray{"Infinity"}, "Invalid double: Infinity"},
        {"beyond the double range", "distCoeffs", QJsonArray{"1e999"}, "Invalid double: 1e999"},
        {"width as a fraction text", "imageWidth", "640.5", "profile 缺少 imageWidth"},
        {"width as a real", "imageWidth", 640.7, "<read>"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const QJsonObject json = profileWith(test.key, test.value);
        // The record itself is discarded; only whether and how reading fails matters here.
        EXPECT_EQ(readingFailure([&] { CalibrationProfile::fromJson(json); }), test.outcome);
    }
    // source is optional, since the cases above read without it, and its surrounding spaces are
    // dropped.
    const CalibrationProfile profile = CalibrationProfile::fromJson(profileWith("source", " factory "));
    EXPECT_EQ(profile.profileId, "p1");
    EXPECT_EQ(profile.cameraId, "c1");
    EXPECT_EQ(profile.source, "factory");
}

TEST(CalibrationRecords, CamerasKeepTrimmedIdsAndCheckWhatTheyDoNotKeep)
{
    const CalibrationCameraInfo camera = CalibrationCameraInfo::fromJson(
        jsonObject(R"({"cameraId": "  wrist-0 ", "backend": "v4l2", "displayName": "腕部相机", "status": "ok"})"));
    EXPECT_EQ(camera.cameraId, "wrist-0");
    EXPECT_EQ(camera.displayName, "腕部相机");
    // An absent default profile is no failure; it reads as none.
    EXPECT_EQ(camera.defaultProfileId, std::nullopt);

    // Absent, empty, a number and only spaces all count as missing, each with a message naming the
    // field. The number 3 is not turned into text for displayName.
    const QList<std::pair<const char *, QString>> cases{
        {R"({"backend": "v4l2", "displayName": "a", "status": "ok"})", "相机缺少 cameraId"},
        {R"({"cameraId": "c", "backend": "", "displayName": "a", "status": "ok"})", "相机缺少 backend"},
        {R"({"cameraId": "c", "backend": "v4l2", "displayName": 3, "status": "ok"})", "相机缺少 displayName"},
        {R"({"cameraId": "c", "backend": "v4l2", "displayName": "a", "status": "  "})", "相机缺少 status"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(readingFailure([&] { CalibrationCameraInfo::fromJson(jsonObject(text)); }), message);
    }
}

TEST(CalibrationRecords, BoardSquaresReadAsIntegersOnly)
{
    // A value in read means the board must load with that count; none means the message about
    // squaresX.
    struct Case {
        QJsonValue squaresX;
        std::optional<qint64> read; // none: fails with "board 缺少 squaresX"
    };
    // Reals are cut toward zero, not rounded: 7.9 gives 7 and −7.9 gives −7, so a negative count
    // is not refused here. Text must be a whole number, so "7.5" fails although the real 7.9
    // passes.
    const QList<Case> cases{
        {7.9, 7}, {"7", 7}, {-7.9, -7}, {"7.5", std::nullopt}, {true, std::nullopt}, {QJsonValue::Null, std::nullopt}};
    for (const Case &test : cases) {
        SCOPED_TRACE(jsonTextForm(test.squaresX).toStdString());
        // squaresX is left out of the literal and inserted per case. The square length as the text
        // "30" shows that lengths accept numeric text.
        QJsonObject json = jsonObject(
            R"({"boardId": "b", "dictionary": "DICT_5X5", "squaresY": 5, "squareLengthMm": "30", "markerLengthMm": 22.5})");
        json.insert("squaresX", test.squaresX);
        if (test.read) {
            const CalibrationBoardPreset board = CalibrationBoardPreset::fromJson(json);
            EXPECT_EQ(board.squaresX, *test.read);
            EXPECT_EQ(board.squaresY, 5);
        } else {
            EXPECT_EQ(readingFailure([&] { CalibrationBoardPreset::fromJson(json); }), "board 缺少 squaresX");
        }
    }
    // An absent length is reported as missing by field name.
    EXPECT_EQ(readingFailure([] {
                  CalibrationBoardPreset::fromJson(jsonObject(
                      R"({"boardId": "b", "dictionary": "d", "squaresX": 7, "squaresY": 5, "markerLengthMm": 22})"));
              }),
              "board 缺少 squareLengthMm");
    // A length that is present but unreadable is reported by its text instead, unlike squaresX,
    // where the text "7.5" gives the missing message.
    EXPECT_EQ(readingFailure([] {
                  CalibrationBoardPreset::fromJson(jsonObject(
                      R"({"boardId": "b", "dictionary": "d", "squaresX": 7, "squaresY": 5, "squareLengthMm": "NaN",
                          "markerLengthMm": 22})"));
              }),
              "Invalid double: NaN");
}

TEST(CalibrationRecords, SessionsAndSamplesReadTheirOptionalParts)
{
    // Three lenient readings at once: an absent count becomes 0, the text "2" becomes 2, and a
    // start time that is no date becomes none without failing the session.
    const CalibrationSessionState session = CalibrationSessionState::fromJson(
        jsonObject(R"({"sessionId": "s1", "status": "active", "rejectedSamples": "2", "startedAt": "yesterday"})"));
    EXPECT_EQ(session.acceptedSamples, 0);
    EXPECT_EQ(session.rejectedSamples, 2);
    EXPECT_EQ(session.startedAt, std::nullopt);
    const CalibrationSessionState dated = CalibrationSessionState::fromJson(
        jsonObject(R"({"sessionId": "s1", "status": "active", "startedAt": "2026-12-17T09:30:00Z"})"));
    ASSERT_TRUE(dated.startedAt.has_value());
    // 17 December is 350 days after 1 January 2026, which is second 1767225600. Adding 350 × 86400
    // and 34200 for 09:30 gives 1797499800 seconds, held in microseconds.
    EXPECT_EQ(dated.startedAt->microsSinceEpoch, 1797499800000000LL);
    // Accepted comes first in the argument list. The result carries the new counts and keeps the
    // session's id.
    EXPECT_EQ(dated.withSampleCounts(4, 1).acceptedSamples, 4);
    EXPECT_EQ(dated.withSampleCounts(4, 1).sessionId, "s1");

    // The score may be numeric text. Among the reasons, blank entries are dropped, the number 3
    // becomes "3" and "blurry " loses its space, so three entries leave two.
    const CalibrationSampleSummary sample = CalibrationSampleSummary::fromJson(
        jsonObject(R"({"sampleId": "x1", "accepted": false, "score": "0.75", "reasons": ["  ", 3, "blurry "]})"));
    EXPECT_FALSE(sample.accepted);
    EXPECT_EQ(sample.score, 0.75);
    EXPECT_EQ(sample.reasons, (QStringList{"3", "blurry"}));
    // accepted has to be a real JSON boolean; the text "true" is reported as missing, although
    // score accepts text.
    EXPECT_EQ(readingFailure(
                  [] { CalibrationSampleSummary::fromJson(jsonObject(R"({"sampleId": "x1", "accepted": "true"})")); }),
              "sample 缺少 accepted");
    EXPECT_EQ(readingFailure([] { CalibrationSampleSummary::fromJson(jsonObject(R"({"accepted": true})")); }),
              "sample 缺少 sampleId");
}

TEST(CalibrationRecords, ResultsReadTheirMatrixStrictly)
{
    // A result needs neither a matrix nor error figures. The id is trimmed and the count may be
    // text.
    const CalibrationResult bare =
        CalibrationResult::fromJson(jsonObject(R"({"resultId": " r1 ", "sampleCount": "12", "status": "ok"})"));
    EXPECT_EQ(bare.resultId, "r1");
    EXPECT_EQ(bare.gripperToCameraMatrix, std::nullopt);
    EXPECT_EQ(bare.sampleCount, 12);

    // Numeric text is allowed inside the matrix and for the error figures, and a null figure reads
    // as none. Leaving out status or sampleCount is no failure either.
    const CalibrationResult full = CalibrationResult::fromJson(jsonObject(
        R"({"resultId": "r2", "gripperToCameraMatrix": [[1, 0, 0, 0.05], [0, 1, 0, "0"], [0, 0, 1, 0], [0, 0, 0, 1]],
            "reprojectionRmsPx": 0.4, "consistencyErrorMm": "1.5", "consistencyAngleDeg": null})"));
    ASSERT_TRUE(full.gripperToCameraMatrix.has_value());
    // Row 0, column 3 is the x offset, the last entry of the first row.
    EXPECT_EQ(full.gripperToCameraMatrix->at(0).at(3), 0.05);
    EXPECT_EQ(full.reprojectionRmsPx, 0.4);
    EXPECT_EQ(full.consistencyErrorMm, 1.5);
    EXPECT_EQ(full.consistencyAngleDeg, std::nullopt);
    EXPECT_EQ(full.sampleCount, 0);

    // The matrix may be left out, but once given it must be a 4x4 list of numbers: three rows or
    // an object fail on shape, "x" is quoted back, and a null element is an illegal value. The
    // last case shows that an optional figure still fails the whole result when its text is no
    // number.
    const QList<std::pair<const char *, QString>> failures{
        {R"({"gripperToCameraMatrix": null})", "result 缺少 resultId"},
        {R"({"resultId": "r", "gripperToCameraMatrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0]]})",
         "gripperToCameraMatrix 必须是 4x4"},
        {R"({"resultId": "r", "gripperToCameraMatrix": {"rows": 4}})", "gripperToCameraMatrix 必须是 4x4"},
        {R"({"resultId": "r", "gripperToCameraMatrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, "x"]]})",
         "Invalid double: x"},
        {R"({"resultId": "r", "gripperToCameraMatrix": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, null]]})",
         "gripperToCameraMatrix 数值非法"},
        {R"({"resultId": "r", "reprojectionRmsPx": "NaN"})", "Invalid double: NaN"},
    };
    for (const auto &[text, message] : failures) {
        SCOPED_TRACE(text);
        EXPECT_EQ(readingFailure([&] { CalibrationResult::fromJson(jsonObject(text)); }), message);
    }
}

TEST(CalibrationRecords, EventsFallBackToTheMessageItself)
{
    // Without a nested "metrics" object the figures are taken from the top level of the message. A
    // boardDetected that is not a boolean becomes none instead of failing, 30.9 corners are cut to
    // 30, and "message" serves as the hint.
    const CalibrationRuntimeEvent metrics = CalibrationRuntimeEvent::fromJson(jsonObject(
        R"({"type": "preview_metrics", "sharpness": "12.5", "boardDetected": "yes", "detectedCorners": 30.9,
            "poseFreshnessMs": "40", "message": "move closer"})"));
    ASSERT_TRUE(metrics.metrics.has_value());
    EXPECT_EQ(metrics.metrics->sharpness, 12.5);
    EXPECT_EQ(metrics.metrics->boardDetected, std::nullopt);
    EXPECT_EQ(metrics.metrics->detectedCorners, 30);
    EXPECT_EQ(metrics.metrics->poseFreshnessMs, 40);
    EXPECT_EQ(metrics.hint, "move closer");
    EXPECT_EQ(metrics.sample, std::nullopt);

    // Nested objects are used when present, and "hint" takes precedence over "message".
    const CalibrationRuntimeEvent nested = CalibrationRuntimeEvent::fromJson(jsonObject(
        R"({"type": "coverage_hint", "metrics": {"boardDetected": true}, "hint": "tilt", "message": "ignored",
            "sample": {"sampleId": "s9", "accepted": true}})"));
    // Comparing the whole record also proves that every metric other than boardDetected was left
    // at its default.
    EXPECT_EQ(nested.metrics, (CalibrationPreviewMetrics{.boardDetected = true}));
    EXPECT_EQ(nested.sample->sampleId, "s9");
    EXPECT_EQ(nested.hint, "tilt");

    // For this type the message itself is read as the sample, and no metrics are made from it. A
    // blank hint counts as absent, so "message" takes its place.
    const CalibrationRuntimeEvent accepted = CalibrationRuntimeEvent::fromJson(
        jsonObject(R"({"type": "sample_accepted", "sampleId": "s1", "accepted": true, "hint": " ", "message": "ok"})"));
    EXPECT_EQ(accepted.sample->sampleId, "s1");
    EXPECT_EQ(accepted.hint, "ok");
    EXPECT_EQ(accepted.metrics, std::nullopt);

    // "reason" stands in for the error text only while "errorMessage" is absent; the next check
    // has both, and "errorMessage" wins.
    const CalibrationRuntimeEvent failed =
        CalibrationRuntimeEvent::fromJson(jsonObject(R"({"type": "session_error", "reason": "camera_lost"})"));
    EXPECT_EQ(failed.errorMessage, "camera_lost");
    EXPECT_EQ(CalibrationRuntimeEvent::fromJson(
                  jsonObject(R"({"type": "session_error", "errorMessage": "相机断开", "reason": "camera_lost"})"))
                  .errorMessage,
              "相机断开");

    // A rejected sample is also read from the message itself, so a missing sampleId fails the
    // whole event.
    EXPECT_EQ(readingFailure([] {
                  CalibrationRuntimeEvent::fromJson(jsonObject(R"({"type": "sample_rejected", "accepted": false})"));
              }),
              "sample 缺少 sampleId");
    // An empty type counts as a missing one.
    EXPECT_EQ(readingFailure([] { CalibrationRuntimeEvent::fromJson(jsonObject(R"({"type": ""})")); }),
              "runtime event 缺少 type");
    // Unknown types are kept as they are, so a runtime that sends a new kind of event does not
    // cause a reading failure.
    EXPECT_EQ(CalibrationRuntimeEvent::fromJson(jsonObject(R"({"type": "something_new"})")).type, "something_new");
}

TEST(CalibrationRecords, RuntimeStatusValidatesStatusBeforeOk)
{
    // ok is valid here, so the absent status is the only possible complaint.
    EXPECT_EQ(readingFailure([] { CalibrationRuntimeStatus::fromHealthJson(jsonObject(R"({"ok": true})")); }),
              "健康检查缺少 calibration status");
    // Both fields are wrong in this message. Getting the status complaint is what proves the order
    // of the checks.
    EXPECT_EQ(readingFailure([] { CalibrationRuntimeStatus::fromHealthJson(jsonObject(R"({"ok": "true"})")); }),
              "健康检查缺少 calibration status");
    // With a valid status the check reaches ok, where the text "true" is not accepted as a
    // boolean.
    EXPECT_EQ(readingFailure(
                  [] { CalibrationRuntimeStatus::fromHealthJson(jsonObject(R"({"status": "ready", "ok": "true"})")); }),
              "健康检查缺少 ok");
    // Empty text becomes none for serial, while version is trimmed.
    const CalibrationRuntimeStatus health = CalibrationRuntimeStatus::fromHealthJson(
        jsonObject(R"({"status": "ready", "ok": true, "serial": "", "version": " 1.2 ", "message": "hi"})"));
    EXPECT_TRUE(health.isReady());
    EXPECT_EQ(health.serial, std::nullopt);
    EXPECT_EQ(health.version, "1.2");
    // A "ready" status is not enough by itself; isReady also needs ok.
    EXPECT_FALSE(CalibrationRuntimeStatus::fromHealthJson(jsonObject(R"({"status": "ready", "ok": false})")).isReady());

    struct Case {
        const char *status;
        bool ok;
        bool ready;
    };
    // Control messages here carry no ok field, so it follows from the status: false for "error"
    // and "rejected", true for "started" and "ready". "started" is fine but not yet ready, which
    // keeps ok and isReady apart.
    for (const Case &test : {Case{"error", false, false}, Case{"rejected", false, false}, Case{"started", true, false},
                             Case{"ready", true, true}}) {
        SCOPED_TRACE(test.status);
        const CalibrationRuntimeStatus status =
            CalibrationRuntimeStatus::fromControlJson(QJsonObject{{"status", test.status}, {"reason", "busy"}});
        EXPECT_EQ(status.ok, test.ok);
        EXPECT_EQ(status.isReady(), test.ready);
        EXPECT_EQ(status.reason, "busy");
    }
    // A status that is a number counts as missing and is not converted to text.
    EXPECT_EQ(readingFailure([] { CalibrationRuntimeStatus::fromControlJson(jsonObject(R"({"status": 1})")); }),
              "控制消息缺少 calibration status");
}

// The port has to take part in equality; otherwise two endpoints that share the other two values
// would share one entry in a set or map.
TEST(CalibrationRecords, TargetsDifferingOnlyInTheirPortAreDifferentKeys)
{
    const CalibrationTarget first{"10.0.0.5", "KX6A-000123", 8888};
    const CalibrationTarget second{"10.0.0.5", "KX6A-000123", 9000};
    EXPECT_NE(first, second);
    EXPECT_EQ(first, (CalibrationTarget{"10.0.0.5", "KX6A-000123", 8888}));
    // Three entries go in and the repeated one collapses, leaving two. That works only while equal
    // targets also hash equally.
    EXPECT_EQ(QSet<CalibrationTarget>({first, second, first}).size(), 2);
}

TEST(CalibrationRecords, UiPhasesKeepTheirOrderAndNames)
{
    // The text carries the type name as a prefix, not just the bare phase name.
    EXPECT_EQ(calibrationUiPhaseText(CalibrationUiPhase::idle), "CalibrationUiPhase.idle");
    EXPECT_EQ(calibrationUiPhaseText(CalibrationUiPhase::rollbackInProgress), "CalibrationUiPhase.rollbackInProgress");
    // Pins positions in the enum: a phase inserted before sessionActive shifts the 5, and one
    // inserted anywhere before error shifts the 10. New phases therefore have to go after error,
    // or these numbers must change with them.
    EXPECT_EQ(static_cast<int>(CalibrationUiPhase::sessionActive), 5);
    EXPECT_EQ(static_cast<int>(CalibrationUiPhase::error), 10);
}

} // namespace
} // namespace kestrix::test
