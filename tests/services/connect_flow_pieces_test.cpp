/*
 * Exercises four pieces used when connecting to an arm: the operator's text for a failure reason,
 * finding a profile in an arms_list message, the open and closed states of the connecting dialog,
 * and the two-step setup exchange. The first three are tested by plain calls on values. The setup
 * tests go through runSetup, which puts a scripted controller behind the service. There, answer
 * builds a well-formed reply that a script can spoil, and reasonOf turns the outcome into a text
 * to compare. The reader and the setup tests both take their profiles from profileJson.
 */
#include "kestrix_gui_core/models/arm_replacement_protocol_exception.h"
#include "kestrix_gui_core/screens/connecting_dialog_state.h"
#include "kestrix_gui_core/services/connect_failure_text.h"
#include "kestrix_gui_core/services/gateway_profile_reader.h"
#include "kestrix_gui_core/services/single_arm_setup_service.h"

#include "support/task_outcome.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

namespace kestrix {
namespace {

struct FailureTextCase {
    QString reason;
    std::optional<QString> details;
    QString text;
};

TEST(ConnectFailureText, EveryReasonReadsAsTheOperatorsText)
{
    // The not_ready rows fix which detail wins when several are present: "partially active" beats
    // "config is missing", which beats "not running". An unknown reason such as odd is quoted in
    // the text, followed by its details if there are some.
    const FailureTextCase cases[] = {
        {"invalid_sn", std::nullopt, "没有找到这台机械臂，请刷新列表后重试。"},
        {"ota_in_progress", "x", "设备正在升级固件，请等待升级完成后再连接。"},
        {"config_timeout", std::nullopt, "设备准备超时了，请确认机械臂已开机后再重试。"},
        {"startup_failed_or_timeout", std::nullopt, "机械臂驱动没有顺利启动，请检查供电、急停和关节线缆后再试。"},
        {"start_command_failed", std::nullopt, "设备驱动启动失败，请重启设备后重试；若反复失败请联系售后。"},
        {"not_ready", "partially active; config is missing",
         "设备控制进程状态不完整，为保护机械臂已取消本次连接，请重启设备后再试。"},
        {"not_ready", "config is missing; not running", "设备运行配置缺失，请联系售后处理。"},
        {"not_ready", "driver not running", "设备驱动未在运行，请稍后重试；若多次失败请重启设备。"},
        {"not_ready", std::nullopt, "机械臂尚未就绪（），请确认机械臂供电与线缆连接后重试。"},
        {"timeout", std::nullopt, "连接超时了，请确认机械臂已开机，并和当前电脑在同一网络后重试。"},
        {"odd", "why", "连接没有成功（odd：why），请稍后再试。"},
        {"odd", std::nullopt, "连接没有成功（odd），请稍后再试。"},
    };
    for (const FailureTextCase &row : cases) {
        EXPECT_EQ(describeConnectFailure(row.reason, row.details), row.text) << row.reason.toStdString();
    }
}

// The id is repeated in the arm id, so profileJson("a") yields arm-a and a test can tell which
// candidate was read. The default serial is the one runSetup asks for; pass another to get a
// profile of the wrong arm.
QJsonObject profileJson(const QString &id, const QString &serial = QStringLiteral("SN-1"))
{
    return {{"schema_version", 1},
            {"profile_id", id},
            {"product_kind", "pelbay"},
            {"controller_id", "ctl"},
            {"arms", QJsonArray{QJsonObject{{"arm_id", "arm-" + id},
                                            {"role", "left"},
                                            {"sn", serial},
                                            {"runtime_index", 0},
                                            {"model", "mk6"},
                                            {"mount", "upright"},
                                            {"bridge_port", 8889}}}},
            {"peripherals", QJsonArray{}}};
}

TEST(GatewayProfileReader, CandidatesAreTriedInOrderAndBrokenOnesSkipped)
{
    EXPECT_EQ(
        profileFromArmsList({{"product_profile", profileJson("a")}, {"profile", profileJson("b")}})->arms()[0].armId(),
        "arm-a");
    // A product_profile whose arms is a number cannot be read. The reader has to move on to
    // profile instead of giving up, hence arm-b.
    EXPECT_EQ(profileFromArmsList({{"product_profile", QJsonObject{{"arms", 1}}}, {"profile", profileJson("b")}})
                  ->arms()[0]
                  .armId(),
              "arm-b");
    // A summary without its own controller_id gets the one that stands beside it in the message,
    // here ctl-frame.
    QJsonObject summary = profileJson("s");
    summary.remove("controller_id");
    const auto fromSummary = profileFromArmsList({{"product_summary", summary}, {"controller_id", "ctl-frame"}});
    ASSERT_TRUE(fromSummary);
    EXPECT_EQ(fromSummary->controllerId(), "ctl-frame");
    // With no nested candidate the message itself is read as the profile, and its extra type
    // member does no harm.
    QJsonObject topLevel = profileJson("t");
    topLevel.insert("type", "arms_list");
    EXPECT_EQ(profileFromArmsList(topLevel)->arms()[0].armId(), "arm-t");
    EXPECT_FALSE(profileFromArmsList({{"type", "arms_list"}}));
}

TEST(ConnectingDialogState, OneDialogWhoseNewestHolderAloneCloses)
{
    ConnectingDialogState dialog;
    dialog.show("SN-1", "SN-1", "第一条");
    EXPECT_TRUE(dialog.isOpen());
    EXPECT_EQ(dialog.title(), "正在连接机械臂 SN-1");
    // Shows are not counted. This second one keeps the first title and puts the default message
    // back, and the single dismiss below closes the dialog for both.
    dialog.show("左臂", "SN-1");
    EXPECT_EQ(dialog.title(), "正在连接机械臂 SN-1");
    EXPECT_EQ(dialog.message(), ConnectingDialogState::kDefaultProgressMessage);
    dialog.updateMessage("更新");
    EXPECT_EQ(dialog.message(), "更新");
    dialog.dismiss();
    EXPECT_FALSE(dialog.isOpen());
    // An update after the close is ignored, so the last message stays.
    dialog.updateMessage("无效");
    EXPECT_EQ(dialog.message(), "更新");
    // Only a fresh opening takes over the new name, which now differs from the serial and stands
    // in the title alone.
    dialog.show("左臂", "SN-1");
    EXPECT_EQ(dialog.title(), "正在连接 左臂");
    dialog.setMounted(false);
    dialog.dismiss();
    EXPECT_FALSE(dialog.isOpen());
    // Once unmounted, the state refuses to open again.
    dialog.show("左臂", "SN-1");
    EXPECT_FALSE(dialog.isOpen());
}

// A scripted controller side of the setup exchange: each request gets the reply the script builds.
using Script = std::function<QJsonObject(const QJsonObject &request, int number)>;

test::TaskOutcome<ProductProfile> runSetup(Script script, SingleArmSetupChoice choice = {"mk6", "upright", "left"},
                                           QStringList *messages = nullptr)
{
    // The count lives on the heap so that copies of the exchange go on counting together; a script
    // sees 1 for the first request and 2 for the second.
    auto count = std::make_shared<int>(0);
    // The request is taken by value because a coroutine keeps its parameters in its own frame,
    // while a reference could dangle after a suspension.
    SingleArmSetupService::Exchange exchange = [script, count](QJsonObject request) -> QCoro::Task<QJsonObject> {
        co_return script(request, ++*count);
    };
    SingleArmSetupTimings timings;
    timings.exchange = std::chrono::milliseconds(300);
    SingleArmSetupService service(timings);
    return test::runToOutcome(service.setup(
        "ctl", choice, "SN-1",
        [messages](const QString &text) {
            if (messages) {
                messages->append(text);
            }
        },
        exchange, nullptr));
}

// Ids and serial are echoed from the request, so a reply matches unless the script changes it.
// QJsonObject::insert replaces an existing member, which lets a script spoil just one field.
QJsonObject answer(const QJsonObject &request, const QString &status, const QString &hash)
{
    return {{"type", "single_arm_setup"},
            {"request_id", request.value("request_id")},
            {"controller_id", request.value("controller_id")},
            {"sn", request.value("sn")},
            {"status", status},
            {"profile_sha256", hash}};
}

// Gives the protocol reason, the plain error text for another exception, or an empty string when
// the setup succeeded. An unexpected error thus shows up in the failed comparison instead of
// ending the test.
QString reasonOf(const test::TaskOutcome<ProductProfile> &outcome)
{
    try {
        outcome.rethrow();
    } catch (const ArmReplacementProtocolException &error) {
        return error.reason();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

TEST(SingleArmSetup, PrepareAndCommitGiveTheCommittedProfile)
{
    QStringList messages;
    const auto outcome = runSetup(
        [](const QJsonObject &request, int number) {
            if (number == 1) {
                return answer(request, "ready", "absent");
            }
            QJsonObject reply = answer(request, "configured", "absent");
            QJsonObject profile = profileJson("c");
            reply.insert("profile", profile);
            return reply;
        },
        {"mk6", "upright", "left"}, &messages);
    ASSERT_TRUE(outcome.value) << reasonOf(outcome).toStdString();
    EXPECT_EQ(outcome.value->arms()[0].serial(), "SN-1");
    EXPECT_EQ(messages, (QStringList{"正在准备当前机械臂的配置与模型...", "模型已就绪，正在保存当前机械臂配置..."}));
}

TEST(SingleArmSetup, RepliesThatBreakTheExchangeAreRefusedWithTheirReasons)
{
    // The first row's 64 capital A's are refused as a hash, while 64 small a's in the fourth row
    // pass the first step and fail only at the second. Scripts that ignore the number spoil the
    // very first reply.
    const std::pair<Script, QString> cases[] = {
        {[](const QJsonObject &request, int) { return answer(request, "ready", QString(64, 'A')); },
         "arm_setup_response_invalid"},
        {[](const QJsonObject &request, int) {
             QJsonObject reply = answer(request, "ready", "absent");
             reply.insert("sn", "SN-2");
             return reply;
         },
         "arm_setup_response_mismatch"},
        {[](const QJsonObject &request, int) {
             QJsonObject reply = answer(request, "error", "absent");
             return reply;
         },
         "arm_setup_failed"},
        {[](const QJsonObject &request, int number) {
             return number == 1 ? answer(request, "ready", QString(64, 'a')) : answer(request, "configured", "absent");
         },
         "arm_setup_not_committed"},
        {[](const QJsonObject &request, int number) {
             if (number == 1) {
                 return answer(request, "ready", "absent");
             }
             QJsonObject reply = answer(request, "configured", "absent");
             reply.insert("profile", profileJson("x", "SN-OTHER"));
             return reply;
         },
         "arm_setup_profile_mismatch"},
    };
    for (const auto &[script, reason] : cases) {
        EXPECT_EQ(reasonOf(runSetup(script)), reason);
    }
}

} // namespace
} // namespace kestrix
