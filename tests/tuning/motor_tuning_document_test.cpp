/*
 * Checks how motor tuning is read from JSON, edited, compared with a base, validated and written
 * back, and how the joint positions of an initial pose are collected. A document holds edited axes
 * beside base axes, and its override JSON is the difference between the two. Both tuning types
 * behave as values: an edit returns a changed copy, so its result has to be kept. Unset is a state
 * of its own throughout, distinct from zero.
 */
#include "kestrix_gui_core/models/motor_tuning_document.h"

#include "kestrix_gui_core/models/initial_pose_positions.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonDocument>

#include <gmock/gmock.h>

#include <limits>

namespace kestrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Text that fails to parse, or whose top level is not an object, gives an empty object. A typo in
// a literal therefore shows up as missing data and not as a parse error.
QJsonObject parseObject(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(MotorAxisTuning, ReadsNumbersAndLeavesEverythingElseUnset)
{
    // Text, null and true are three kinds of non-number. They leave the field unset without an
    // error, and "10" is not converted to 10.
    const MotorAxisTuning axis = MotorAxisTuning::fromJson(
        parseObject(R"({"joint_min": -3, "joint_max": 3.5, "pos_kp": "10", "pos_ki": null, "vel_kp": true,
                        "ff_kd": 0.25, "unknown": 1})"));
    EXPECT_EQ(axis.jointMin, -3.0);
    EXPECT_EQ(axis.jointMax, 3.5);
    EXPECT_EQ(axis.ffKd, 0.25);
    // These are the seven of the ten fields that did not receive a number.
    for (const char *unset : {"pos_kp", "pos_ki", "pos_kd", "vel_kp", "vel_ki", "vel_kd", "ff_kp"}) {
        EXPECT_EQ(axis.valueForField(QString::fromLatin1(unset)), std::nullopt) << unset;
    }
    EXPECT_TRUE(MotorAxisTuning::fromJson({}).isEmpty());
    EXPECT_FALSE(axis.isEmpty());
}

TEST(MotorAxisTuning, FieldKeysAreTheTenWireKeysInFieldOrder)
{
    EXPECT_THAT(MotorAxisTuning::fieldKeys(), ElementsAre("joint_min", "joint_max", "pos_kp", "pos_ki", "pos_kd",
                                                          "vel_kp", "vel_ki", "vel_kd", "ff_kp", "ff_kd"));
    MotorAxisTuning axis;
    // Counting up gives each field its own value, 1 for joint_min through 10 for ff_kd, so two
    // keys bound to the same field or swapped would be noticed.
    double value = 1.0;
    for (const QString &key : MotorAxisTuning::fieldKeys()) {
        axis = axis.withField(key, value);
        EXPECT_EQ(axis.valueForField(key), value) << key.toStdString();
        value += 1.0;
    }
    EXPECT_EQ(axis.jointMin, 1.0);
    EXPECT_EQ(axis.ffKd, 10.0);
    // With all ten fields set, the round trip fails if either direction drops or misnames one.
    EXPECT_EQ(MotorAxisTuning::fromJson(axis.toJson()), axis);
}

TEST(MotorAxisTuning, WithFieldReplacesOneFieldAndIgnoresUnknownKeys)
{
    const MotorAxisTuning axis = MotorAxisTuning().withField("pos_kp", 4.0).withField("vel_kd", 2.0);
    // Passing nullopt clears a field: the result equals a tuning that never had vel_kd, not one
    // where it is zero.
    EXPECT_EQ(axis.withField("vel_kd", std::nullopt), MotorAxisTuning().withField("pos_kp", 4.0));
    // An unknown key is ignored without an error, so a misspelt key loses the edit silently.
    EXPECT_EQ(axis.withField("not_a_field", 9.0), axis);
    EXPECT_EQ(axis.valueForField("not_a_field"), std::nullopt);
}

TEST(MotorAxisTuning, ToJsonAgainstABaselineKeepsOnlyDifferentFields)
{
    const MotorAxisTuning base = MotorAxisTuning().withField("pos_kp", 10.0).withField("pos_ki", 1.0);
    // A zero is written when the base has no such field, because unset and 0.0 differ. An unset
    // field is left out even though the base has pos_ki at 1, so this output cannot express the
    // removal of a base value.
    const struct {
        const char *name;
        MotorAxisTuning tuning;
        QJsonObject expected;
    } cases[] = {
        {"equal value", MotorAxisTuning().withField("pos_kp", 10.0), {}},
        {"changed value", MotorAxisTuning().withField("pos_kp", 12.0), {{"pos_kp", 12.0}}},
        {"field the base lacks", MotorAxisTuning().withField("vel_ki", 0.0), {{"vel_ki", 0.0}}},
        {"unset field is never written", MotorAxisTuning().withField("pos_ki", std::nullopt), {}},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(row.tuning.toJson(base), row.expected) << row.name;
    }
    const MotorAxisTuning notANumber = MotorAxisTuning().withField("pos_kp", kNaN);
    // Only the presence of the key is checked, as JSON has no number for NaN. The field is written
    // even against an identical base because the comparison with itself is false.
    EXPECT_TRUE(notANumber.toJson(notANumber).contains("pos_kp")) << "NaN equals nothing, itself included";
    // Without a baseline, all set fields are written.
    EXPECT_EQ(base.toJson(), (QJsonObject{{"pos_kp", 10.0}, {"pos_ki", 1.0}}));
}

TEST(MotorAxisTuning, ValidationNamesEveryBrokenRuleInOrder)
{
    // The limits are inclusive: 500 passes and 500.5 fails. Infinity breaks two rules, as it is
    // neither finite nor at most 500. NaN gives only the finite message because comparisons with
    // it are false, so the joint order has to be tested as min >= max; negating min < max would
    // add a second message for the NaN joint limit.
    const struct {
        const char *name;
        MotorAxisTuning axis;
        QStringList expected;
    } cases[] = {
        {"empty tuning", MotorAxisTuning(), {}},
        {"joint limits in order", MotorAxisTuning().withField("joint_min", -1.0).withField("joint_max", 1.0), {}},
        {"equal joint limits",
         MotorAxisTuning().withField("joint_min", 1.0).withField("joint_max", 1.0),
         {"0x02 joint_min must be less than joint_max"}},
        {"negative joint limits are fine", MotorAxisTuning().withField("joint_min", -5.0), {}},
        {"ff_kp at its limit", MotorAxisTuning().withField("ff_kp", 500.0), {}},
        {"ff_kp above its limit", MotorAxisTuning().withField("ff_kp", 500.5), {"0x02 ff_kp must be at most 500"}},
        {"infinite ff_kp",
         MotorAxisTuning().withField("ff_kp", kInfinity),
         {"0x02 ff_kp must be finite", "0x02 ff_kp must be at most 500"}},
        {"NaN gain", MotorAxisTuning().withField("ff_kp", kNaN), {"0x02 ff_kp must be finite"}},
        {"NaN joint limit",
         MotorAxisTuning().withField("joint_min", kNaN).withField("joint_max", 1.0),
         {"0x02 joint_min must be finite"}},
        {"negative ff_kd", MotorAxisTuning().withField("ff_kd", -0.1), {"0x02 ff_kd must be non-negative"}},
        {"ff_kd above its limit", MotorAxisTuning().withField("ff_kd", 5.01), {"0x02 ff_kd must be at most 5"}},
        {"loop gains have no upper bound", MotorAxisTuning().withField("pos_kp", 1e9).withField("vel_kd", 1e9), {}},
        {"all rules in order",
         MotorAxisTuning()
             .withField("joint_min", 2.0)
             .withField("joint_max", -kInfinity)
             .withField("pos_ki", -1.0)
             .withField("ff_kp", 600.0)
             .withField("ff_kd", 6.0),
         {"0x02 joint_max must be finite", "0x02 joint_min must be less than joint_max",
          "0x02 pos_ki must be non-negative", "0x02 ff_kp must be at most 500", "0x02 ff_kd must be at most 5"}},
    };
    for (const auto &row : cases) {
        // Lists are compared whole, so a missing, extra or reordered message fails the row. The
        // argument is the prefix of the messages and selects no axis.
        EXPECT_EQ(row.axis.validate("0x02"), row.expected) << row.name;
    }
}

TEST(MotorTuningDocument, ParsesAllSixAxesAndTreatsMissingAxesAsEmpty)
{
    // Null at 0x02, an empty object at 0x03 and no entry at 0x04 are three ways for an axis to be
    // empty. The entry at 0x07 must be dropped.
    const MotorTuningDocument document = MotorTuningDocument::fromJson(
        parseObject(R"({"0x01": {"pos_kp": 10}, "0x02": null, "0x03": {}, "0x05": {"ff_kd": 1},
                        "0x06": {"vel_ki": 0.5}, "0x07": {"pos_kp": 1}})"),
        parseObject(R"({"0x01": {"pos_kp": 10.0}})"));
    // Both maps hold the six keys in axis order, even though the base input names only 0x01.
    EXPECT_EQ(document.tuningAxes().keys(), MotorTuningDocument::axisKeys());
    EXPECT_EQ(document.baseAxes().keys(), MotorTuningDocument::axisKeys());
    EXPECT_THAT(MotorTuningDocument::axisKeys(), ElementsAre("0x01", "0x02", "0x03", "0x04", "0x05", "0x06"));
    EXPECT_TRUE(document.axis("0x04").isEmpty());
    EXPECT_TRUE(document.axis("0x07").isEmpty()) << "keys beyond the six are not read";
    EXPECT_EQ(document.axis("0x01").posKp, 10.0);
    EXPECT_EQ(document.baseAxis("0x01").posKp, 10.0);
    EXPECT_TRUE(document.baseAxis("0x06").isEmpty());
    // 0x01 drops out because 10 equals 10.0, and empty axes are omitted. 0x05 and 0x06 have
    // nothing in the base to match, so their fields stay.
    EXPECT_EQ(document.toOverrideJson(), parseObject(R"({"0x05": {"ff_kd": 1}, "0x06": {"vel_ki": 0.5}})"));
    // Unlike the override, the full form keeps empty axes as empty objects.
    EXPECT_EQ(document.toJson(), parseObject(R"({"0x01": {"pos_kp": 10}, "0x02": {}, "0x03": {}, "0x04": {},
                                                 "0x05": {"ff_kd": 1}, "0x06": {"vel_ki": 0.5}})"));
}

