/*
 * Tests the JSON form of a block program in both directions: text read by Program::deserialize,
 * and text written by serialize or toJson. Accepted texts are checked through the resulting
 * program's values, refused ones through the exact message of the format error. The helpers build
 * the input: one wraps block objects in a minimal program, two run the import and return either
 * its error or the first block's parameters, and one supplies a program with a block of each kind.
 * No state is shared between tests, so they can run in any order.
 */
#include "block_test_support.h"
#include "kestrix_gui_core/models/blocks/program.h"
#include "support/qt_test_printers.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;

namespace {

// 2026-12-15T08:30:00.125Z
constexpr qint64 kInstant = 1797323400125000;

// A program text with one block object in place of `%1`.
QString withBlock(const char *block)
{
    // The argument goes in as it stands, so it may hold several block objects separated by commas,
    // or something that is no object at all. The tests for duplicate ids and for the block limit
    // rely on this.
    return QStringLiteral(R"({"id": "p", "name": "n", "blocks": [%1]})").arg(QString::fromUtf8(block));
}

// Returns the message of the format error that importing `text` raises. The program itself is
// dropped, so this helper suits texts that are expected to fail.
QString importError(const QString &text)
{
    return formatErrorOf([&] { Program::deserialize(text); });
}

// Returns the parameters after the import has filled in defaults and converted units, not as they
// were typed. The text must import without error and hold at least one block, since the first one
// is taken unchecked.
OrderedVariantMap importedParams(const char *block)
{
    return Program::deserialize(withBlock(block)).blocks().at(0).params();
}

// The values are picked to be easily damaged on the way through a file: joint keys that are not in
// sorted order, negative and fractional numbers, quotation marks, Chinese text and a line break in
// the description.
Program everyKindOfBlock()
{
    const QList<Block> blocks{
        Block(QStringLiteral("1"), BlockType::moveJoint,
              orderedObject(R"({"jointId": 2, "position": -0.5, "allJoints": {"6": 0.25, "1": -3.1}})")),
        Block(QStringLiteral("2"), BlockType::moveToPose,
              orderedObject(R"({"x": 0.31, "y": -0.12, "z": 0.4, "qw": 0.5, "qx": 0.5, "qy": -0.5, "qz": 0.5,)"
                            R"( "planMode": "cartesian"})")),
        Block(QStringLiteral("3"), BlockType::gripper, orderedObject(R"({"position": 0.29})")),
        Block(QStringLiteral("4"), BlockType::wait, orderedObject(R"({"seconds": 2.5})")),
        Block(QStringLiteral("5"), BlockType::zeroGravity),
        Block(QStringLiteral("6"), BlockType::backToZero),
        Block(QStringLiteral("7"), BlockType::backToInitial),
        Block(QStringLiteral("8"), BlockType::setSpeed, orderedObject(R"({"mode": "safe"})")),
        Block(QStringLiteral("9"), BlockType::playTrajectory,
              orderedObject(R"({"trajectoryName": "拾取 \"A\"", "trajectoryIndex": 2})")),
    };
    // The two stamps differ in zone form and lie 42 microseconds apart. A reader or writer that
    // drops the UTC flag, or rounds to milliseconds, therefore makes the round trip fail.
    return Program(QStringLiteral("1797323400125"), QStringLiteral("装配程序"), QStringLiteral("王工"), blocks,
                   QStringLiteral("第一行\n第二行"), IsoDateTime{kInstant, true}, IsoDateTime{kInstant + 42, false});
}

} // namespace

TEST(ProgramFile, IsWrittenCompactlyInTheFilesKeyOrder)
{
    const Program program(
        QStringLiteral("p1"), QStringLiteral("n"), QStringLiteral("a"),
        {Block(QStringLiteral("b1"), BlockType::moveJoint), Block(QStringLiteral("b2"), BlockType::wait)}, std::nullopt,
        IsoDateTime{kInstant, true}, IsoDateTime{kInstant + 42, true});
    // Neither block was given parameters, yet their defaults are written out. An absent
    // description becomes null instead of being left out, and of these two blocks the motion block
    // alone carries units. Whole milliseconds print three digits (.125), while the extra 42
    // microseconds make it six (.125042).
    EXPECT_EQ(program.serialize(),
              QStringLiteral(R"({"id":"p1","name":"n","author":"a","description":null,"blocks":[)"
                             R"({"id":"b1","type":"moveJoint","params":{"jointId":1,"position":0},)"
                             R"("units":{"length":"m","angle":"rad","time":"s"}},)"
                             R"({"id":"b2","type":"wait","params":{"seconds":1}}],)"
                             R"("createdAt":"2026-12-15T08:30:00.125Z","updatedAt":"2026-12-15T08:30:00.125042Z"})"));
}

