#pragma once

#include "kestrix_gui_core/communication/controller_gateway_port.h"
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/utils/ordered_text_map.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace kestrix {

// The selected-robot map createCommunicator reads: "ip", "ws_port" (the port as text) and "serial", in that order.
OrderedTextMap robotLinkRecord(const QString &ip, int port, const QString &serial);

// Opens an arm link from a selected-robot map ("ip", "ws_port" (default "8888"), "serial") and waits
// until it is open (by default 15 s). Address, port and serial are validated before any connection is
// attempted; a link that does not open is disposed and its error passes on. The caller owns the link.
QCoro::Task<std::unique_ptr<RobotCommunicator>> createCommunicator(OrderedTextMap robot, bool autoSendSerial = true,
                                                                   WsCommunicator::Timings timings = {});

// Opens a discovery-only link to a controller's gateway (port 8888) that may only ask for its arms.
QCoro::Task<std::unique_ptr<RobotCommunicator>>
createDiscoveryCommunicator(QString ip, std::chrono::milliseconds timeout, WsCommunicator::Timings timings = {});

} // namespace kestrix
