#include "kestrix_gui_core/communication/robot_communicator.h"

#include "kestrix_gui_core/providers/robot_latency_provider.h"

namespace kestrix {

void RobotCommunicator::startHeartbeat(const QString &key, ProviderContainer &container)
{
    startHeartbeat(robotLatencySink(container, key));
}

} // namespace kestrix
