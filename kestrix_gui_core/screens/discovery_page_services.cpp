#include "kestrix_gui_core/screens/discovery_page_services.h"

#include "kestrix_gui_core/screens/connecting_dialog_state.h"

namespace kestrix {

DiscoveryPageServices applicationDiscoveryPageServices()
{
    DiscoveryPageServices services;
    services.createConnectFlow = [](ProviderContainer &container, ConnectingDialogState &dialog,
                                    ArmConnectFlow::Dependencies dependencies, QObject *parent) {
        return new ArmConnectFlow(container, dialog, std::move(dependencies), ArmConnectTimings{}, parent);
    };
    return services;
}

} // namespace kestrix
