/*
 * Checks DeviceConfig, the settings for one arm and its end effector, in the places where they
 * cross a boundary. The same settings exist as stored JSON, as a report from the controller and as
 * a payload sent to it, and these forms differ in key names and value types. Reading stored JSON
 * mostly falls back to defaults, while a bad custom end effector or an unsupported report raises a
 * FormatException. A recurring rule is that a gripper model exists only while the end effector
 * type is gripper. The last tests cover the stroke conversions, the parameter table and the enum
 * names.
 */
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "json_literal.h"

#include <QJsonArray>
#include <QMetaEnum>

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrix;
using kestrix::test::jsonObject;

namespace {

// Sets both type and model, because a model without the gripper type would be dropped.
DeviceConfig gripperConfig(GripperModel model)
{
    return DeviceConfig({.endEffectorType = EndEffectorType::gripper, .gripperModel = model});
}

} // namespace

TEST(DeviceConfigFromJson, EmptyObjectYieldsTheDefaultConfiguration)
{
    const DeviceConfig config = DeviceConfig::fromJson(QJsonObject{});
    // This ties the parser to the default constructor. The checks after it fix the actual values,
    // since equality alone would still hold if both changed together.
    EXPECT_EQ(config, DeviceConfig());
    EXPECT_EQ(config.endEffectorType(), EndEffectorType::none);
    EXPECT_FALSE(config.gripperModel().has_value());
    EXPECT_EQ(config.cameraConnectionMode(), CameraConnectionMode::autoDetect);
    EXPECT_EQ(config.armSlot(), ArmSlot::left);
    EXPECT_EQ(config.mountMode(), MountMode::upright);
    EXPECT_EQ(config.armModel(), ArmModel::mk6);
    EXPECT_EQ(config.gripperFeedforwardKp(), 4);
    EXPECT_EQ(config.screwdriverConfig(), ScrewdriverConfig(2.0, 6.0));
    EXPECT_FALSE(config.developerMode());
    EXPECT_FALSE(config.endEffectorConfigPending());
    EXPECT_EQ(config.customEndEffector(), CustomEndEffectorConfig(4, 0.01, 2.2));
}

TEST(DeviceConfigFromJson, ReadsEveryStoredField)
{
    // Each value differs from its default, so a key that is ignored or misspelled in the reader
    // makes a check fail.
    const DeviceConfig config = DeviceConfig::fromJson(jsonObject(R"({
        "endEffectorType": "gripper", "gripperModel": "compactParallel", "cameraConnectionMode": "disconnected",
        "armSlot": "right", "mountMode": "side", "armModel": "mk5", "gripperFeedforwardKp": 2,
        "screwdriverConfig": {"defaultVelocity": 3.5, "maxVelocity": 7}, "developerMode": true,
        "endEffectorConfigPending": true, "customEndEffector": {"strength": 3, "stroke_min": 0.5, "stroke_max": 2.0}
    })"));
    EXPECT_EQ(config.endEffectorType(), EndEffectorType::gripper);
    EXPECT_EQ(config.gripperModel(), GripperModel::compactParallel);
    EXPECT_EQ(config.cameraConnectionMode(), CameraConnectionMode::disconnected);
    EXPECT_EQ(config.armSlot(), ArmSlot::right);
    EXPECT_EQ(config.mountMode(), MountMode::side);
    EXPECT_EQ(config.armModel(), ArmModel::mk5);
    EXPECT_EQ(config.gripperFeedforwardKp(), 2);
    EXPECT_EQ(config.screwdriverConfig(), ScrewdriverConfig(3.5, 7.0));
    EXPECT_TRUE(config.developerMode());
    EXPECT_TRUE(config.endEffectorConfigPending());
    EXPECT_EQ(config.customEndEffector(), CustomEndEffectorConfig(3, 0.5, 2.0));
}

