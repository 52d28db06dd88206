#pragma once

#include "kestrix_gui_core/models/device_config.h"

#include <QJsonObject>
#include <QString>

namespace kestrix {

// What the device settings dialog hands over to reconfigure the end effector of a connected arm.
struct EndEffectorApplyRequest {
    QString ip;
    QString serial;
    QString armId;
    QString displayName;
    QJsonObject endEffector;
    DeviceConfig config;
};

} // namespace kestrix