TEST(MotorTuningDocument, AnAxisEntryThatIsNotAnObjectIsAFormatErrorNamingTheAxis)
{
    // A number, a list and a text are rejected, whereas null is accepted as an empty axis in the
    // test above.
    for (const char *tuning : {R"({"0x03": 5})", R"({"0x03": [1]})", R"({"0x03": "pos_kp"})"}) {
        try {
            MotorTuningDocument::fromJson(parseObject(tuning), {});
            ADD_FAILURE() << tuning << " was accepted";
        } catch (const FormatException &error) {
            EXPECT_TRUE(error.message().contains("0x03")) << error.message().toStdString();
        }
    }
    // The base input is held to the same rule as the tuning.
    EXPECT_THROW(MotorTuningDocument::fromJson({}, parseObject(R"({"0x06": true})")), FormatException);
}

TEST(MotorTuningDocument, OverrideHoldsOnlyWhatDiffersFromTheBase)
{
    // The override is worked out field by field: with pos_kp at 3 on both sides, only vel_ki
    // remains for 0x02. An axis found only in the base adds nothing, so leaving it out of the
    // tuning is not recorded as a change.
    const struct {
        const char *name;
        const char *tuning;
        const char *base;
        const char *expected;
    } cases[] = {
        {"equal integer and real", R"({"0x01": {"pos_kp": 10}})", R"({"0x01": {"pos_kp": 10.0}})", "{}"},
        {"changed gain", R"({"0x01": {"pos_kp": 12}})", R"({"0x01": {"pos_kp": 10}})", R"({"0x01": {"pos_kp": 12.0}})"},
        {"field without base", R"({"0x02": {"vel_ki": 0.1, "pos_kp": 3}})", R"({"0x02": {"pos_kp": 3}})",
         R"({"0x02": {"vel_ki": 0.1}})"},
        {"axis missing from the tuning", R"({"0x01": {"pos_kp": 1}})",
         R"({"0x01": {"pos_kp": 1}, "0x04": {"pos_kp": 2}})", "{}"},
        {"unchanged document", R"({"0x01": {"joint_min": -1, "joint_max": 1}})",
         R"({"0x01": {"joint_min": -1, "joint_max": 1}})", "{}"},
    };
    for (const auto &row : cases) {
        const MotorTuningDocument document =
            MotorTuningDocument::fromJson(parseObject(row.tuning), parseObject(row.base));
        EXPECT_EQ(document.toOverrideJson(), parseObject(row.expected)) << row.name;
    }
}

