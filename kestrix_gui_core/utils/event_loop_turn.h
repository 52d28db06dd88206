#pragma once

#include <qcoro/qcorotask.h>

namespace kestrix {

// Completes on a later turn of the event loop. A notifier's build step starts its load through this, so
// that a load finishing at once (a file already cached) cannot publish state before build has returned
// its own first state.
QCoro::Task<void> nextEventLoopTurn();

} // namespace kestrix