TEST(DeviceConfigFromJson, StoredFormRoundTrips)
{
    // No gripper model is given because the type is custom4340, and one would not survive the
    // round trip. The other fields are moved away from their defaults so that a field lost in
    // toJson or fromJson breaks the final equality.
    const DeviceConfig original({.endEffectorType = EndEffectorType::custom4340,
                                 .cameraConnectionMode = CameraConnectionMode::connected,
                                 .armSlot = ArmSlot::right,
                                 .mountMode = MountMode::side,
                                 .armModel = ArmModel::mk5,
                                 .gripperFeedforwardKp = 5,
                                 .screwdriverConfig = ScrewdriverConfig(1.5, 9.0),
                                 .developerMode = true,
                                 .endEffectorConfigPending = true,
                                 .customEndEffector = CustomEndEffectorConfig(2, -1.0, 3.0)});
    const QJsonObject json = original.toJson();
    EXPECT_EQ(json.value("cameraConnectionMode").toString(), "connected");
    // The key must be written with an explicit null. A missing key would read as undefined, for
    // which isNull() is false.
    EXPECT_TRUE(json.value("gripperModel").isNull());
    EXPECT_EQ(json.value("customEndEffector").toObject(),
              jsonObject(R"({"strength": 2, "stroke_min": -1.0, "stroke_max": 3.0})"));
    EXPECT_EQ(DeviceConfig::fromJson(json), original);
}

TEST(DeviceConfigFromJson, UnknownEnumTextsFallBack)
{
    // Names are matched with exact case, and a value of the wrong type, such as the number 3, is
    // treated like an unknown name. The reader falls back silently, so one unreadable choice does
    // not cost the user the other settings.
    const DeviceConfig config = DeviceConfig::fromJson(jsonObject(R"({
        "endEffectorType": "Gripper", "cameraConnectionMode": "auto_detect", "armSlot": "RIGHT",
        "mountMode": 3, "armModel": "mk7"
    })"));
    EXPECT_EQ(config.endEffectorType(), EndEffectorType::none);
    EXPECT_EQ(config.cameraConnectionMode(), CameraConnectionMode::autoDetect);
    EXPECT_EQ(config.armSlot(), ArmSlot::left);
    EXPECT_EQ(config.mountMode(), MountMode::upright);
    EXPECT_EQ(config.armModel(), ArmModel::mk6);
}

TEST(DeviceConfigFromJson, GripperModelIsKeptOnlyForGrippers)
{
    // The stored model is discarded while reading, not just hidden. Switching back to a gripper
    // therefore leaves the model unset, and it has to be chosen again.
    const DeviceConfig screwdriver =
        DeviceConfig::fromJson(jsonObject(R"({"endEffectorType": "screwdriver", "gripperModel": "compactParallel"})"));
    EXPECT_EQ(screwdriver.endEffectorType(), EndEffectorType::screwdriver);
    EXPECT_FALSE(screwdriver.gripperModel().has_value());
    const DeviceConfig switched = screwdriver.copyWith({.endEffectorType = EndEffectorType::gripper});
    EXPECT_EQ(switched.endEffectorType(), EndEffectorType::gripper);
    EXPECT_FALSE(switched.gripperModel().has_value());

    // An unknown model becomes an empty optional and not a default model, while the gripper type
    // itself is accepted.
    const DeviceConfig unknownModel =
        DeviceConfig::fromJson(jsonObject(R"({"endEffectorType": "gripper", "gripperModel": "N4"})"));
    EXPECT_FALSE(unknownModel.gripperModel().has_value());
}

TEST(DeviceConfigFromJson, FeedforwardGainIsRoundedAndClamped)
{
    // The gain is rounded to a whole number and then held between 1 and 5: "2.5" gives 3, 3.49
    // gives 3, and "7" gives 5. Numeric text is accepted, with blanks around it. Values without a
    // finite number give the default of 4, so "Infinity" is not clamped to 5 and true is not read
    // as 1.
    const struct {
        const char *json;
        int expected;
    } rows[] = {
        {R"({"gripperFeedforwardKp": "7"})", 5},   {R"({"gripperFeedforwardKp": 0})", 1},
        {R"({"gripperFeedforwardKp": "2.5"})", 3}, {R"({"gripperFeedforwardKp": "abc"})", 4},
        {R"({"gripperFeedforwardKp": -2.5})", 1},  {R"({"gripperFeedforwardKp": 3.49})", 3},
        {R"({"gripperFeedforwardKp": null})", 4},  {R"({"gripperFeedforwardKp": "Infinity"})", 4},
        {R"({"gripperFeedforwardKp": true})", 4},  {R"({"gripperFeedforwardKp": " 2 "})", 2},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(DeviceConfig::fromJson(jsonObject(row.json)).gripperFeedforwardKp(), row.expected) << row.json;
    }
}

