#pragma once

#include "kestrix_gui_core/models/app_log_entry.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"

#include <QList>
#include <QMetaObject>

#include <memory>

namespace kestrix {

// Starts the log's disposal and keeps the service alive until it has finished.
void disposeAppLogServiceInBackground(std::shared_ptr<AppLogService> service);

// The process-wide application log. The application entry overrides it with the one service it
// created at start-up (and never disposes); a container without that override makes its own log
// and disposes it together with the container.
inline const Provider<std::shared_ptr<AppLogService>> appLogServiceProvider{
    "appLogService", [](Ref &ref) {
        auto service = std::make_shared<AppLogService>();
        ref.onDispose([service] { disposeAppLogServiceInBackground(service); });
        return service;
    }};

// The log's entries for the pages: the current list first, then every snapshot the service announces.
// Owned by the provider container; follows a replaced service by rebuilding.
class AppLogEntriesNotifier : public Notifier<QList<AppLogEntry>> {
public:
    ~AppLogEntriesNotifier() override { QObject::disconnect(_snapshots); }

protected:
    QList<AppLogEntry> build(Ref &ref) override
    {
        QObject::disconnect(_snapshots);
        const std::shared_ptr<AppLogService> service = ref.watch(appLogServiceProvider);
        _snapshots = QObject::connect(service.get(), &AppLogService::entriesChanged, this,
                                      [this](const QList<AppLogEntry> &snapshot) { setState(snapshot); });
        return service->entries();
    }

private:
    QMetaObject::Connection _snapshots;
};

inline const NotifierProvider<AppLogEntriesNotifier> appLogEntriesProvider{"appLogEntries"};

} // namespace kestrix
