/*
 * Checks how replies from an arm controller become decisions the GUI can act on. A JSON reply is
 * parsed and then accepted, replaced by a default, or refused with an exception whose code the
 * tests compare. The Cartesian limit tests form a chain: parsed limits go into an ArmConnection
 * together with a contract string, and buildTfMotionLimits derives the limits of one command from
 * both. The other tests cover the arm replacement check, the exception texts, and the numbered
 * lease that decides which connection attempt holds the dialog.
 */
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/arm_replacement_protocol_exception.h"
#include "kestrix_gui_core/models/bridge_port.h"
#include "kestrix_gui_core/models/connection_dialog_lease.h"
#include "kestrix_gui_core/models/controller_contract_exception.h"
#include "kestrix_gui_core/models/tf_motion_limits.h"

#include "json_literal.h"

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::test::jsonObject;

namespace {

// The three values differ so that a swapped field shows up in the joint plan results, where they
// appear unscaled as max_vel 10, max_acc 30 and max_jerk 50.
const SpeedParams kNormalSpeed{.acc = 30.0, .jerk = 50.0, .vel = 10.0};

// A complete and valid set of limits. With kNormalSpeed a linear plan yields a quarter of each
// value, for example max_vel 0.4 becomes 0.1 and max_beta 16 becomes 4.
const char *const kFullLimits =
    R"({"max_vel": 0.4, "max_acc": 2.0, "max_jerk": 8.0, "max_omega": 1.2, "max_alpha": 4.0, "max_beta": 16.0})";

// Contract and limits are set independently, so a test can pair good limits with a missing
// contract or the reverse. Passing std::nullopt means the connection holds no contract at all,
// which differs from holding an unsupported one.
ArmConnection connectionWith(std::optional<QString> contract, const QMap<QString, double> &limits)
{
    ArmConnection::Fields fields;
    fields.tfLimitsContract = std::move(contract);
    fields.cartesianLimits = limits;
    return ArmConnection(fields);
}

// Turns the outcome into a string so that accepted and refused replies fit in one table. An
// exception of another type is not caught here and fails the calling test.
QString contractErrorCode(const char *reply)
{
    try {
        validateControllerContract(jsonObject(reply));
    } catch (const ControllerContractException &error) {
        return error.code();
    }
    return QStringLiteral("<accepted>");
}

// Works like contractErrorCode for command building. The built object is dropped, because its
// content is compared in BuildsJointAndLinearPlanLimits.
QString commandErrorCode(const ArmConnection &connection, int planMode, bool precise)
{
    try {
        buildTfMotionLimits(connection, kNormalSpeed, planMode, precise);
    } catch (const ArmCommandException &error) {
        return error.code();
    }
    return QStringLiteral("<built>");
}

} // namespace