TEST(ProgramFile, ReadsBackWhatItWrites)
{
    const Program program = everyKindOfBlock();
    const Program read = Program::deserialize(program.serialize());
    EXPECT_EQ(read, program);
    // Key order is checked by name here: a map that sorts its keys would give 1 before 6. The
    // operator's order has to survive the file.
    EXPECT_EQ(read.blocks().at(0).params().value(QStringLiteral("allJoints")).value<OrderedVariantMap>().keys(),
              QStringList({QStringLiteral("6"), QStringLiteral("1")}));
    // Writing the program that was read must give the same text again, which also catches drift in
    // number formatting or key order.
    EXPECT_EQ(read.serialize(), program.serialize());

    // The description is optional twice over in the copy's arguments: leaving it out keeps the old
    // text, while passing an empty optional, as here, removes it. The null that this writes must
    // read back as no description.
    const Program undescribed = program.copyWith({.description = std::optional<QString>()});
    EXPECT_EQ(Program::deserialize(undescribed.serialize()), undescribed);
}

TEST(ProgramFile, TimeStampsKeepTheirZoneForm)
{
    const Program read = Program::deserialize(QStringLiteral(
        R"({"id": "p", "name": "n", "createdAt": "2026-12-15T10:30:00.125+02:00", "updatedAt": "2026-12-15T08:30:00"})"));
    // 10:30 at +02:00 is 08:30 UTC, the same instant as kInstant. The offset itself is not
    // remembered; such a stamp becomes a UTC one and is written with Z below.
    EXPECT_EQ(read.createdAt(), (IsoDateTime{kInstant, true}));
    EXPECT_FALSE(read.updatedAt().utc);
    // A stamp without a zone means local time, so the expected value is worked out in the zone of
    // the machine running the test. Qt counts milliseconds and the stamp microseconds, hence the
    // factor 1000.
    EXPECT_EQ(read.updatedAt().microsSinceEpoch,
              QDateTime(QDate(2026, 12, 15), QTime(8, 30), Qt::LocalTime).toMSecsSinceEpoch() * 1000);
    const OrderedVariantMap written = read.toJson();
    EXPECT_EQ(written.value(QStringLiteral("createdAt")), QVariant(QStringLiteral("2026-12-15T08:30:00.125Z")));
    // A local stamp stays without Z when written, and its milliseconds appear even though they are
    // zero.
    EXPECT_EQ(written.value(QStringLiteral("updatedAt")), QVariant(QStringLiteral("2026-12-15T08:30:00.000")));
}