TEST(MotorTuningDocument, AnEditOfTheMissingAxisShowsInTheOverride)
{
    const MotorTuningDocument read = MotorTuningDocument::fromJson(parseObject(R"({"0x01": {"pos_kp": 1}})"),
                                                                   parseObject(R"({"0x01": {"pos_kp": 1}})"));
    // The axis was in neither input, yet it can be read as an empty tuning, edited and put back
    // without a separate step to create it.
    const MotorTuningDocument edited = read.copyWithAxis("0x04", read.axis("0x04").withField("pos_kd", 0.5));
    EXPECT_EQ(edited.toOverrideJson(), parseObject(R"({"0x04": {"pos_kd": 0.5}})"));
    EXPECT_EQ(edited.tuningAxes().keys(), MotorTuningDocument::axisKeys()) << "the axis keeps its place";
    EXPECT_EQ(read.toOverrideJson(), QJsonObject()) << "the original document is unchanged";
    EXPECT_FALSE(edited == read);
    // Equality depends on the contents alone, so setting the axis back to empty leaves no trace of
    // the edit.
    EXPECT_TRUE(edited.copyWithAxis("0x04", MotorAxisTuning()) == read) << "undoing the edit gives an equal document";
    EXPECT_EQ(edited.baseAxes(), read.baseAxes());
}

