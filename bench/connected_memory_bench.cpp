// Resident memory of the application with one arm streaming 100 state frames a second and its joint page open, the
// 3D view showing the arm, read ten seconds after the view showed it; beside the bare Qt Quick window of the
// start-up memory benchmark, started as a child in the same run. The application runs in this process as the host
// starts it (window, host plug-ins, entry) with its home in a temporary folder; the arm is a fake controller on
// loopback whose link is published as the connect flow publishes it; the update check goes to a closed loopback
// port and the system bus to none, as in the window tests. Built with the test fakes (KESTRIX_BUILD_TESTS on):
//
//     scripts/in-netns xvfb-run -a -s "-screen 0 1920x1200x24" build/<preset>/bench/connected_memory_bench
#include "common/process_resident_memory.h"
#include "common/qt_benchmark_main.h"

#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/arm_3d_view.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "kestrix_gui_core/utils/guarded_application.h"
#include "pelbay_gui/main/run_control_app.h"
#include "support/application_surroundings.h"
#include "support/two_arm_fixture.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <chrono>
#include <optional>

namespace {

using namespace kestrix;

constexpr double kStateFramesPerSecond = 100;
constexpr int kJointsTab = 1;
constexpr int kShowTimeoutMs = 60000;

bool armShownOnTheJointPage(QQuickView &view)
{
    return QTest::qWaitFor(
        [&] {
            const auto *arm = view.rootObject()->findChild<Arm3DViewState *>();
            return arm && arm->model() && arm->renderer() && arm->statusText().isEmpty();
        },
        kShowTimeoutMs);
}

// The application in this process, connected to one streaming arm with the joint page open; its resident memory
// after the settle time, or an error text.
std::optional<double> residentWithOneArmStreaming(QString &error)
{
    QQuickView view;
    testing::ApplicationSurroundings surroundings{view};
    testing::TwoArmFixture arms;
    QCoro::waitFor(pelbay::runControlApp(view));
    if (!QTest::qWaitForWindowExposed(&view) || !view.rootObject()) {
        error = QStringLiteral("the window did not show");
        return std::nullopt;
    }
    view.resize(1200, 800);
    auto *shell = view.rootObject()->findChild<ControlAppShellState *>();
    if (!shell || !arms.start(1, kStateFramesPerSecond)) {
        error = QStringLiteral("the fake arm did not start");
        return std::nullopt;
    }
    arms.publish(ProviderScope::current()->container());
    shell->selectTab(kJointsTab);
    if (!armShownOnTheJointPage(view)) {
        error = QStringLiteral("the joint page did not show the arm");
        return std::nullopt;
    }
    // The frames keep arriving and being drawn while the event loop runs.
    QTest::qWait(int(std::chrono::milliseconds(bench::kResidentSettleTime).count()));
    return bench::residentMegabytes(QStringLiteral("self"));
}

void BM_ConnectedResidentMemory(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("KESTRIX_TEST_ADDRESSES")) {
        state.SkipWithError("run inside scripts/in-netns, as the start-up memory benchmark");
        return;
    }
    QString error;
    std::optional<double> application;
    for (auto _ : state) {
        application = residentWithOneArmStreaming(error);
    }
    const std::optional<double> bare =
        application ? bench::residentAfterStart(QStringLiteral(KESTRIX_BARE_WINDOW_PROGRAM), error) : std::nullopt;
    if (!application || !bare) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    bench::reportResidentBesideBare(state, *application, *bare);
}
// The application starts once per process.
BENCHMARK(BM_ConnectedResidentMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // As in the window tests: no system bus for discovery, an update origin that answers nothing, no store.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrix-bench-has-no-system-bus");
    qputenv("KESTRIX_GUI_UPDATE_ORIGIN", "https://127.0.0.1:9");
    qputenv("KESTRIX_GUI_APP_STORE_URL", "");
    return kestrix::runQtBenchmarks<kestrix::GuardedApplication>(argc, argv);
}
