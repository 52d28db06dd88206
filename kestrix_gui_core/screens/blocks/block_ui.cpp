/*
 * Maps block types to fixed labels, icon names and colours, and builds the one-line summary of a
 * block from its params. Reading goes through small helpers that replace a missing or unsuitable
 * value with a default, so a summary can be made for a block that stores no params at all. The
 * functions keep no state and can be called in any order.
 */
#include "kestrix_gui_core/screens/blocks/block_ui.h"

#include "kestrix_gui_core/models/blocks/block_param_values.h"

#include <cmath>

namespace kestrix::BlockUi {

namespace {

// The Material palette's 500 shades, as the toolkit's Material style names them.
const QColor kBlue(0x21, 0x96, 0xF3);
const QColor kPurple(0x9C, 0x27, 0xB0);
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kOrange(0xFF, 0x98, 0x00);
const QColor kTeal(0x00, 0x96, 0x88);
const QColor kCyan(0x00, 0xBC, 0xD4);
const QColor kIndigo(0x3F, 0x51, 0xB5);
const QColor kAmber(0xFF, 0xC1, 0x07);
const QColor kRed(0xF4, 0x43, 0x36);
// Belongs to no type of its own; it marks pose blocks planned as a Cartesian path.
const QColor kDeepOrange(0xFF, 0x57, 0x22);

// A value that finiteNumber turns down is treated like a missing key, so the summary shows the
// default in its place.
double numberOr(const OrderedVariantMap &params, const QString &key, double fallback)
{
    return BlockParamValues::finiteNumber(params.value(key)).value_or(fallback);
}

// Only a real string counts: a stored number is not converted but replaced by the fallback. A
// stored empty string is returned as it is.
QString textOr(const OrderedVariantMap &params, const QString &key, const QString &fallback)
{
    const QVariant value = params.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

// The shortest text that reads back as the same double, whole numbers with ".0".
QString shortest(double value)
{
    QString text = BlockParamValues::shortestReal(value);
    // The finiteness test is needed because "inf" and "nan" contain neither a point nor an "e" and
    // would gain a ".0". A text of "2" becomes "2.0", while "0.2" and "1e+20" stay as they are.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString jointSummary(const OrderedVariantMap &params)
{
    // A filled "allJoints" wins over "jointId" and "position", and only its size is shown. An
    // empty object falls through to the single-joint text.
    if (const std::optional<OrderedVariantMap> all = BlockParamValues::object(params.value(QStringLiteral("allJoints")));
        all && !all->isEmpty()) {
        return QStringLiteral("联动姿态: %1 关节").arg(all->size());
    }
    const qint64 joint = BlockParamValues::integer(params.value(QStringLiteral("jointId"))).value_or(1);
    const double position = numberOr(params, QStringLiteral("position"), 0.0);
    // Joint 2 at -0.5 gives "J2 → -0.500 rad"; with nothing stored the text is "J1 → 0.000 rad".
    return QStringLiteral("J%1 → %2 rad").arg(joint).arg(position, 0, 'f', 3);
}

QString poseSummary(const OrderedVariantMap &params)
{
    // All four texts go into one arg() call, which fills the places in a single pass. With chained
    // calls a "%1" inside the stored planMode could be taken for a place to fill.
    return QStringLiteral("X:%1 Y:%2 Z:%3 (%4)")
        .arg(shortest(numberOr(params, QStringLiteral("x"), 0.0)), shortest(numberOr(params, QStringLiteral("y"), 0.0)),
             shortest(numberOr(params, QStringLiteral("z"), 0.2)),
             textOr(params, QStringLiteral("planMode"), QStringLiteral("joint")).toUpper());
}

} // namespace

QString label(BlockType type)
{
    // There is no default case, so a compiler can warn when a new block type lacks a label. The
    // same holds for the other switches over the type below; the return after each one serves
    // values outside the enumeration.
    switch (type) {
    case BlockType::moveJoint:
        return QStringLiteral("关节移动");
    case BlockType::moveToPose:
        return QStringLiteral("位姿移动");
    case BlockType::gripper:
        return QStringLiteral("夹爪控制");
    case BlockType::wait:
        return QStringLiteral("等待延时");
    case BlockType::zeroGravity:
        return QStringLiteral("零重力模式");
    case BlockType::backToZero:
        return QStringLiteral("返回零位");
    case BlockType::backToInitial:
        return QStringLiteral("返回初始");
    case BlockType::setSpeed:
        return QStringLiteral("速度模式");
    case BlockType::playTrajectory:
        return QStringLiteral("播放轨迹");
    }
    return {};
}

QString icon(BlockType type)
{
    // These names must be ones BlockIcon.qml can draw, so a rename has to be made in both places.
    switch (type) {
    case BlockType::moveJoint:
        return QStringLiteral("target");
    case BlockType::moveToPose:
        return QStringLiteral("place");
    case BlockType::gripper:
        return QStringLiteral("back_hand");
    case BlockType::wait:
        return QStringLiteral("timer");
    case BlockType::zeroGravity:
        return QStringLiteral("gesture");
    case BlockType::backToZero:
        return QStringLiteral("home");
    case BlockType::backToInitial:
        return QStringLiteral("rocket_launch");
    case BlockType::setSpeed:
        return QStringLiteral("bolt");
    case BlockType::playTrajectory:
        return QStringLiteral("play_arrow");
    }
    return {};
}

QColor typeColor(BlockType type)
{
    switch (type) {
    case BlockType::moveJoint:
        return kBlue;
    case BlockType::moveToPose:
        return kPurple;
    case BlockType::gripper:
        return kGreen;
    case BlockType::wait:
        return kOrange;
    case BlockType::zeroGravity:
        return kTeal;
    case BlockType::backToZero:
        return kCyan;
    case BlockType::backToInitial:
        return kIndigo;
    case BlockType::setSpeed:
        return kAmber;
    case BlockType::playTrajectory:
        return kRed;
    }
    // A default QColor is invalid rather than black; callers can tell it apart with isValid().
    return {};
}

QColor color(const Block &block)
{
    // The comparison is exact and lower case. A pose block without "planMode" counts as "joint"
    // and keeps its purple; the capitals in the summary are for display only.
    if (block.type() == BlockType::moveToPose &&
        textOr(block.params(), QStringLiteral("planMode"), QStringLiteral("joint")) == QLatin1String("cartesian")) {
        return kDeepOrange;
    }
    return typeColor(block.type());
}

// Each default here has its twin in shownValue of the properties column, so a change to one needs
// the same change in the other.
QString description(const Block &block)
{
    const OrderedVariantMap &params = block.params();
    switch (block.type()) {
    case BlockType::moveJoint:
        return jointSummary(params);
    case BlockType::moveToPose:
        return poseSummary(params);
    case BlockType::gripper:
        // Truncated toward zero: 0.29 reads 28 %, as 0.29 × 100 lies just below 29.
        return QStringLiteral("开合度: %1%").arg(static_cast<qint64>(std::trunc(numberOr(params, QStringLiteral("position"), 0.5) * 100.0)));
    case BlockType::wait:
        // One decimal at all times: 2 seconds reads "2.0秒", and an unset duration reads "1.0秒".
        return QStringLiteral("%1秒").arg(numberOr(params, QStringLiteral("seconds"), 1.0), 0, 'f', 1);
    case BlockType::zeroGravity:
        return QStringLiteral("进入零重力示教模式");
    case BlockType::backToZero:
        return QStringLiteral("所有关节归零");
    case BlockType::backToInitial:
        return QStringLiteral("返回初始位置");
    case BlockType::setSpeed:
        // The mode is shown as stored, without translation or a check against known modes.
        return QStringLiteral("速度: ") + textOr(params, QStringLiteral("mode"), QStringLiteral("normal"));
    case BlockType::playTrajectory:
        // Shows the name kept in the block and does not look it up, so the name of a trajectory
        // that is no longer saved still appears. Without a name only the prefix remains.
        return QStringLiteral("播放: ") + textOr(params, QStringLiteral("trajectoryName"), QString());
    }
    return {};
}

} // namespace kestrix::BlockUi