TEST(ControllerContract, RequiresGuiProtocolOneThenSdkProtocolThree)
{
    // The row with both versions at 2 fixes the order of the checks: the GUI protocol is judged
    // first, so its code is the one reported. The number 1.0 equals 1 in JSON and passes, while
    // the string "1" is refused.
    const struct {
        const char *reply;
        const char *code;
    } rows[] = {
        {R"({"gui_protocol_version": 1, "sdk_protocol_version": 3})", "<accepted>"},
        {R"({"gui_protocol_version": 1.0, "sdk_protocol_version": 3})", "<accepted>"},
        {R"({"sdk_protocol_version": 3})", "gui_protocol_version_mismatch"},
        {R"({"gui_protocol_version": "1", "sdk_protocol_version": 3})", "gui_protocol_version_mismatch"},
        {R"({"gui_protocol_version": 2, "sdk_protocol_version": 2})", "gui_protocol_version_mismatch"},
        {R"({"gui_protocol_version": 1, "sdk_protocol_version": 2})", "protocol_version_mismatch"},
        {R"({"gui_protocol_version": 1})", "protocol_version_mismatch"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(contractErrorCode(row.reply), row.code) << row.reply;
    }
}

TEST(ControllerContract, ExceptionTextIsItsMessage)
{
    // The display text is the message alone, without the code. The what() text must carry the same
    // message as UTF-8 bytes.
    const ControllerContractException error("controller_contract_missing",
                                            "控制器没有返回协议与固件信息，已拒绝进入控制状态。");
    EXPECT_EQ(displayErrorText(error), "控制器没有返回协议与固件信息，已拒绝进入控制状态。");
    EXPECT_STREQ(error.what(), "控制器没有返回协议与固件信息，已拒绝进入控制状态。");
}

TEST(BridgePortFromSelectAck, AcceptsPortsInRangeElseDefaults)
{
    // Ports from 1 to 65535 are taken, as numbers or as decimal text with surrounding blanks. All
    // else gives 8889 instead of an error. Text is not read as hexadecimal: "0x2329" would be 9001
    // but falls back, and 9000.5 is not cut down to 9000.
    const struct {
        const char *ack;
        int port;
    } rows[] = {
        {R"({"bridge_port": 9000})", 9000},
        {R"({"bridge_port": "9000"})", 9000},
        {R"({"bridge_port": " 9001 "})", 9001},
        {R"({"bridge_port": 1})", 1},
        {R"({"bridge_port": 65535})", 65535},
        {R"({"bridge_port": 0})", 8889},
        {R"({"bridge_port": 65536})", 8889},
        {R"({"bridge_port": "65536"})", 8889},
        {R"({"bridge_port": -5})", 8889},
        {R"({"bridge_port": "abc"})", 8889},
        {R"({"bridge_port": "90x"})", 8889},
        {R"({"bridge_port": "0x2329"})", 8889},
        {R"({"bridge_port": 9000.5})", 8889},
        {R"({"bridge_port": true})", 8889},
        {R"({"bridge_port": null})", 8889},
        {R"({"bridge_port": [9000]})", 8889},
        {R"({})", 8889},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(bridgePortFromSelectAck(jsonObject(row.ack)), row.port) << row.ack;
    }
}

TEST(CartesianMotionLimits, AllSixFinitePositiveOrNothing)
{
    const QMap<QString, double> limits = parseCartesianMotionLimits(jsonObject(kFullLimits));
    EXPECT_EQ(limits.size(), 6);
    EXPECT_DOUBLE_EQ(limits.value("max_beta"), 16.0);

    // Each row spoils one entry: a zero, a missing key, a number given as text, and a negative
    // value. One bad entry empties the whole map, so callers do not get a partly filled set from
    // the parser.
    const char *rows[] = {
        R"({"max_vel": 0.4, "max_acc": 2.0, "max_jerk": 8.0, "max_omega": 1.2, "max_alpha": 4.0, "max_beta": 0})",
        R"({"max_vel": 0.4, "max_acc": 2.0, "max_jerk": 8.0, "max_omega": 1.2, "max_alpha": 4.0})",
        R"({"max_vel": "0.4", "max_acc": 2.0, "max_jerk": 8.0, "max_omega": 1.2, "max_alpha": 4.0, "max_beta": 1})",
        R"({"max_vel": -1, "max_acc": 2.0, "max_jerk": 8.0, "max_omega": 1.2, "max_alpha": 4.0, "max_beta": 1})",
    };
    for (const char *row : rows) {
        EXPECT_TRUE(parseCartesianMotionLimits(jsonObject(row)).isEmpty()) << row;
    }
    // A value that is not an object counts as having no limits and raises no error.
    EXPECT_TRUE(parseCartesianMotionLimits(QJsonValue(3)).isEmpty());
    // A single limit key is enough for hasTfLimits, even though parsing needs all six. The
    // max_speed key does not count.
    EXPECT_TRUE(hasTfLimits(jsonObject(R"({"type": "move_once", "max_omega": 1})")));
    EXPECT_FALSE(hasTfLimits(jsonObject(R"({"type": "move_once", "max_speed": 1})")));
}

TEST(BuildTfMotionLimits, BuildsJointAndLinearPlanLimits)
{
    const QMap<QString, double> limits = parseCartesianMotionLimits(jsonObject(kFullLimits));
    const ArmConnection supported = connectionWith(kTfLimitsContract, limits);
    // A joint plan takes its limits from the speed parameters, and precise mode keeps only
    // max_vel. A linear plan takes them from the Cartesian limits of the connection, scaled down,
    // and adds the three angular ones.
    const struct {
        const char *name;
        int planMode;
        bool precise;
        const char *expected;
    } rows[] = {
        {"joint plan dynamic", 0, false,
         R"({"limits_contract": "kestrix.tf_limits.v1", "max_vel": 10.0, "max_acc": 30.0, "max_jerk": 50.0})"},
        {"joint plan precise", 0, true, R"({"limits_contract": "kestrix.tf_limits.v1", "max_vel": 10.0})"},
        {"linear plan dynamic", 1, false,
         R"({"limits_contract": "kestrix.tf_limits.v1", "max_vel": 0.1, "max_acc": 0.5, "max_jerk": 2.0,
             "max_omega": 0.3, "max_alpha": 1.0, "max_beta": 4.0})"},
    };
    for (const auto &row : rows) {
        // JSON objects compare their numbers exactly, so the scaled limits must hit the same
        // doubles as the literals, with no rounding tolerance.
        EXPECT_EQ(buildTfMotionLimits(supported, kNormalSpeed, row.planMode, row.precise), jsonObject(row.expected))
            << row.name;
    }
}

