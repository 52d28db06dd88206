#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace kestrix {

// The name shown for an arm: a name the controller acknowledged during this run (trimmed; blank means
// the serial), else the name the controller advertises (trimmed, when not blank), else the local alias
// (trimmed, when not blank), else the serial.
QString resolveRobotDisplayName(const QMap<QString, QString> &acknowledgedNames, const QMap<QString, QString> &aliases,
                                const std::optional<QString> &remoteName, const QString &serial);

} // namespace kestrix
