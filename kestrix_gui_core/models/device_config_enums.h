#pragma once

#include <QMetaObject>
#include <QString>

#include <optional>

namespace kestrix {

// The enums of an arm's per-computer settings, shared by the whole system (connect flow, pages,
// providers keyed by slot). Each value is stored and sent under its own name unless a wire text is
// given; `label` is what the operator reads. Registered with the meta-object system so that QML
// and log details can name them.
namespace DeviceConfigEnums {
Q_NAMESPACE

enum class ArmSlot { left, right };
Q_ENUM_NS(ArmSlot)

enum class MountMode { upright, side };
Q_ENUM_NS(MountMode)

enum class ArmModel { mk5, mk6 };
Q_ENUM_NS(ArmModel)

enum class EndEffectorType { none, gripper, screwdriver, custom4310, custom4340 };
Q_ENUM_NS(EndEffectorType)

enum class GripperModel { standardParallel, compactParallel };
Q_ENUM_NS(GripperModel)

enum class CameraConnectionMode { autoDetect, connected, disconnected };
Q_ENUM_NS(CameraConnectionMode)

} // namespace DeviceConfigEnums

using DeviceConfigEnums::ArmModel;
using DeviceConfigEnums::ArmSlot;
using DeviceConfigEnums::CameraConnectionMode;
using DeviceConfigEnums::EndEffectorType;
using DeviceConfigEnums::GripperModel;
using DeviceConfigEnums::MountMode;

// Names as written in files and on the wire.
QString enumName(ArmSlot value);
QString enumName(MountMode value);
QString enumName(ArmModel value);
QString enumName(EndEffectorType value);
QString enumName(GripperModel value);
QString enumName(CameraConnectionMode value);

// The wire text of a camera mode ("auto_detect", "connected", "disconnected").
QString cameraConnectionModeConfigValue(CameraConnectionMode value);

// Texts the operator reads.
QString label(ArmSlot value);
QString label(MountMode value);
QString label(ArmModel value);
QString label(EndEffectorType value);
QString label(GripperModel value);
QString label(CameraConnectionMode value);

// Exact, case-sensitive parsers; anything unknown gives the fall-back of each enum.
ArmSlot armSlotFromName(const QString &name);
MountMode mountModeFromName(const QString &name);
ArmModel armModelFromName(const QString &name);
EndEffectorType endEffectorTypeFromName(const QString &name);
CameraConnectionMode cameraConnectionModeFromConfigValue(const QString &value);
// A gripper model has no fall-back: an unknown name gives none.
std::optional<GripperModel> gripperModelFromName(const QString &name);

} // namespace kestrix
