#include "kestrix_gui_core/communication/robot_communicator.h"

#include "kestrix_gui_core/communication/robot_inbound_frame.h"
#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"

#include <QMetaMethod>
#include <QPointer>

namespace kestrix {

void RobotCommunicator::deliverFrame(const QString &text, const QUrl &link)
{
    static const QMetaMethod messageSignal = QMetaMethod::fromSignal(&RobotCommunicator::messageReceived);
    static const QMetaMethod stateSignal = QMetaMethod::fromSignal(&RobotCommunicator::stateReceived);
    const RobotInboundFrame frame(text);
    RobotTransportDiagnostics::recordReceived(link, frame);
    QPointer<RobotCommunicator> self(this);
    emit rawMessageReceived(text);
    if (!self) {
        return;
    }
    // A pong or state frame is read from the state stream only: building the object of a state frame's
    // envelope (the inner frame as one long text) would cost about as much as decoding the frame.
    if (isSignalConnected(messageSignal) && frame.stateMap().isEmpty()) {
        if (const std::optional<QJsonObject> &message = frame.message()) {
            emit messageReceived(*message);
            if (!self) {
                return;
            }
        }
    }
    // Frames that decode to an empty map are not delivered: readers ignore them anyway.
    if (isSignalConnected(stateSignal) && !frame.stateMap().isEmpty()) {
        emit stateReceived(frame.stateMap());
    }
}

} // namespace kestrix
