#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/vr/vr_network.h"
#include "kestrix_gui_core/utils/clock.h"

#include <QHostAddress>

#include <chrono>
#include <memory>

namespace kestrix {

// The time limits of the headset link.
struct VrLinkTimings {
    int bindAttempts = 5;
    std::chrono::milliseconds bindRetryDelay{2000};
    std::chrono::milliseconds jointPeriod{100};
    std::chrono::milliseconds beaconPeriod{1000};
    std::chrono::milliseconds heartbeatPeriod{10000};
    // A link silent for more whole seconds than this is torn down at the next heartbeat check.
    qint64 silenceLimitSeconds = 25;
    // How long a headset waits for the operator's "接受" before it is refused.
    std::chrono::milliseconds pairingTimeout{30000};
    // How long a new connection may take to send its complete HTTP request.
    std::chrono::milliseconds requestHeadTimeout{10000};
};

// Where the headset link listens and what it runs on. The application's: any IPv4 address, port 8899, beacon to
// port 8898, the host network and the system clock. Tests listen on loopback on a free port, record the beacon
// and step a manual clock.
struct VrLinkOptions {
    QHostAddress listenAddress{QHostAddress::AnyIPv4};
    quint16 serverPort = 8899;
    quint16 discoveryPort = 8898;
    VrLinkTimings timings;
    std::shared_ptr<const VrNetwork> network = std::make_shared<const VrNetwork>();
    Clock *clock = &Clock::system();
};

inline const Provider<VrLinkOptions> vrLinkOptionsProvider{"vrLinkOptions", [](Ref &) { return VrLinkOptions{}; }};

} // namespace kestrix
