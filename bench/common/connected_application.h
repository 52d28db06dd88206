#pragma once

#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/arm_3d_view.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "pelbay_gui/main/run_control_app.h"
#include "support/application_surroundings.h"
#include "support/two_arm_fixture.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <qcoro/qcorotask.h>

namespace kestrix::bench {

// The application in this process as the host starts it (window, host plug-ins, entry), its home in a temporary
// folder, connected to one fake arm on loopback that streams state frames, its link published as the connect flow
// publishes it, with the joint page open and its 3D view showing the arm. The update check goes to a closed
// loopback port and the system bus to none, as in the window tests (see preparePeers, called from main before the
// application object exists).
class ConnectedApplication {
public:
    static void preparePeers()
    {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrix-bench-has-no-system-bus");
        qputenv("KESTRIX_GUI_UPDATE_ORIGIN", "https://127.0.0.1:9");
        qputenv("KESTRIX_GUI_APP_STORE_URL", "");
    }

    // False, with an error text, when any step does not come about.
    bool start(double stateFramesPerSecond, QString &error)
    {
        constexpr int kJointsTab = 1;
        QCoro::waitFor(pelbay::runControlApp(view));
        if (!QTest::qWaitForWindowExposed(&view) || !view.rootObject()) {
            error = QStringLiteral("the window did not show");
            return false;
        }
        view.resize(1200, 800);
        auto *shell = view.rootObject()->findChild<ControlAppShellState *>();
        if (!shell || !_arms.start(1, stateFramesPerSecond)) {
            error = QStringLiteral("the fake arm did not start");
            return false;
        }
        _arms.publish(ProviderScope::current()->container());
        shell->selectTab(kJointsTab);
        if (!_armShownOnTheJointPage()) {
            error = QStringLiteral("the joint page did not show the arm");
            return false;
        }
        return true;
    }

    QQuickView view;

private:
    bool _armShownOnTheJointPage()
    {
        constexpr int kShowTimeoutMs = 60000;
        return QTest::qWaitFor(
            [&] {
                const auto *arm = view.rootObject()->findChild<Arm3DViewState *>();
                return arm && arm->model() && arm->renderer() && arm->statusText().isEmpty();
            },
            kShowTimeoutMs);
    }

    testing::ApplicationSurroundings _surroundings{view};
    testing::TwoArmFixture _arms;
};

} // namespace kestrix::bench
