#pragma once

#include "kestrix_gui_core/models/app_log_entry.h"
#include "kestrix_gui_core/models/app_log_level.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kestrix {

// Adds one entry under the observer's category (the log service binds the category).
using AppLogObserverCallback =
    std::function<void(AppLogLevel level, const QString &message, const AppLogDetailsInput &details)>;

// A passive watcher that turns traffic it listens to into log entries through its callback.
// Created and owned by AppLogService::startCommandLogging; disposed by AppLogService::dispose.
class AppLogObserver {
public:
    virtual ~AppLogObserver() = default;
    // Cancels the observer's subscription; no entries are added afterwards.
    virtual QCoro::Task<void> dispose() = 0;
};

// Creates an observer that is already listening and reports through the given callback.
using AppLogObserverFactory = std::function<std::unique_ptr<AppLogObserver>(AppLogObserverCallback)>;

} // namespace kestrix
