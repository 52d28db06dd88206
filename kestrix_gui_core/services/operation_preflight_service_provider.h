#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/operation_preflight_service.h"

namespace kestrix {

// The one preflight service of the application; it has no state.
inline const Provider<OperationPreflightService> operationPreflightServiceProvider{
    "operationPreflightService", [](Ref &) { return OperationPreflightService(); }};

} // namespace kestrix