TEST(ProgramFile, ProgramFieldsAreReadStrictlyInOrder)
{
    // One text of 257 characters serves both the id and the name row, as both fields must refuse
    // that length.
    const QString longText(257, QLatin1Char('x'));
    // Each row breaks a rule and names the message it must give. The author of 300 blanks shows
    // that length is measured before trimming, since a short blank author is accepted elsewhere.
    // The ids "a" and " a " count as duplicates, so ids are compared after trimming. Numbers are
    // not taken for text, nor for time stamps.
    const struct {
        QString text;
        const char *error;
    } rows[] = {
        {QStringLiteral("[]"), "程序文件顶层格式错误"},
        {QStringLiteral("\"p\""), "程序文件顶层格式错误"},
        {QStringLiteral(" 5 "), "程序文件顶层格式错误"},
        {QStringLiteral("null"), "程序文件顶层格式错误"},
        {QStringLiteral(R"({"name": "n"})"), "程序 id 缺失或格式错误"},
        {QStringLiteral(R"({"id": 5, "name": "n"})"), "程序 id 缺失或格式错误"},
        {QStringLiteral(R"({"id": " p ", "name": "  "})"), "程序 name 缺失或格式错误"},
        {QStringLiteral(R"({"id": "%1", "name": "n"})").arg(longText), "程序 id 过长"},
        {QStringLiteral(R"({"id": "p", "name": "%1"})").arg(longText), "程序 name 过长"},
        {QStringLiteral(R"({"id": "p", "name": "n", "author": 5})"), "程序 author 格式错误"},
        {QStringLiteral(R"({"id": "p", "name": "n", "author": "%1"})").arg(QString(300, QLatin1Char(' '))),
         "程序 author 过长"},
        {QStringLiteral(R"({"id": "p", "name": "n", "description": []})"), "程序 description 格式错误"},
        {QStringLiteral(R"({"id": "p", "name": "n", "description": "%1"})").arg(QString(10001, QLatin1Char('d'))),
         "程序 description 过长"},
        {QStringLiteral(R"({"id": "p", "name": "n", "blocks": {}})"), "程序 blocks 格式错误"},
        {withBlock(R"({"id": "a", "type": "wait"}, 5)"), "第 2 个积木块格式错误"},
        {withBlock(R"({"id": "a", "type": "wait"}, {"id": " a ", "type": "backToZero"})"), "积木块 id 重复: a"},
        {withBlock(R"({"id": "a", "type": "wait", "params": {"seconds": 4000}})"), "等待时长必须在 0 到 3600 秒之间"},
        {QStringLiteral(R"({"id": "p", "name": "n", "createdAt": "yesterday"})"), "程序 createdAt 格式错误"},
        {QStringLiteral(R"({"id": "p", "name": "n", "updatedAt": 1797323400})"), "程序 updatedAt 格式错误"},
        {QStringLiteral(R"({"id": "p", "name": "n", "createdAt": "-290000-01-01T00:00:00Z"})"),
         "程序 createdAt 格式错误"},
        // The first broken rule is the one reported.
        {QStringLiteral(R"({"id": "p", "name": "n", "author": 1, "blocks": 2})"), "程序 author 格式错误"},
    };
    for (const auto &row : rows) {
        // The long rows hold up to ten thousand filler characters, so a failure prints just the
        // first 120 of its text.
        EXPECT_EQ(importError(row.text), QString::fromUtf8(row.error)) << row.text.left(120).toStdString();
    }
    // These texts are not a single JSON value, unlike 5 or null above, which parse and then fail
    // as the wrong top level. Just the start of the message is compared, leaving the parser's
    // detail after it free.
    for (const char *broken : {"{\"id\": ", "", " ", "[1,]", "\"p\" \"q\"", "1, 2"}) {
        EXPECT_TRUE(importError(QString::fromUtf8(broken)).startsWith(QStringLiteral("JSON 格式错误"))) << broken;
    }
}

TEST(ProgramFile, BlockCountIsCapped)
{
    QStringList blocks;
    // One block more than the limit. The running index gives each block its own id, so the
    // duplicate rule cannot be what refuses the program.
    for (int index = 0; index < Program::kBlockLimit + 1; ++index) {
        blocks.append(QStringLiteral(R"({"id":"%1","type":"wait"})").arg(index));
    }
    EXPECT_EQ(importError(withBlock(blocks.join(QLatin1Char(',')).toUtf8().constData())),
              QStringLiteral("程序积木数量超过安全上限"));
    // Without the last block the count is exactly kBlockLimit, which must be accepted: the limit
    // is inclusive.
    blocks.removeLast();
    EXPECT_EQ(Program::deserialize(withBlock(blocks.join(QLatin1Char(',')).toUtf8().constData())).blocks().size(),
              Program::kBlockLimit);
}