TEST(MotorTuningDocument, CopyWithAxisAppendsAnAxisTheDocumentLacks)
{
    // A default document has no axes at all, unlike one parsed from two empty objects, which has
    // six. That is why the order of insertion can be seen here.
    const MotorTuningDocument document =
        MotorTuningDocument().copyWithAxis("0x03", MotorAxisTuning().withField("pos_kp", 1.0));
    const MotorTuningDocument extended = document.copyWithAxis("0x01", MotorAxisTuning().withField("pos_kp", 2.0))
                                             .copyWithAxis("0x03", MotorAxisTuning().withField("pos_kp", 3.0));
    // 0x01 is appended after 0x03, and the second write to 0x03 replaces its value in place. The
    // order is that of first insertion, not of the key.
    EXPECT_THAT(extended.tuningAxes().keys(), ElementsAre("0x03", "0x01"));
    EXPECT_EQ(extended.axis("0x03").posKp, 3.0);
    EXPECT_TRUE(extended.baseAxis("0x03").isEmpty());
}

TEST(MotorTuningDocument, ValidationListsTheMessagesOfAllAxesInOrder)
{
    MotorTuningDocument document = MotorTuningDocument::fromJson({}, {});
    EXPECT_THAT(document.validate(), IsEmpty());
    // 0x05 is edited before 0x01, so the expected order shows that messages follow the axes and
    // not the edits.
    document = document.copyWithAxis("0x05", MotorAxisTuning().withField("ff_kd", -0.1))
                   .copyWithAxis("0x01", MotorAxisTuning().withField("joint_min", 1.0).withField("joint_max", 1.0));
    EXPECT_THAT(document.validate(),
                ElementsAre("0x01 joint_min must be less than joint_max", "0x05 ff_kd must be non-negative"));
}

TEST(InitialPosePositions, TakesJointsOneToSixInOrderOrNothing)
{
    OrderedMap<int, MotorState> states;
    // Inserted from six down to one, so an ascending result can only come from looking joints up
    // by number. The position is the joint number times 0.25, which ties each value to its joint:
    // joint 1 gives 0.25 and joint 6 gives 1.5. These values are exact in binary, so plain
    // equality works.
    for (int joint : {6, 5, 4, 3, 2, 1}) {
        states.insert(joint, MotorState(joint * 0.25, 0.0, 0.0, true, 0));
    }
    EXPECT_EQ(currentInitialPosePositions(states), (QList<double>{0.25, 0.5, 0.75, 1.0, 1.25, 1.5}));
    states.insert(7, MotorState(7.0, 0.0, 0.0, true, 0));
    EXPECT_EQ(currentInitialPosePositions(states)->size(), 6) << "other CAN ids are not part of the pose";
    // One missing joint withholds the whole pose; the function returns neither a shorter list nor
    // a filler value that could be saved by mistake.
    EXPECT_EQ(currentInitialPosePositions(states.with(4, std::nullopt)), std::nullopt);
    EXPECT_EQ(currentInitialPosePositions({}), std::nullopt);
}

} // namespace
} // namespace kestrix
