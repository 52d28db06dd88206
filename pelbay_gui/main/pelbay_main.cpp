/*
 * Hands the start-up coroutine, which keeps a reference to `view`, to startGuarded without
 * awaiting it.
 */
#include "pelbay_gui/main/pelbay_main.h"

#include "kestrix_gui_core/utils/guarded_zone.h"
#include "pelbay_gui/main/run_control_app.h"

namespace pelbay {

void main(QQuickView &view)
{
    kestrix::startGuarded(runControlApp(view));
}

} // namespace pelbay