TEST(ProgramFile, OptionalFieldsTakeTheirDefaults)
{
    // Read before the import, so a creation time filled in during the import cannot be earlier
    // than this value.
    const qint64 before = IsoDateTime::now().microsSinceEpoch;
    const Program minimal = Program::deserialize(QStringLiteral(R"({"id": " p ", "name": " 程序 ", "extra": 1})"));
    EXPECT_EQ(minimal.id(), QStringLiteral("p"));
    EXPECT_EQ(minimal.name(), QStringLiteral("程序"));
    EXPECT_EQ(minimal.author(), QStringLiteral("Anonymous"));
    EXPECT_EQ(minimal.description(), std::nullopt);
    EXPECT_TRUE(minimal.blocks().isEmpty());
    EXPECT_GE(minimal.createdAt().microsSinceEpoch, before);
    // A missing update time takes the creation time itself. Two separate clock readings could
    // differ by some microseconds and would not reliably compare equal.
    EXPECT_EQ(minimal.updatedAt(), minimal.createdAt());

    // For blocks and createdAt, null counts as absent. An empty description, by contrast, is a
    // given text and must stay distinct from none, while a blank author falls back to the default
    // name.
    const Program blankAuthor = Program::deserialize(QStringLiteral(
        R"({"id": "p", "name": "n", "author": "   ", "description": "", "blocks": null, "createdAt": null})"));
    EXPECT_EQ(blankAuthor.author(), QStringLiteral("Anonymous"));
    EXPECT_EQ(blankAuthor.description(), QString());
    EXPECT_TRUE(blankAuthor.description().has_value());
    EXPECT_EQ(Program::deserialize(QStringLiteral(R"({"id": "p", "name": "n", "author": " 李 "})")).author(),
              QStringLiteral("李"));
}

