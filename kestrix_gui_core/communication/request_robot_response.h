#pragma once

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>

namespace kestrix {

inline constexpr std::chrono::milliseconds kRobotResponseTimeout{6000};

// Sends one JSON request on a link and returns the first inbound JSON object whose "type" is one of
// `responseTypes`. Fails when the send fails, when the link's stream ends or fails first ("Robot
// connection closed before its response"), or when no answer came within `timeout` (6 s).
QCoro::Task<QJsonObject> requestRobotResponse(RobotCommunicator *communicator, QJsonObject request,
                                              QSet<QString> responseTypes,
                                              std::chrono::milliseconds timeout = kRobotResponseTimeout);
// The same for a request whose key order is part of its form.
QCoro::Task<QJsonObject> requestRobotResponse(RobotCommunicator *communicator, OrderedJsonObject request,
                                              QSet<QString> responseTypes,
                                              std::chrono::milliseconds timeout = kRobotResponseTimeout);

} // namespace kestrix
