/*
 * Pins how JSON replies turn into the two runtime status models, which differ in strictness. The
 * preview model throws a FormatException for a health or control reply without a usable status
 * text, and for a health reply without a boolean ok. The capture model instead turns odd values
 * into text or defaults and leaves readiness to isReady(). Each case passes a JSON literal through
 * json(), and formatFailure() turns a thrown format error into text that can be compared.
 */
#include "kestrix_gui_core/models/camera/camera_preview_runtime_status.h"
#include "kestrix_gui_core/models/camera/capture_runtime_status.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "support/qt_test_printers.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kestrix {
namespace {

QJsonObject json(const char *text)
{
    // A literal that does not parse yields an empty object here, so a typo in a test case behaves
    // like {} and raises no parse error.
    return QJsonDocument::fromJson(text).object();
}

// Returns the exception's message, or a marker text when nothing was thrown, so a missing
// exception shows up as a plain text mismatch. Exceptions of other types are not caught and fail
// the test.
QString formatFailure(const std::function<void()> &read)
{
    try {
        read();
    } catch (const FormatException &failure) {
        return failure.message();
    }
    return QStringLiteral("<no failure>");
}

TEST(CameraPreviewRuntimeStatus, HealthRepliesNeedAStatusTextAndABooleanOk)
{
    // The status is checked before ok: {} lacks both and reports the status. An empty or numeric
    // status counts as missing, and ok must be a JSON boolean, so 1 and "true" are refused.
    const QList<std::pair<const char *, QString>> broken{
        {R"({})", "健康检查缺少 preview status"},
        {R"({"ok":true})", "健康检查缺少 preview status"},
        {R"({"ok":true,"status":""})", "健康检查缺少 preview status"},
        {R"({"ok":true,"status":1})", "健康检查缺少 preview status"},
        {R"({"status":"ready"})", "健康检查缺少 ok"},
        {R"({"status":"ready","ok":1})", "健康检查缺少 ok"},
        {R"({"status":"ready","ok":"true"})", "健康检查缺少 ok"},
    };
    for (const auto &[text, message] : broken) {
        EXPECT_EQ(formatFailure([&] { CameraPreviewRuntimeStatus::fromHealthJson(json(text)); }), message) << text;
    }
    // The leading space of the status survives, an empty reason becomes nullopt, and the numeric
    // version is dropped, not converted to "2".
    const CameraPreviewRuntimeStatus status = CameraPreviewRuntimeStatus::fromHealthJson(
        json(R"({"status":" ready","ok":false,"reason":"","camera_id":"wrist-0","version":2,"message":"m"})"));
    EXPECT_EQ(status.status, " ready");
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.reason, std::nullopt);
    EXPECT_EQ(status.cameraId, QStringLiteral("wrist-0"));
    EXPECT_EQ(status.version, std::nullopt);
}

TEST(CameraPreviewRuntimeStatus, ControlRepliesAreOkUnlessRejectedOrError)
{
    // For control replies ok is derived from the status alone: "stopped" with ok false still gives
    // true. The match is case-sensitive, so "Rejected" does not count as a rejection.
    const QList<std::pair<const char *, bool>> replies{
        {R"({"status":"started"})", true},
        {R"({"status":"stopped","ok":false})", true},
        {R"({"status":"rejected","reason":"busy"})", false},
        {R"({"status":"error"})", false},
        {R"({"status":"Rejected"})", true},
    };
    for (const auto &[text, ok] : replies) {
        EXPECT_EQ(CameraPreviewRuntimeStatus::fromControlJson(json(text)).ok, ok) << text;
    }
    EXPECT_EQ(formatFailure([] { CameraPreviewRuntimeStatus::fromControlJson(json(R"({"status":null})")); }),
              "控制消息缺少 preview status");
}

TEST(CaptureRuntimeStatus, ReadsEveryMemberInItsTextFormAndNeverFails)
{
    // Numbers and booleans become text, while ok stays strict: 1 gives false. The reason "x" is
    // not taken over from a health reply.
    const CaptureRuntimeStatus health =
        CaptureRuntimeStatus::fromHealthJson(json(R"({"status":5,"serial":12,"version":true,"reason":"x","ok":1})"));
    EXPECT_EQ(health.status, "5");
    EXPECT_EQ(health.serial, "12");
    EXPECT_EQ(health.version, "true");
    EXPECT_EQ(health.reason, std::nullopt);
    EXPECT_EQ(health.ok, false);
    EXPECT_FALSE(health.isReady());

    const CaptureRuntimeStatus empty = CaptureRuntimeStatus::fromHealthJson(QJsonObject{});
    EXPECT_EQ(empty.status, "unknown");
    EXPECT_EQ(empty.serial, "");
    EXPECT_EQ(empty.ok, false);

    // In control replies the roles swap: the reason is read, here 7 as "7", and ok is left unset
    // even though the reply carries true.
    const CaptureRuntimeStatus control =
        CaptureRuntimeStatus::fromControlJson(json(R"({"status":"rejected","reason":7,"ok":true})"));
    EXPECT_EQ(control.reason, QStringLiteral("7"));
    EXPECT_EQ(control.ok, std::nullopt);
    EXPECT_FALSE(control.isReady());
    EXPECT_TRUE(CaptureRuntimeStatus::fromControlJson(json(R"({"status":"ready"})")).isReady());
    EXPECT_TRUE(CaptureRuntimeStatus::fromHealthJson(json(R"({"ok":true})")).isReady());
}

} // namespace
} // namespace kestrix
