/*
 * Translates the settings enums to text and back through constant tables that pair each enumerator
 * with a string. Writing goes through textOf and reading through valueOf; apart from the camera
 * mode, a reader uses the same name table as its writer, so a written name reads back as the same
 * value. Labels go outward only and have no parser. A new enumerator needs a row in its name and
 * label tables, otherwise it is written as an empty string.
 */
#include "kestrix_gui_core/models/device_config_enums.h"

#include <array>
#include <utility>

namespace kestrix {

namespace {

// N has to equal the number of rows: more rows do not compile, and fewer leave trailing entries
// that hold the first enumerator with a null text.
template <typename Enum, std::size_t N> using EnumTexts = std::array<std::pair<Enum, const char16_t *>, N>;

constexpr EnumTexts<ArmSlot, 2> kArmSlotNames{{{ArmSlot::left, u"left"}, {ArmSlot::right, u"right"}}};
constexpr EnumTexts<ArmSlot, 2> kArmSlotLabels{{{ArmSlot::left, u"左臂"}, {ArmSlot::right, u"右臂"}}};

constexpr EnumTexts<MountMode, 2> kMountModeNames{{{MountMode::upright, u"upright"}, {MountMode::side, u"side"}}};
constexpr EnumTexts<MountMode, 2> kMountModeLabels{{{MountMode::upright, u"正装"}, {MountMode::side, u"侧装"}}};

constexpr EnumTexts<ArmModel, 2> kArmModelNames{{{ArmModel::mk5, u"mk5"}, {ArmModel::mk6, u"mk6"}}};
constexpr EnumTexts<ArmModel, 2> kArmModelLabels{{{ArmModel::mk5, u"MK5"}, {ArmModel::mk6, u"MK6"}}};

constexpr EnumTexts<EndEffectorType, 5> kEndEffectorTypeNames{{
    {EndEffectorType::none, u"none"},
    {EndEffectorType::gripper, u"gripper"},
    {EndEffectorType::screwdriver, u"screwdriver"},
    {EndEffectorType::custom4310, u"custom4310"},
    {EndEffectorType::custom4340, u"custom4340"},
}};
constexpr EnumTexts<EndEffectorType, 5> kEndEffectorTypeLabels{{
    {EndEffectorType::none, u"无末端执行器"},
    {EndEffectorType::gripper, u"夹爪"},
    {EndEffectorType::screwdriver, u"螺丝刀执行器"},
    {EndEffectorType::custom4310, u"自定义末端（4310）"},
    {EndEffectorType::custom4340, u"自定义末端（4340）"},
}};

constexpr EnumTexts<GripperModel, 2> kGripperModelNames{
    {{GripperModel::standardParallel, u"standardParallel"}, {GripperModel::compactParallel, u"compactParallel"}}};
constexpr EnumTexts<GripperModel, 2> kGripperModelLabels{
    {{GripperModel::standardParallel, u"N4"}, {GripperModel::compactParallel, u"N4P"}}};

constexpr EnumTexts<CameraConnectionMode, 3> kCameraModeNames{{
    {CameraConnectionMode::autoDetect, u"autoDetect"},
    {CameraConnectionMode::connected, u"connected"},
    {CameraConnectionMode::disconnected, u"disconnected"},
}};
// Differs from the name table only in the autoDetect row. The texts have to stay in step with the
// literals tested in cameraConnectionModeFromConfigValue, which does not read this table.
constexpr EnumTexts<CameraConnectionMode, 3> kCameraModeWireTexts{{
    {CameraConnectionMode::autoDetect, u"auto_detect"},
    {CameraConnectionMode::connected, u"connected"},
    {CameraConnectionMode::disconnected, u"disconnected"},
}};
constexpr EnumTexts<CameraConnectionMode, 3> kCameraModeLabels{{
    {CameraConnectionMode::autoDetect, u"相机自动检测"},
    {CameraConnectionMode::connected, u"相机已连接"},
    {CameraConnectionMode::disconnected, u"无相机"},
}};

// Scans row by row and returns the first match; a value without a row gives a null QString, not an
// error.
template <typename Enum, std::size_t N> QString textOf(const EnumTexts<Enum, N> &table, Enum value)
{
    for (const auto &[entry, text] : table) {
        if (entry == value) {
            return QString::fromUtf16(text);
        }
    }
    return QString();
}

// Compares whole strings without trimming or case folding, so "Left" finds nothing in
// kArmSlotNames. The empty result leaves the choice of a fall-back to the caller.
template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const EnumTexts<Enum, N> &table, const QString &text)
{
    for (const auto &[entry, entryText] : table) {
        if (text == QString::fromUtf16(entryText)) {
            return entry;
        }
    }
    return std::nullopt;
}

} // namespace

QString enumName(ArmSlot value)
{
    return textOf(kArmSlotNames, value);
}
QString enumName(MountMode value)
{
    return textOf(kMountModeNames, value);
}
QString enumName(ArmModel value)
{
    return textOf(kArmModelNames, value);
}
QString enumName(EndEffectorType value)
{
    return textOf(kEndEffectorTypeNames, value);
}
QString enumName(GripperModel value)
{
    return textOf(kGripperModelNames, value);
}
QString enumName(CameraConnectionMode value)
{
    return textOf(kCameraModeNames, value);
}

QString cameraConnectionModeConfigValue(CameraConnectionMode value)
{
    return textOf(kCameraModeWireTexts, value);
}

QString label(ArmSlot value)
{
    return textOf(kArmSlotLabels, value);
}
QString label(MountMode value)
{
    return textOf(kMountModeLabels, value);
}
QString label(ArmModel value)
{
    return textOf(kArmModelLabels, value);
}
QString label(EndEffectorType value)
{
    return textOf(kEndEffectorTypeLabels, value);
}
QString label(GripperModel value)
{
    return textOf(kGripperModelLabels, value);
}
QString label(CameraConnectionMode value)
{
    return textOf(kCameraModeLabels, value);
}

// This fall-back and those of the readers below equal the defaults in DeviceConfig::Fields, so an
// unknown text ends up as the default setting.
ArmSlot armSlotFromName(const QString &name)
{
    return valueOf(kArmSlotNames, name).value_or(ArmSlot::left);
}

MountMode mountModeFromName(const QString &name)
{
    return valueOf(kMountModeNames, name).value_or(MountMode::upright);
}

// Takes the name, not the label: "mk5" gives mk5, while "MK5" matches no row and gives mk6.
ArmModel armModelFromName(const QString &name)
{
    return valueOf(kArmModelNames, name).value_or(ArmModel::mk6);
}

EndEffectorType endEffectorTypeFromName(const QString &name)
{
    return valueOf(kEndEffectorTypeNames, name).value_or(EndEffectorType::none);
}

// A mode added to the enum needs a branch of its own here, or its wire text reads back as
// autoDetect.
CameraConnectionMode cameraConnectionModeFromConfigValue(const QString &value)
{
    // Only the two explicit modes are recognised; "auto_detect" and anything else mean auto-detect.
    if (value == QStringLiteral("connected")) {
        return CameraConnectionMode::connected;
    }
    if (value == QStringLiteral("disconnected")) {
        return CameraConnectionMode::disconnected;
    }
    return CameraConnectionMode::autoDetect;
}

// The empty result lets a caller tell an unknown name from a real model; the label "N4", for
// instance, gives none.
std::optional<GripperModel> gripperModelFromName(const QString &name)
{
    return valueOf(kGripperModelNames, name);
}

} // namespace kestrix