TEST(DeviceConfigFromJson, ScrewdriverSpeedsAreClampedOrFallBack)
{
    // Each speed is handled by itself and held between 0.1 and 20, so 50 becomes 20 and "0"
    // becomes 0.1. Text that is no finite number gives the default of that field only. The two are
    // not compared with each other: a default speed of 8 stays above a maximum of 3.
    const struct {
        const char *json;
        double defaultVelocity;
        double maxVelocity;
    } rows[] = {
        {R"({"screwdriverConfig": {"defaultVelocity": 50}})", 20.0, 6.0},
        {R"({"screwdriverConfig": {"defaultVelocity": "0"}})", 0.1, 6.0},
        {R"({"screwdriverConfig": {"defaultVelocity": "Infinity", "maxVelocity": "NaN"}})", 2.0, 6.0},
        {R"({"screwdriverConfig": {"defaultVelocity": "fast", "maxVelocity": "12.5"}})", 2.0, 12.5},
        {R"({"screwdriverConfig": {"defaultVelocity": 8, "maxVelocity": 3}})", 8.0, 3.0},
        {R"({"screwdriverConfig": "2.0"})", 2.0, 6.0},
    };
    for (const auto &row : rows) {
        const ScrewdriverConfig screwdriver = DeviceConfig::fromJson(jsonObject(row.json)).screwdriverConfig();
        EXPECT_DOUBLE_EQ(screwdriver.defaultVelocity(), row.defaultVelocity) << row.json;
        EXPECT_DOUBLE_EQ(screwdriver.maxVelocity(), row.maxVelocity) << row.json;
    }
}

// Text and numbers that merely look true are read as false, so a flag is switched on only by a
// real JSON boolean.
TEST(DeviceConfigFromJson, FlagsAreTrueOnlyForTheJsonLiteralTrue)
{
    EXPECT_FALSE(DeviceConfig::fromJson(jsonObject(R"({"developerMode": "true"})")).developerMode());
    EXPECT_FALSE(DeviceConfig::fromJson(jsonObject(R"({"developerMode": 1})")).developerMode());
    EXPECT_FALSE(
        DeviceConfig::fromJson(jsonObject(R"({"endEffectorConfigPending": "yes"})")).endEffectorConfigPending());
    EXPECT_TRUE(DeviceConfig::fromJson(jsonObject(R"({"endEffectorConfigPending": true})")).endEffectorConfigPending());
}

TEST(DeviceConfigFromJson, BadCustomEndEffectorFailsTheWholeRead)
{
    // The rows break the rules one at a time: strength from 1 to 5, stroke_min strictly below
    // stroke_max, both within 12.5 of zero, and all three present as real numbers. Unlike the
    // gripper gain, nothing is clamped and the text "4" is refused. The exception leaves fromJson,
    // so no configuration with partly replaced limits is returned.
    const char *rows[] = {
        R"({"customEndEffector": {"strength": 6, "stroke_min": 0.01, "stroke_max": 2.2}})",
        R"({"customEndEffector": {"strength": 0, "stroke_min": 0.01, "stroke_max": 2.2}})",
        R"({"customEndEffector": {"strength": 4, "stroke_min": 1.0, "stroke_max": 1.0}})",
        R"({"customEndEffector": {"strength": 4, "stroke_min": -13, "stroke_max": 1.0}})",
        R"({"customEndEffector": {"strength": 4, "stroke_min": 0.0, "stroke_max": 12.6}})",
        R"({"customEndEffector": "strong"})",
        R"({"customEndEffector": {"strength": "4", "stroke_min": 0.01, "stroke_max": 2.2}})",
        R"({"customEndEffector": {"strength": 4, "stroke_max": 2.2}})",
    };
    for (const char *row : rows) {
        EXPECT_THROW(DeviceConfig::fromJson(jsonObject(row)), FormatException) << row;
    }
}

