#pragma once

#include "kestrix_gui_core/models/product_app_spec.h"
#include "kestrix_gui_core/models/product_profile.h"
#include "kestrix_gui_core/providers/provider_container.h"

#include <optional>
#include <stdexcept>

namespace kestrix {

// The product description; only the product's entry knows it, so it must override this at the root.
inline const Provider<ProductAppSpec> productAppSpecProvider{"productAppSpec", [](Ref &) -> ProductAppSpec {
    throw std::logic_error("The product host must provide ProductAppSpec");
}};

// The profile of the controller whose arm is connected; set by the connect flow, cleared on disconnect.
inline const StateProvider<std::optional<ProductProfile>> connectedProductProfileProvider{
    "connectedProductProfile", [](Ref &) { return std::optional<ProductProfile>{}; }};

// The host address of the connected controller; set by the connect flow, cleared on disconnect.
inline const StateProvider<std::optional<QString>> connectedControllerIpProvider{
    "connectedControllerIp", [](Ref &) { return std::optional<QString>{}; }};

} // namespace kestrix