TEST(ProgramFile, BlockObjectsNeedAnIdAKnownTypeAndObjectParams)
{
    // Type names are matched by exact case, so "Wait" is unknown although "wait" is not. An id
    // that is blank after trimming fails in the same way as a missing one.
    const struct {
        const char *block;
        const char *error;
    } rows[] = {
        {R"({"type": "wait"})", "积木块缺少有效 id"},
        {R"({"id": "  ", "type": "wait"})", "积木块缺少有效 id"},
        {R"({"id": 3, "type": "wait"})", "积木块缺少有效 id"},
        {R"({"id": "a"})", "积木块缺少 type"},
        {R"({"id": "a", "type": 0})", "积木块缺少 type"},
        {R"({"id": "a", "type": "Wait"})", "未知积木块类型: Wait"},
        {R"({"id": "a", "type": "wait", "params": [1]})", "积木块 params 格式错误"},
        {R"({"id": "a", "type": "moveJoint", "params": "x"})", "积木块 params 格式错误"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(importError(withBlock(row.block)), QString::fromUtf8(row.error)) << row.block;
    }
    // Null parameters are treated as missing, so the gripper takes its default position of 0.5
    // where a list or a text would be refused.
    const Block block =
        Program::deserialize(withBlock(R"({"id": " a ", "type": "gripper", "params": null})")).blocks().at(0);
    EXPECT_EQ(block.id(), QStringLiteral("a"));
    EXPECT_EQ(compactText(block.params()), QStringLiteral(R"({"position":0.5})"));
}

TEST(ProgramFile, MotionBlocksDeclareTheirUnitsAndAreConvertedToMetresAndRadians)
{
    const char *units = R"("units": {"length": "mm", "angle": "deg", "time": "s"})";
    // Builds a block in millimetres and degrees around the given parameters. It returns a string
    // by value, so the pointer callers take with c_str() holds until the end of the statement that
    // uses it.
    const auto block = [units](const char *type, const char *params) {
        return std::string(R"({"id": "a", "type": ")") + type + R"(", "params": )" + params + ", " + units + "}";
    };
    EXPECT_EQ(importedParams(block("moveJoint", R"({"jointId": 2, "position": 90})").c_str())
                  .value(QStringLiteral("position")),
              QVariant(1.5707963267948966));
    // Each linked joint target is converted by itself: 180 degrees gives pi and -90 gives minus
    // half of pi. The joint and position that were not given take their defaults.
    EXPECT_EQ(
        compactText(importedParams(block("moveJoint", R"({"allJoints": {"1": 180, "5": -90}})").c_str())),
        QStringLiteral(R"({"jointId":1,"position":0,"allJoints":{"1":3.141592653589793,"5":-1.5707963267948966}})"));
    // The given x of 250 mm becomes 0.25 m, but the default z of 0.2 is already in metres and must
    // not be scaled again. The quaternion part qw has no unit, so its 90 passes unchanged.
    EXPECT_EQ(compactText(importedParams(block("moveToPose", R"({"x": 250, "qw": 90})").c_str())),
              QStringLiteral(R"({"x":0.25,"y":0,"z":0.2,"qw":90,"qx":0,"qy":0,"qz":0,"planMode":"joint"})"));

    // All three units must be declared and known, even the time, which scales no motion value
    // here. Joint limits are tested after conversion: 126 degrees is about 2.199 rad, just over
    // the 2.1817 allowed for J2. Numbers written as text are refused, not converted.
    const struct {
        std::string block;
        const char *error;
    } rows[] = {
        {R"({"id": "a", "type": "moveJoint", "params": {"position": 90}})",
         "运动积木缺少明确单位；请声明长度 m/mm、角度 rad/deg、时间 s 后导入"},
        {R"({"id": "a", "type": "moveToPose", "units": {"length": "m", "angle": "rad"}})",
         "运动积木缺少明确单位；请声明长度 m/mm、角度 rad/deg、时间 s 后导入"},
        {R"({"id": "a", "type": "moveToPose", "units": {"length": "cm", "angle": "rad", "time": "s"}})",
         "运动积木缺少明确单位；请声明长度 m/mm、角度 rad/deg、时间 s 后导入"},
        {R"({"id": "a", "type": "moveJoint", "units": "mm"})",
         "运动积木缺少明确单位；请声明长度 m/mm、角度 rad/deg、时间 s 后导入"},
        {block("moveJoint", R"({"position": "90"})"), "position必须是有限数值"},
        {block("moveJoint", R"({"allJoints": {"2": null}})"), "关节目标必须是有限数值"},
        {block("moveJoint", R"({"allJoints": [90]})"), "联动关节目标格式错误"},
        {block("moveJoint", R"({"jointId": 2, "position": 126})"),
         "关节目标超出 J2 的 -2.181661564992912 rad 到 2.181661564992912 rad 范围"},
        {block("moveToPose", R"({"y": "250"})"), "y必须是有限数值"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(importError(withBlock(row.block.c_str())), QString::fromUtf8(row.error)) << row.block;
    }

    // Only motion blocks need units; the others ignore what they declare.
    EXPECT_EQ(compactText(importedParams(R"({"id": "a", "type": "wait", "params": {"seconds": 2}})")),
              QStringLiteral(R"({"seconds":2})"));
    EXPECT_EQ(compactText(importedParams(R"({"id": "a", "type": "wait", "units": {"time": "ms"}})")),
              QStringLiteral(R"({"seconds":1})"));
}

TEST(ProgramFile, CopiesKeepIdentityAndReplaceOnlyWhatIsGiven)
{
    const Program program = everyKindOfBlock();
    const Program renamed = program.copyWith({.name = QStringLiteral("新名字")});
    EXPECT_EQ(renamed.id(), program.id());
    EXPECT_EQ(renamed.name(), QStringLiteral("新名字"));
    EXPECT_EQ(renamed.author(), program.author());
    EXPECT_EQ(renamed.description(), program.description());
    EXPECT_EQ(renamed.blocks(), program.blocks());
    EXPECT_EQ(renamed.createdAt(), program.createdAt());
    EXPECT_GT(renamed.updatedAt().microsSinceEpoch, program.updatedAt().microsSinceEpoch);
    EXPECT_FALSE(renamed.updatedAt().utc);

    const Program undescribed = program.copyWith({.description = std::optional<QString>()});
    EXPECT_FALSE(undescribed.description().has_value());
    EXPECT_EQ(undescribed.name(), program.name());

    // An empty block list is a replacement like another value, so it clears the blocks; leaving
    // the field out would keep them.
    const Program emptied = program.copyWith({.author = QStringLiteral("李"), .blocks = QList<Block>()});
    EXPECT_TRUE(emptied.blocks().isEmpty());
    EXPECT_EQ(emptied.author(), QStringLiteral("李"));
    // The copy must leave its source alone, so the original still holds its nine blocks.
    EXPECT_EQ(program.blocks().size(), 9);
}