TEST(CustomEndEffectorConfig, ReadsTruncatedStrengthAndExactLimits)
{
    // An undefined or null value means that nothing was stored and gives the defaults. Once an
    // object is present, a missing entry is an error instead.
    EXPECT_EQ(CustomEndEffectorConfig::fromJson(QJsonValue()), CustomEndEffectorConfig());
    EXPECT_EQ(CustomEndEffectorConfig::fromJson(QJsonValue(QJsonValue::Null)), CustomEndEffectorConfig());
    // Strength is cut to a whole number before the range check, so 5.9 passes as 5. The stroke
    // limits keep their exact value, and the borders -12.5 and 12.5 are themselves allowed.
    EXPECT_EQ(
        CustomEndEffectorConfig::fromJson(jsonObject(R"({"strength": 5.9, "stroke_min": -12.5, "stroke_max": 12.5})")),
        CustomEndEffectorConfig(5, -12.5, 12.5));
    try {
        CustomEndEffectorConfig::fromJson(QJsonValue(QStringLiteral("x")));
        FAIL() << "expected a format error";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), "Invalid custom end effector config");
    }
    // When a single entry has the wrong type, the message names its key, so the faulty setting can
    // be found.
    try {
        CustomEndEffectorConfig::fromJson(jsonObject(R"({"strength": 4, "stroke_min": true, "stroke_max": 2})"));
        FAIL() << "expected a format error";
    } catch (const FormatException &error) {
        EXPECT_TRUE(error.message().contains("stroke_min")) << error.message().toStdString();
    }
}

TEST(DeviceConfigCopyWith, KeepsUnchangedFieldsAndClearsTheModelOffGripper)
{
    // Fields left out of the braces stay empty in the change set and keep their current value, as
    // the model does here.
    const DeviceConfig gripper = gripperConfig(GripperModel::standardParallel)
                                     .copyWith({.gripperFeedforwardKp = 2, .endEffectorConfigPending = true});
    EXPECT_EQ(gripper.gripperModel(), GripperModel::standardParallel);
    EXPECT_EQ(gripper.gripperFeedforwardKp(), 2);
    EXPECT_TRUE(gripper.endEffectorConfigPending());

    const DeviceConfig newModel = gripper.copyWith({.gripperModel = GripperModel::compactParallel});
    EXPECT_EQ(newModel.gripperModel(), GripperModel::compactParallel);

    // The model rule is applied after the changes are merged. Even a model passed in the same call
    // is dropped when the new type is not a gripper, while the gain of 2 is kept.
    const DeviceConfig none =
        gripper.copyWith({.endEffectorType = EndEffectorType::none, .gripperModel = GripperModel::compactParallel});
    EXPECT_FALSE(none.gripperModel().has_value());
    EXPECT_EQ(none.gripperFeedforwardKp(), 2);
}

TEST(DeviceConfigObservedEndEffector, TakesOverWhatTheControllerReports)
{
    // The slot and the pending flag are not part of a controller report. They are set away from
    // their defaults here to show that taking over a report leaves them alone.
    const DeviceConfig base = DeviceConfig({.armSlot = ArmSlot::right, .endEffectorConfigPending = true});

    // The report carries the model under gripper_model and the gain as text, whereas buildPayload
    // writes the model under model.
    const DeviceConfig gripper = base.withObservedEndEffector(
        jsonObject(R"({"type": "gripper", "gripper_model": "compactParallel", "ff_kp": "2"})"));
    EXPECT_EQ(gripper.endEffectorType(), EndEffectorType::gripper);
    EXPECT_EQ(gripper.gripperModel(), GripperModel::compactParallel);
    EXPECT_EQ(gripper.gripperFeedforwardKp(), 2);
    EXPECT_EQ(gripper.armSlot(), ArmSlot::right);
    EXPECT_TRUE(gripper.endEffectorConfigPending());
    EXPECT_EQ(base.withObservedEndEffector(jsonObject(R"({"type": "gripper", "gripper_model": "standardParallel"})"))
                  .gripperFeedforwardKp(),
              4);

    // Starts from the gripper configuration to show that a reported type change also clears the
    // model. Reported speeds go through the same limits as stored ones, so 40 is held at 20.
    const DeviceConfig screwdriver =
        gripper.withObservedEndEffector(jsonObject(R"({"type": "screwdriver", "default_vel": "3.0", "max_vel": 40})"));
    EXPECT_EQ(screwdriver.endEffectorType(), EndEffectorType::screwdriver);
    EXPECT_FALSE(screwdriver.gripperModel().has_value());
    EXPECT_EQ(screwdriver.screwdriverConfig(), ScrewdriverConfig(3.0, 20.0));

    // On the wire both custom types share the type "custom", and the motor model selects the enum
    // value: DM4340 gives custom4340 and DM4310 gives custom4310.
    const DeviceConfig custom = base.withObservedEndEffector(
        jsonObject(R"({"type": "custom", "model": "DM4340", "strength": 3, "stroke_min": 0.5, "stroke_max": 2.0})"));
    EXPECT_EQ(custom.endEffectorType(), EndEffectorType::custom4340);
    EXPECT_EQ(custom.customEndEffector(), CustomEndEffectorConfig(3, 0.5, 2.0));
    EXPECT_EQ(
        base.withObservedEndEffector(
                jsonObject(R"({"type": "custom", "model": "DM4310", "strength": 1, "stroke_min": 0, "stroke_max": 1})"))
            .endEffectorType(),
        EndEffectorType::custom4310);

    EXPECT_EQ(gripper.withObservedEndEffector(jsonObject(R"({"type": "none"})")).endEffectorType(),
              EndEffectorType::none);
}

