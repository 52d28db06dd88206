/*
 * Creates program blocks and moves them to and from their file form. Import checks the id, type
 * and params, converts declared millimetres and degrees to metres and radians, and only then calls
 * the constructor, which normalises the params through BlockParams. Copies pass through the same
 * constructor, so each route applies the same rules. Export writes the stored params with fixed
 * units, which import then reads without scaling.
 */
#include "kestrix_gui_core/models/blocks/block.h"

#include "kestrix_gui_core/models/arm_joint_limits.h"
#include "kestrix_gui_core/models/blocks/block_param_values.h"
#include "kestrix_gui_core/models/blocks/block_params.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

using namespace BlockParamValues;

// Used as a divisor: 250 mm / 1000 gives 0.25 m.
constexpr double kMetresPerMillimetre = 1000.0;

// The units a motion block's params are written in; a file must declare all three, even where one is unused.
struct DeclaredUnits {
    bool millimetres = false;
    bool degrees = false;
};

DeclaredUnits declaredUnits(const QVariant &value)
{
    const std::optional<OrderedVariantMap> units = object(value);
    // Dereferences units, so it may be called only after units is known to hold a value. A member
    // that is not text reads as empty and matches no unit.
    const auto textOf = [&units](const char *key) {
        const QVariant member = units->value(QLatin1String(key));
        return member.typeId() == QMetaType::QString ? member.toString() : QString();
    };
    if (units) {
        const QString length = textOf("length");
        const QString angle = textOf("angle");
        const bool knownLength = length == QLatin1String("m") || length == QLatin1String("mm");
        const bool knownAngle = angle == QLatin1String("rad") || angle == QLatin1String("deg");
        // Time has a single accepted unit, so it is checked here but not returned.
        if (knownLength && knownAngle && textOf("time") == QLatin1String("s")) {
            return {length == QLatin1String("mm"), angle == QLatin1String("deg")};
        }
    }
    throw FormatException(QStringLiteral("运动积木缺少明确单位；请声明长度 m/mm、角度 rad/deg、时间 s 后导入"));
}

// Conversion does arithmetic before the params rules have seen the value, so texts, NaN and
// infinities must be stopped here.
double finiteForConversion(const QVariant &value, const QString &label)
{
    if (const std::optional<double> number = finiteNumber(value)) {
        return *number;
    }
    throw FormatException(label + QStringLiteral("必须是有限数值"));
}

void convertMillimetres(OrderedVariantMap &params)
{
    for (const QString &key : {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}) {
        const QVariant value = params.value(key);
        // An absent coordinate stays absent: its default is filled in later and is already in
        // metres, so it must not be scaled.
        if (!isAbsent(value)) {
            params.insert(key, finiteForConversion(value, key) / kMetresPerMillimetre);
        }
    }
}

void convertDegrees(OrderedVariantMap &params)
{
    const QString positionKey = QStringLiteral("position");
    const QVariant position = params.value(positionKey);
    if (!isAbsent(position)) {
        params.insert(positionKey, finiteForConversion(position, positionKey) * kRadiansPerDegree);
    }
    const QString allJointsKey = QStringLiteral("allJoints");
    const std::optional<OrderedVariantMap> allJoints = object(params.value(allJointsKey));
    if (!allJoints) {
        return; // Anything else under "allJoints" is refused by the params rules.
    }
    // Only the angles change here, so 90 becomes about 1.5708. Joint keys are copied unchecked and
    // an empty object stays empty; normalising validates both afterwards.
    OrderedVariantMap radians;
    for (const auto &[joint, degrees] : allJoints->entries()) {
        radians.insert(joint, finiteForConversion(degrees, QStringLiteral("关节目标")) * kRadiansPerDegree);
    }
    params.insert(allJointsKey, QVariant::fromValue(radians));
}

OrderedVariantMap paramsInMetresAndRadians(BlockType type, const OrderedVariantMap &json, OrderedVariantMap params)
{
    if (!isMotionBlockType(type)) {
        return params;
    }
    // Units are read before looking at the exact type, so a motion block without them is refused
    // even when nothing needs converting.
    const DeclaredUnits units = declaredUnits(json.value(QStringLiteral("units")));
    // Only the keys that carry the unit are touched: lengths for a pose, whose quaternion has
    // none, and angles for a joint move.
    if (type == BlockType::moveToPose && units.millimetres) {
        convertMillimetres(params);
    }
    if (type == BlockType::moveJoint && units.degrees) {
        convertDegrees(params);
    }
    return params;
}

} // namespace

// Normalising happens in the initialiser, so params that break a rule throw before a Block exists.
Block::Block(QString id, BlockType type, const OrderedVariantMap &params)
    : _id(std::move(id)), _type(type), _params(BlockParams::normalized(type, params))
{
}

Block Block::copyWith(const OrderedVariantMap &params) const
{
    return Block(_id, _type, params);
}

OrderedVariantMap Block::getDefaultParams(BlockType type)
{
    return BlockParams::defaults(type);
}

OrderedVariantMap Block::toJson() const
{
    OrderedVariantMap json{{QStringLiteral("id"), _id},
                           {QStringLiteral("type"), blockTypeName(_type)},
                           {QStringLiteral("params"), QVariant::fromValue(_params)}};
    if (isMotionBlockType(_type)) {
        // The params in memory are already metres and radians, so these texts are constant. They
        // must stay in step with declaredUnits, or exported blocks would be scaled or refused on
        // import.
        json.insert(QStringLiteral("units"),
                    QVariant::fromValue(OrderedVariantMap{{QStringLiteral("length"), QStringLiteral("m")},
                                                          {QStringLiteral("angle"), QStringLiteral("rad")},
                                                          {QStringLiteral("time"), QStringLiteral("s")}}));
    }
    return json;
}

Block Block::fromJson(const OrderedVariantMap &json)
{
    const QVariant id = json.value(QStringLiteral("id"));
    // An id made only of spaces trims to empty and is refused, as is a numeric id; " a1 " becomes
    // "a1".
    const QString trimmedId = id.typeId() == QMetaType::QString ? id.toString().trimmed() : QString();
    if (trimmedId.isEmpty()) {
        throw FormatException(QStringLiteral("积木块缺少有效 id"));
    }
    const QVariant typeName = json.value(QStringLiteral("type"));
    if (typeName.typeId() != QMetaType::QString) {
        throw FormatException(QStringLiteral("积木块缺少 type"));
    }
    const std::optional<BlockType> type = blockTypeFromName(typeName.toString());
    if (!type) {
        throw FormatException(QStringLiteral("未知积木块类型: ") + typeName.toString());
    }
    const QVariant paramsValue = json.value(QStringLiteral("params"));
    // Absent params become an empty map and so take the defaults, while a present value that is
    // not an object leaves the optional empty and throws below.
    std::optional<OrderedVariantMap> params = isAbsent(paramsValue) ? OrderedVariantMap() : object(paramsValue);
    if (!params) {
        throw FormatException(QStringLiteral("积木块 params 格式错误"));
    }
    // Conversion has to come before the constructor, which compares joint angles with limits in
    // radians; an unconverted 90 would be judged as 90 rad.
    return Block(trimmedId, *type, paramsInMetresAndRadians(*type, json, std::move(*params)));
}

} // namespace kestrix
