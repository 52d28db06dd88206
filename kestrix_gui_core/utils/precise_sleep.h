#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>

namespace kestrix {

// Completes after `duration` on the event loop. Qt's default coarse timers may fire up to 5 % early, which a
// poll interval or reply limit agreed with a controller must not do.
QCoro::Task<void> preciseSleep(std::chrono::milliseconds duration);

} // namespace kestrix
