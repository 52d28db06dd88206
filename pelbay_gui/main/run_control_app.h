#pragma once

#include <qcoro/qcorotask.h>

class QQuickView;

namespace pelbay {

// The application entry: creates the one application log, then, inside the guarded zone, the
// product description, diagnostics, log persistence, the routing of toolkit errors, the window
// set-up and the root page MyApp in `view`. Completes when the root page (or, after a failed
// step, the start-up error page) is shown; never throws.
QCoro::Task<> runControlApp(QQuickView &view);

} // namespace pelbay
