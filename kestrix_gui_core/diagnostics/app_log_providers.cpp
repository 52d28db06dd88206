#include "kestrix_gui_core/diagnostics/app_log_providers.h"

namespace kestrix {

namespace {

QCoro::Task<void> disposeKeepingAlive(std::shared_ptr<AppLogService> service)
{
    co_await service->dispose();
}

} // namespace

void disposeAppLogServiceInBackground(std::shared_ptr<AppLogService> service)
{
    disposeKeepingAlive(std::move(service)); // the task owns the service until the disposal has ended
}

} // namespace kestrix
