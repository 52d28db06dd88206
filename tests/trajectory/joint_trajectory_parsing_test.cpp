/*
 * Checks how joint trajectories are read, validated and written, mostly by exact refusal message.
 * A table of JSON documents goes through parseJointTrajectoryDocument, and outcomeOf turns
 * acceptance or a FormatException into one comparable string; later tests give rows, typed points,
 * names and stored text to the other entry points. Degree and radian documents follow different
 * rules: the same fault can give another message, and numeric text is accepted for radians alone.
 * Accepted points come out in radians, and joint limits include their bounds.
 */
#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "support/json_key_order.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kestrix;

namespace {

// Pi divided by 180, used below to turn joint limits in degrees into the radian bounds the parser
// must accept.
constexpr double kRadiansPerDegree = 0.017453292519943295;
const QString kAccepted = QStringLiteral("<accepted>");

QJsonValue json(const char *text)
{
    // Wrapping the text in brackets lets a scalar be parsed as well as an array or object; the
    // first element is then the wanted value. Malformed text gives an empty array, for which at(0)
    // yields an undefined value rather than an error.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// The message a reader refused with, or kAccepted.
QString outcomeOf(const std::function<void()> &read)
{
    // Other exception types are not caught, so they fail the test instead of passing for a
    // refusal. message() gives the bare text, to which the import notices add "FormatException: "
    // in front.
    try {
        read();
    } catch (const FormatException &refusal) {
        return refusal.message();
    }
    return kAccepted;
}

QJsonArray repeatedPoints(qsizetype count, const QJsonArray &point)
{
    QJsonArray points;
    for (qsizetype index = 0; index < count; ++index) {
        points.append(point);
    }
    return points;
}

QJsonObject documentOf(const char *angle, const QJsonValue &points)
{
    return QJsonObject{{"units", QJsonObject{{"angle", angle}, {"time", "s"}}}, {"points", points}};
}

struct ReaderCase {
    const char *description;
    QJsonValue document;
    QString expected;
};

class JointTrajectoryDocumentReading : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(JointTrajectoryDocumentReading, AcceptsOrRefusesWithItsMessage)
{
    const ReaderCase &row = GetParam();
    EXPECT_EQ(outcomeOf([&] { parseJointTrajectoryDocument(row.document); }), row.expected);
}

const QString kUnitsMessage = QStringLiteral("轨迹缺少明确单位；请声明 angle 为 rad/deg、time 为 s");
const QJsonArray kZeroPoint{0, 0, 0, 0, 0, 0};

// Many rows pair rad with deg to show where the rules part. An empty list lacks a point under rad
// but has an invalid count under deg, while 200000 points pass and 200001 fail under both. With J2
// at 200 in point 1 and the text "1" in point 2, deg reports the bad value, so value types are
// checked through the whole list before limits are.
INSTANTIATE_TEST_SUITE_P(
    Rows, JointTrajectoryDocumentReading,
    ::testing::Values(
        ReaderCase{"list at the top", json("[]"), QStringLiteral("轨迹文件必须包含单位和轨迹点")},
        ReaderCase{"no units", json(R"({"points": [[0,0,0,0,0,0]]})"), kUnitsMessage},
        ReaderCase{"units not a map", json(R"({"units": "rad", "points": [[0,0,0,0,0,0]]})"), kUnitsMessage},
        ReaderCase{"time in ms", json(R"({"units": {"angle": "rad", "time": "ms"}, "points": [[0,0,0,0,0,0]]})"),
                   kUnitsMessage},
        ReaderCase{"angle in grad", json(R"({"units": {"angle": "grad", "time": "s"}, "points": [[0,0,0,0,0,0]]})"),
                   kUnitsMessage},
        ReaderCase{"rad, text 0.5", documentOf("rad", json(R"([["0.5", 0, 0, 0, 0, 0]])")), kAccepted},
        ReaderCase{"deg, text 0.5", documentOf("deg", json(R"([["0.5", 0, 0, 0, 0, 0]])")),
                   QStringLiteral("轨迹包含无效关节值")},
        ReaderCase{"rad, empty", documentOf("rad", QJsonArray{}), QStringLiteral("轨迹必须包含至少一个轨迹点")},
        ReaderCase{"deg, empty", documentOf("deg", QJsonArray{}), QStringLiteral("轨迹点数量无效")},
        ReaderCase{"rad, points not a list", documentOf("rad", json("{}")),
                   QStringLiteral("轨迹必须包含至少一个轨迹点")},
        ReaderCase{"deg, points missing", documentOf("deg", QJsonValue()), QStringLiteral("轨迹点数量无效")},
        ReaderCase{"rad, 200000", documentOf("rad", repeatedPoints(200000, kZeroPoint)), kAccepted},
        ReaderCase{"deg, 200000", documentOf("deg", repeatedPoints(200000, kZeroPoint)), kAccepted},
        ReaderCase{"rad, 200001", documentOf("rad", repeatedPoints(200001, kZeroPoint)),
                   QStringLiteral("轨迹点数量超过安全上限")},
        ReaderCase{"deg, 200001", documentOf("deg", repeatedPoints(200001, kZeroPoint)),
                   QStringLiteral("轨迹点数量无效")},
        ReaderCase{"rad, five values in point 3", documentOf("rad", json("[[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0]]")),
                   QStringLiteral("第 3 个轨迹点必须包含 6 个关节值")},
        ReaderCase{"deg, five values", documentOf("deg", json("[[0,0,0,0,0,0],[0,0,0,0,0]]")),
                   QStringLiteral("每个轨迹点必须包含 6 个关节值")},
        ReaderCase{"rad, point not a list", documentOf("rad", json("[[0,0,0,0,0,0], 7]")),
                   QStringLiteral("第 2 个轨迹点必须包含 6 个关节值")},
        ReaderCase{"rad, null value", documentOf("rad", json("[[0,0,null,0,0,0]]")),
                   QStringLiteral("第 1 个轨迹点包含无效关节值")},
        ReaderCase{"rad, true", documentOf("rad", json("[[0,0,0,true,0,0]]")),
                   QStringLiteral("第 1 个轨迹点包含无效关节值")},
        ReaderCase{"rad, text NaN", documentOf("rad", json(R"([[0,0,0,"NaN",0,0]])")),
                   QStringLiteral("第 1 个轨迹点包含无效关节值")},
        ReaderCase{"rad, text Infinity", documentOf("rad", json(R"([[0,0,0,0,"Infinity",0]])")),
                   QStringLiteral("第 1 个轨迹点包含无效关节值")},
        ReaderCase{"rad, word", documentOf("rad", json(R"([[0,0,0,0,"abc",0]])")),
                   QStringLiteral("第 1 个轨迹点包含无效关节值")},
        ReaderCase{"deg, J2 at 125", documentOf("deg", json("[[0,125,0,0,0,0]]")), kAccepted},
        ReaderCase{"deg, J2 at -125", documentOf("deg", json("[[0,-125,0,0,0,0]]")), kAccepted},
        ReaderCase{"deg, J2 beyond 125", documentOf("deg", json("[[0,0,0,0,0,0],[0,125.000001,0,0,0,0]]")),
                   QStringLiteral("第 2 个轨迹点的 J2 超出运动范围")},
        ReaderCase{"deg, a non-number after a limit fault", documentOf("deg", json(R"([[0,200,0,0,0,0],[0,0,"1",0,0,0]])")),
                   QStringLiteral("轨迹包含无效关节值")},
        ReaderCase{"deg, J1 at -180", documentOf("deg", json("[[-180,0,0,0,0,0]]")), kAccepted},
        ReaderCase{"deg, J6 below -90", documentOf("deg", json("[[0,0,0,0,0,-90.0001]]")),
                   QStringLiteral("第 1 个轨迹点的 J6 超出运动范围")}),
    [](const ::testing::TestParamInfo<ReaderCase> &info) {
        // Test names may hold letters, digits and underscores and must be unique, so descriptions
        // have to differ even after the replacement: "deg, J2 at 125" becomes deg__J2_at_125 and
        // "deg, J2 at -125" becomes deg__J2_at__125.
        std::string name = info.param.description;
        for (char &c : name) {
            // The cast is needed because isalnum has undefined behaviour for negative char values
            // other than EOF.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

TEST(JointTrajectoryPoints, DegreesAreStoredInRadians)
{
    const JointTrajectoryPoints points = parseJointTrajectoryDocument(documentOf("deg", json("[[0,0,0,0,0,90]]")));
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0][5], 1.5707963267948966);
    EXPECT_EQ(points[0][0], 0.0);
}

TEST(JointTrajectoryPoints, RadiansAreKeptExactlyAndTextIsReadAsANumber)
{
    const JointTrajectoryPoints points =
        parseJointTrajectoryDocument(documentOf("rad", json(R"([[0.1234567890123456, " 0.5 ", -1, 1e-9, 0, 0]])")));
    // The comparison has no tolerance, so the sixteen-digit value must come through unrounded. The
    // spaces inside " 0.5 " are ignored.
    EXPECT_EQ(points.value(0), (JointPositions{0.1234567890123456, 0.5, -1, 1e-9, 0, 0}));
}

// Each joint at its own bound in radians is accepted; the next double beyond it names the point and joint.
TEST(JointTrajectoryPoints, EveryJointLimitIsInclusiveInRadians)
{
    const std::array<double, 6> limitDegrees{180, 125, 125, 180, 90, 90};
    for (std::size_t joint = 0; joint < 6; ++joint) {
        for (const double sign : {1.0, -1.0}) {
            const double bound = sign * limitDegrees[joint] * kRadiansPerDegree;
            QList<QList<double>> rows(12, QList<double>(6, 0.0));
            // The value under test sits in the last of twelve rows, so the eleven before it must
            // pass and index 11 must be reported as point 12.
            rows[11][joint] = bound;
            EXPECT_EQ(outcomeOf([&] { parseJointTrajectoryPoints(rows); }), kAccepted) << joint << sign;
            // Ten radians lies beyond the widest bound, about 3.14, so the step leads away from
            // zero for either sign. A single step is already refused, which means the limits are
            // compared without tolerance.
            rows[11][joint] = std::nextafter(bound, sign * 10);
            EXPECT_EQ(outcomeOf([&] { parseJointTrajectoryPoints(rows); }),
                      QStringLiteral("第 12 个轨迹点的 J%1 超出运动范围").arg(joint + 1))
                << joint << sign;
        }
    }
}

TEST(JointTrajectoryPoints, RowsAndTypedPointsAreCheckedLikeJson)
{
    // The list type is spelled out to choose the overload. Plain rows can have the wrong length,
    // so they are tried with five values; typed points are tried with a non-finite value and with
    // too many points.
    EXPECT_EQ(outcomeOf([] { parseJointTrajectoryPoints(QList<QList<double>>{}); }),
              QStringLiteral("轨迹必须包含至少一个轨迹点"));
    EXPECT_EQ(outcomeOf([] { parseJointTrajectoryPoints(QList<QList<double>>{{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}); }),
              QStringLiteral("第 2 个轨迹点必须包含 6 个关节值"));
    EXPECT_EQ(outcomeOf([] { parseJointTrajectoryPoints(QList<QList<double>>{{0, 0, NAN, 0, 0, 0}}); }),
              QStringLiteral("第 1 个轨迹点包含无效关节值"));
    EXPECT_EQ(outcomeOf([] { parseJointTrajectoryPoints(JointTrajectoryPoints{{0, 0, 0, 0, INFINITY, 0}}); }),
              QStringLiteral("第 1 个轨迹点包含无效关节值"));
    EXPECT_EQ(outcomeOf([] { parseJointTrajectoryPoints(JointTrajectoryPoints(200001, JointPositions{})); }),
              QStringLiteral("轨迹点数量超过安全上限"));
    EXPECT_EQ(outcomeOf([] { parseJointTrajectoryPoints(JointTrajectoryPoints(200000, JointPositions{})); }),
              kAccepted);
}

TEST(JointTrajectoryNames, AreTrimmedAndBounded)
{
    EXPECT_EQ(JointTrajectoryDocument::validatedName(QString(256, u'轨')), QString(256, u'轨'));
    EXPECT_EQ(JointTrajectoryDocument::validatedName(QStringLiteral("  示教 1 \t")), QStringLiteral("示教 1"));
    // The limit of 256 applies after trimming: with a space on each side the text has 258
    // characters and still passes.
    EXPECT_EQ(JointTrajectoryDocument::validatedName(QStringLiteral(" ") + QString(256, u'a') + QStringLiteral(" ")),
              QString(256, u'a'));
    EXPECT_EQ(outcomeOf([] { JointTrajectoryDocument::validatedName(QString(257, u'a')); }),
              QStringLiteral("轨迹名称过长"));
    EXPECT_EQ(outcomeOf([] { JointTrajectoryDocument::validatedName(QStringLiteral("  \t ")); }),
              QStringLiteral("轨迹名称不能为空"));
    // A character outside the basic plane counts as two code units.
    EXPECT_EQ(outcomeOf([] { JointTrajectoryDocument::validatedName(QString(255, u'a') + QStringLiteral("😀")); }),
              QStringLiteral("轨迹名称过长"));
}

TEST(JointTrajectoryText, ListsItsKeysInOrderAndReadsBackExactly)
{
    // The quote and the line break in the name must be escaped on writing and restored on reading.
    // In the second point J3 is near 125 and J6 near -90 degrees, the edges of their ranges, where
    // a digit lost in rounding could carry a value past its limit.
    const JointTrajectoryDocument document{QStringLiteral("示教 \"A\"\n第二行"),
                                           {{0.1, -2.5e-7, 1.5707963267948966, 0, 0.3, -0.3333333333333333},
                                            {1, 2, 2.1816615649929116, -3.14159, 0.5, -1.5707963267948966}}};
    const QByteArray text = document.toJsonText(QStringLiteral("2026-12-15T04:58:37.125"));
    EXPECT_EQ(kestrix::testing::topLevelJsonKeys(QString::fromUtf8(text)),
              (QStringList{"name", "created_at", "points", "units"}));
    EXPECT_TRUE(text.endsWith(R"(,"units":{"angle":"rad","time":"s"}})")) << text.toStdString();
    EXPECT_EQ(parseStoredJointTrajectory(text), document);
    // Without a time argument the created_at key is left out altogether.
    EXPECT_EQ(kestrix::testing::topLevelJsonKeys(QString::fromUtf8(document.toJsonText())),
              (QStringList{"name", "points", "units"}));
}

TEST(JointTrajectoryText, StoredFilesNeedATextName)
{
    EXPECT_EQ(outcomeOf([] { parseStoredJointTrajectory(R"({"name": 3, "units": {"angle": "rad", "time": "s"}, "points": [[0,0,0,0,0,0]]})"); }),
              QStringLiteral("轨迹名称格式错误"));
    EXPECT_EQ(outcomeOf([] { parseStoredJointTrajectory("[1, 2]"); }), QStringLiteral("轨迹文件顶层格式错误"));
    // Just the opening words are compared, so the detail that follows may change with the JSON
    // parser.
    EXPECT_TRUE(outcomeOf([] { parseStoredJointTrajectory("{\"name\": "); }).startsWith("轨迹文件不是有效的 JSON"));
}

} // namespace
