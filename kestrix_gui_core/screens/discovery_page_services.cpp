/*
 * Fills the page's service bundle with callbacks that build a connect flow, apply end-effector
 * settings and create the product's firmware client; none of these runs until it is called, and
 * members not set here keep their defaults.
 */
#include "kestrix_gui_core/screens/discovery_page_services.h"

#include "kestrix_gui_core/providers/product_providers.h"
#include "kestrix_gui_core/services/connected_arm_end_effector_applier.h"
#include "kestrix_gui_core/services/firmware_ota_service.h"

namespace kestrix {

namespace {

QCoro::Task<void> applyToConnectedArm(ProviderContainer &container, EndEffectorApplyRequest request)
{
    // The applier lives in this coroutine's frame, so awaiting apply here keeps it alive until the
    // work ends.
    ConnectedArmEndEffectorApplier applier(container);
    QCoro::Task<void> applying = applier.apply(std::move(request));
    co_await std::move(applying);
}

} // namespace

DiscoveryPageServices applicationDiscoveryPageServices()
{
    DiscoveryPageServices services;
    services.createConnectFlow = [](ProviderContainer &container, ArmConnectProgress &progress,
                                    ArmConnectFlow::Dependencies dependencies, QObject *parent) {
        return new ArmConnectFlow(container, progress, std::move(dependencies), ArmConnectTimings{}, parent);
    };
    services.applyEndEffector = applyToConnectedArm;
    services.firmware.createService = [](ProviderContainer &container) {
        return FirmwareOtaService::forProduct(container.read(productAppSpecProvider));
    };
    return services;
}

} // namespace kestrix