TEST(BuildTfMotionLimits, RefusesWithTheReasonCode)
{
    const QMap<QString, double> limits = parseCartesianMotionLimits(jsonObject(kFullLimits));
    // Skips the parser, which would return an empty map for two entries. This shows that the
    // builder itself insists on a full set.
    const QMap<QString, double> partial{{"max_vel", 1.0}, {"max_acc", 1.0}};
    // The contract is required for joint plans too, as the first row uses mode 0. Mode -1 in
    // precise mode reports the invalid mode, so tf_requires_dynamic is tied to linear plans and
    // not to precise mode alone.
    const struct {
        const char *name;
        ArmConnection connection;
        int planMode;
        bool precise;
        const char *code;
    } rows[] = {
        {"no contract", connectionWith(std::nullopt, limits), 0, false, "tf_limits_capability_missing"},
        {"other contract", connectionWith(QStringLiteral("kestrix.tf_limits.v2"), limits), 1, false,
         "tf_limits_capability_missing"},
        {"linear plan in precise mode", connectionWith(kTfLimitsContract, limits), 1, true, "tf_requires_dynamic"},
        {"linear plan without limits", connectionWith(kTfLimitsContract, {}), 1, false,
         "tf_limits_configuration_missing"},
        {"linear plan with partial limits", connectionWith(kTfLimitsContract, partial), 1, false,
         "tf_limits_configuration_missing"},
        {"unknown plan mode", connectionWith(kTfLimitsContract, limits), 2, false, "invalid_pose_plan_mode"},
        {"negative plan mode", connectionWith(kTfLimitsContract, limits), -1, true, "invalid_pose_plan_mode"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(commandErrorCode(row.connection, row.planMode, row.precise), row.code) << row.name;
    }
    // Runs the full path: one zero makes the parser return an empty map, which the builder then
    // reports as missing configuration.
    const QMap<QString, double> zeroBeta =
        parseCartesianMotionLimits(jsonObject(R"({"max_vel": 0.4, "max_acc": 2.0, "max_jerk": 8.0,
                                                  "max_omega": 1.2, "max_alpha": 4.0, "max_beta": 0})"));
    EXPECT_EQ(commandErrorCode(connectionWith(kTfLimitsContract, zeroBeta), 1, false),
              "tf_limits_configuration_missing");
}

// The expected serial must be the sole entry of the list. With SN1 and SN2 both present the answer
// is false even though SN1 matches, since the choice would be ambiguous. A plain string in place
// of the list is false as well.
TEST(ArmReplacement, ExactlyOneMatchingSerialIsAReplacementArm)
{
    EXPECT_TRUE(hasExactlyOneReplacementArm(jsonObject(R"({"available_sns": ["SN1"]})"), "SN1"));
    EXPECT_FALSE(hasExactlyOneReplacementArm(jsonObject(R"({"available_sns": ["SN1", "SN2"]})"), "SN1"));
    EXPECT_FALSE(hasExactlyOneReplacementArm(jsonObject(R"({"available_sns": ["SN2"]})"), "SN1"));
    EXPECT_FALSE(hasExactlyOneReplacementArm(jsonObject(R"({"available_sns": []})"), "SN1"));
    EXPECT_FALSE(hasExactlyOneReplacementArm(jsonObject(R"({"available_sns": "SN1"})"), "SN1"));
    EXPECT_FALSE(hasExactlyOneReplacementArm(jsonObject(R"({})"), "SN1"));
}

TEST(ArmReplacement, ExceptionTextAppendsTheReason)
{
    // The reason code is appended to the message in full-width brackets, and displayErrorText
    // shows that combined text. Details stay out of it and default to an empty string.
    const ArmReplacementProtocolException error("ota_in_progress", describeArmReplacementError("ota_in_progress"),
                                                "busy");
    EXPECT_EQ(error.reason(), "ota_in_progress");
    EXPECT_EQ(error.message(), "控制器正在升级，请等待升级完成后再更换机械臂。");
    EXPECT_EQ(error.details(), "busy");
    EXPECT_EQ(error.text(), "控制器正在升级，请等待升级完成后再更换机械臂。（ota_in_progress）");
    EXPECT_EQ(displayErrorText(error), error.text());
    EXPECT_EQ(ArmReplacementProtocolException("x", "m").details(), "");
}

TEST(ConnectionDialogLease, NewestAttemptOwnsTheDialog)
{
    // Tokens count up from 1, and acquiring again takes the dialog from the earlier holder. A late
    // release(1) or complete(1) must leave attempt 2 in place, otherwise an outdated attempt could
    // close the dialog of a newer one.
    ConnectionDialogLease lease;
    EXPECT_FALSE(lease.current().has_value());
    EXPECT_EQ(lease.acquire(), 1);
    EXPECT_EQ(lease.acquire(), 2);
    EXPECT_FALSE(lease.release(1));
    EXPECT_TRUE(lease.isCurrent(2));
    lease.complete(1);
    EXPECT_EQ(lease.current(), 2);
    lease.complete(2);
    EXPECT_FALSE(lease.current().has_value());
    // Completing has already ended the lease, so a release with the same token reports false.
    EXPECT_FALSE(lease.release(2));

    // Numbering goes on after the lease was emptied. Starting again at 1 would let an old token
    // match a new attempt.
    EXPECT_EQ(lease.acquire(), 3);
    EXPECT_TRUE(lease.release(3));
    EXPECT_FALSE(lease.isCurrent(3));
}