TEST(DeviceConfigObservedEndEffector, RefusesWhatThisStationCannotDrive)
{
    // An unknown report is refused and not replaced by a default, because the configuration would
    // then describe hardware that is not mounted. A missing type or model is handled like an
    // unknown one. The last row has a supported motor, so its strength of 9 is caught by the check
    // in CustomEndEffectorConfig with that class's own message.
    const struct {
        const char *reply;
        const char *message;
    } rows[] = {
        {R"({"type": "gripper", "gripper_model": "N4"})", "控制器夹爪型号不受支持。"},
        {R"({"type": "gripper"})", "控制器夹爪型号不受支持。"},
        {R"({"type": "custom", "model": "DM8009", "strength": 3, "stroke_min": 0.5, "stroke_max": 2})",
         "控制器末端型号不受支持。"},
        {R"({"type": "vacuum"})", "控制器末端类型不受支持。"},
        {R"({})", "控制器末端类型不受支持。"},
        {R"({"type": "custom", "model": "DM4310", "strength": 9, "stroke_min": 0.5, "stroke_max": 2})",
         "Invalid custom end effector config"},
    };
    for (const auto &row : rows) {
        try {
            DeviceConfig().withObservedEndEffector(jsonObject(row.reply));
            // ADD_FAILURE records the problem and lets the loop continue, while FAIL would return
            // and skip the remaining rows.
            ADD_FAILURE() << "accepted " << row.reply;
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(row.message)) << row.reply;
        }
    }
}

TEST(DeviceConfigPayload, DescribesTheArmAndOnlyADrivableEndEffector)
{
    const DeviceConfig plain({.cameraConnectionMode = CameraConnectionMode::disconnected,
                              .armSlot = ArmSlot::right,
                              .mountMode = MountMode::side,
                              .armModel = ArmModel::mk5});
    // Comparing the whole object also proves that no end_effector key is written for the type
    // none.
    EXPECT_EQ(plain.buildPayload(), jsonObject(R"({"slot": "right", "mount": "side", "arm_model": "mk5",
                                                    "controller": {"camera_connection_mode": "disconnected"}})"));
    // A gripper whose model is unknown is left out of the payload completely, so the controller is
    // not told to set up a gripper without its parameters.
    const DeviceConfig gripperWithoutModel({.endEffectorType = EndEffectorType::gripper});
    EXPECT_FALSE(gripperWithoutModel.buildPayload().contains("end_effector"));

    // Value types matter here: custom limits are sent as numbers, but speeds and the gain as text,
    // with 2.0 keeping its decimal. The gain of 9 leaves as "5", so the upper limit also covers
    // values set in code and not only those read from JSON.
    const struct {
        DeviceConfig config;
        const char *endEffector;
    } rows[] = {
        {DeviceConfig({.endEffectorType = EndEffectorType::custom4340,
                       .customEndEffector = CustomEndEffectorConfig(3, 0.5, 2.0)}),
         R"({"type": "custom", "model": "DM4340", "strength": 3, "stroke_min": 0.5, "stroke_max": 2.0})"},
        {DeviceConfig({.endEffectorType = EndEffectorType::custom4310}),
         R"({"type": "custom", "model": "DM4310", "strength": 4, "stroke_min": 0.01, "stroke_max": 2.2})"},
        {DeviceConfig({.endEffectorType = EndEffectorType::screwdriver}),
         R"({"type": "screwdriver", "default_vel": "2.0", "max_vel": "6.0"})"},
        {DeviceConfig({.endEffectorType = EndEffectorType::gripper,
                       .gripperModel = GripperModel::standardParallel,
                       .gripperFeedforwardKp = 9}),
         R"({"type": "gripper", "model": "standardParallel", "ff_kp": "5"})"},
    };
    for (const auto &row : rows) {
        const QJsonObject payload = row.config.buildPayload();
        EXPECT_EQ(payload.value("end_effector").toObject(), jsonObject(row.endEffector)) << row.endEffector;
        EXPECT_EQ(payload.value("slot").toString(), "left");
        // The payload spells the camera mode auto_detect, unlike the enum name autoDetect.
        EXPECT_EQ(payload.value("controller").toObject().value("camera_connection_mode").toString(), "auto_detect");
    }
}

