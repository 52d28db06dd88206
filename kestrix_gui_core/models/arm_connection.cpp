/*
 * Flattens an arm's connection fields into a text-only map: the port becomes decimal digits and
 * the enums become their names.
 */
#include "kestrix_gui_core/models/arm_connection.h"

namespace kestrix {

namespace {

void setWhenPresent(OrderedTextMap &map, const QString &key, const std::optional<QString> &value)
{
    if (value && !value->isEmpty()) {
        map.set(key, *value);
    }
}

} // namespace

OrderedTextMap ArmConnection::toSelectedRobotMap() const
{
    OrderedTextMap map{
        {QStringLiteral("ip"), _fields.ip},
        {QStringLiteral("serial"), _fields.serial},
        {QStringLiteral("ws_port"), QString::number(_fields.wsPort)},
        {QStringLiteral("display_name"), _fields.displayName},
    };
    // An absent optional and a present but empty text both leave the key out, so a reader of the
    // map cannot tell the two apart.
    setWhenPresent(map, QStringLiteral("sw_version"), _fields.swVersion);
    setWhenPresent(map, QStringLiteral("host_display_name"), _fields.hostDisplayName);
    setWhenPresent(map, QStringLiteral("remote_display_name"), _fields.remoteDisplayName);
    map.set(QStringLiteral("camera_connection_mode"), cameraConnectionModeConfigValue(_fields.cameraConnectionMode));
    map.set(QStringLiteral("arm_slot"), enumName(_fields.slot));
    map.set(QStringLiteral("mount_mode"), enumName(_fields.mountMode));
    map.set(QStringLiteral("arm_model"), enumName(_fields.armModel));
    // armId is a plain string that becomes a present optional in this call, so only the emptiness
    // check can leave the key out.
    setWhenPresent(map, QStringLiteral("arm_id"), _fields.armId);
    setWhenPresent(map, QStringLiteral("camera_id"), _fields.cameraId);
    return map;
}

} // namespace kestrix
