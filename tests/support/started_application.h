#pragma once

#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "pelbay_gui/main/run_control_app.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

namespace kestrix::testing {

// Starts the real application in the view as the host does and returns its shell's state once the window is on
// screen; none when the start failed. The view's ApplicationSurroundings must exist already.
inline ControlAppShellState *startApplication(QQuickView &view)
{
    QCoro::waitFor(pelbay::runControlApp(view));
    if (!QTest::qWaitForWindowExposed(&view) || !view.rootObject()) {
        return nullptr;
    }
    return view.rootObject()->findChild<ControlAppShellState *>();
}

} // namespace kestrix::testing