TEST(GripperConversions, FractionToPositionRunsFromClosedAtMaxToOpenAtMin)
{
    // The scale is inverted: position = max - fraction * (max - min). For 0.5 that is 2.2 - 0.5 *
    // 2.19 = 1.105. Fractions outside 0 to 1 are clamped first, so 1.5 gives 0.01. Without a
    // gripper model the range is 0 to 1, which turns 0.25 into 0.75. Despite the method name, the
    // input is a fraction and not a percentage.
    const struct {
        DeviceConfig config;
        double fraction;
        double position;
    } rows[] = {
        {gripperConfig(GripperModel::standardParallel), 1.0, 0.01},
        {gripperConfig(GripperModel::standardParallel), 0.0, 2.2},
        {gripperConfig(GripperModel::standardParallel), 1.5, 0.01},
        {gripperConfig(GripperModel::standardParallel), -0.5, 2.2},
        {gripperConfig(GripperModel::compactParallel), 0.5, 1.105},
        {DeviceConfig(), 0.25, 0.75},
        {DeviceConfig({.endEffectorType = EndEffectorType::gripper}), 0.25, 0.75},
    };
    for (const auto &row : rows) {
        EXPECT_NEAR(row.config.gripperPercentToPosition(row.fraction), row.position, 1e-12) << row.fraction;
    }
}

TEST(GripperConversions, PositionToFractionIsClampedToTheStroke)
{
    const DeviceConfig gripper = gripperConfig(GripperModel::standardParallel);
    // This is the inverse formula, (max - position) / (max - min): 1.105 gives 1.095 / 2.19 = 0.5.
    // Positions beyond the stroke are held at its ends, so -1 reads as 1 and 3 reads as 0.
    const struct {
        double position;
        double fraction;
    } rows[] = {{1.105, 0.5}, {0.01, 1.0}, {2.2, 0.0}, {-1.0, 1.0}, {3.0, 0.0}};
    for (const auto &row : rows) {
        EXPECT_NEAR(gripper.gripperPositionToPercent(row.position), row.fraction, 1e-12) << row.position;
    }
    EXPECT_NEAR(DeviceConfig().gripperPositionToPercent(0.75), 0.25, 1e-12);
    // Going there and back returns the starting fraction only within 0 to 1, because clamping
    // loses anything outside. The tolerance absorbs floating point error.
    for (double fraction : {0.0, 0.2, 0.5, 0.9, 1.0}) {
        EXPECT_NEAR(gripper.gripperPositionToPercent(gripper.gripperPercentToPosition(fraction)), fraction, 1e-12);
    }
}

TEST(GripperConversions, StrokeRangeComesFromTheModelTable)
{
    // Both models share the stroke that the parameter table lists as joint_min and joint_max. The
    // pairs are compared exactly, without a tolerance.
    EXPECT_EQ(gripperConfig(GripperModel::standardParallel).gripperStrokeRange(), std::make_pair(0.01, 2.2));
    EXPECT_EQ(gripperConfig(GripperModel::compactParallel).gripperStrokeRange(), std::make_pair(0.01, 2.2));
    // Other end effectors get the range 0 to 1, which keeps the width above zero for the division
    // in gripperPositionToPercent.
    EXPECT_EQ(DeviceConfig({.endEffectorType = EndEffectorType::screwdriver}).gripperStrokeRange(),
              std::make_pair(0.0, 1.0));
}

TEST(GripperModelParameters, HoldTwentyTextValuesPerModel)
{
    const auto &table = gripperModelParameters();
    // ASSERT stops here on a wrong size, since the lookups below would otherwise return empty maps
    // and bury the cause under many failures.
    ASSERT_EQ(table.size(), 2);
    const QMap<QString, QString> standard = table.value(GripperModel::standardParallel);
    const QMap<QString, QString> compact = table.value(GripperModel::compactParallel);
    // The size check together with the twenty rows below proves that neither model has an extra
    // key.
    EXPECT_EQ(standard.size(), 20);
    EXPECT_EQ(compact.size(), 20);
    // Values are compared as text, so "1" and "1.0" are different entries. The two models differ
    // only in pos_kp, pos_kd, vel_kp and mass. A missing key would read as an empty string and
    // fail its row.
    const struct {
        const char *key;
        const char *standard;
        const char *compact;
    } rows[] = {
        {"can_id", "0x07", "0x07"},
        {"mst_id", "0x17", "0x17"},
        {"model", "DM4310", "DM4310"},
        {"mode", "MIT_MODE", "MIT_MODE"},
        {"joint_min", "0.01", "0.01"},
        {"joint_max", "2.2", "2.2"},
        {"pos_kp", "15.0", "1.0"},
        {"pos_ki", "0.0", "0.0"},
        {"pos_kd", "1", "0.1"},
        {"vel_kp", "0.35", "0.15"},
        {"vel_ki", "0.01", "0.01"},
        {"vel_kd", "0.0", "0.0"},
        {"ff_kp", "4", "4"},
        {"ff_kd", "0.1", "0.1"},
        {"end_effector", "gripper", "gripper"},
        {"gripper", "true", "true"},
        {"mass", "0.55", "0.58"},
        {"origin_x", "0.084", "0.084"},
        {"origin_y", "0.0", "0.0"},
        {"origin_z", "0.0", "0.0"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(standard.value(row.key), row.standard) << row.key;
        EXPECT_EQ(compact.value(row.key), row.compact) << row.key;
    }
}

// Most of these parsers return a fallback for an unknown name, so a wrong case quietly gives left
// or mk6. The gripper parser returns an empty optional instead, which lets callers tell an unknown
// model from a real one.
TEST(DeviceConfigEnums, ParsersMatchNamesExactly)
{
    EXPECT_EQ(armSlotFromName("right"), ArmSlot::right);
    EXPECT_EQ(armSlotFromName("Right"), ArmSlot::left);
    EXPECT_EQ(mountModeFromName("side"), MountMode::side);
    EXPECT_EQ(armModelFromName("mk5"), ArmModel::mk5);
    EXPECT_EQ(armModelFromName(""), ArmModel::mk6);
    EXPECT_EQ(endEffectorTypeFromName("custom4310"), EndEffectorType::custom4310);
    EXPECT_EQ(cameraConnectionModeFromConfigValue("connected"), CameraConnectionMode::connected);
    EXPECT_EQ(cameraConnectionModeFromConfigValue("autoDetect"), CameraConnectionMode::autoDetect);
    EXPECT_EQ(gripperModelFromName("standardParallel"), GripperModel::standardParallel);
    EXPECT_FALSE(gripperModelFromName("StandardParallel").has_value());
    // Writing a type with enumName and parsing it again must give the same type, because stored
    // configurations depend on these names.
    for (EndEffectorType type : {EndEffectorType::none, EndEffectorType::gripper, EndEffectorType::screwdriver,
                                 EndEffectorType::custom4310, EndEffectorType::custom4340}) {
        EXPECT_EQ(endEffectorTypeFromName(enumName(type)), type);
    }
    // The camera mode has two spellings, one for the controller and one for the enum name.
    // Swapping the two functions would change the text that is stored or sent.
    EXPECT_EQ(cameraConnectionModeConfigValue(CameraConnectionMode::autoDetect), "auto_detect");
    EXPECT_EQ(enumName(CameraConnectionMode::autoDetect), "autoDetect");
}

// QMetaEnum::fromType compiles only for enums registered with Qt. The keys it returns are the
// enumerator names, so renaming an enumerator also changes its text here.
TEST(DeviceConfigEnums, AreKnownToTheMetaObjectSystem)
{
    const QMetaEnum slotEnum = QMetaEnum::fromType<ArmSlot>();
    EXPECT_STREQ(slotEnum.valueToKey(static_cast<int>(ArmSlot::right)), "right");
    EXPECT_STREQ(QMetaEnum::fromType<EndEffectorType>().valueToKey(static_cast<int>(EndEffectorType::custom4340)),
                 "custom4340");
}
