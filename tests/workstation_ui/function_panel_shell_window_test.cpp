#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include "support/application_surroundings.h"
#include "support/event_loop_wait.h"
#include "support/keyed_controls.h"
#include "support/loopback_http_server.h"
#include "support/started_application.h"
#include "support/test_certificate_authority.h"
#include "support/two_arm_fixture.h"
#include "support/visible_texts.h"
#include "support/window_reachability.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

const QByteArray kCatalogPath = "/workstation-plugins/current/catalog.json";

// Sets process variables for the application about to start and puts them back when it goes.
class ScopedVariables {
public:
    void set(const QString &name, const QString &value)
    {
        const QByteArray key = name.toUtf8();
        _saved.emplace_back(key, qEnvironmentVariableIsSet(key.constData()) ? std::optional(qgetenv(key.constData()))
                                                                            : std::nullopt);
        qputenv(key.constData(), value.toUtf8());
    }

    ~ScopedVariables()
    {
        for (const auto &[key, value] : _saved) {
            if (value) {
                qputenv(key.constData(), *value);
            } else {
                qunsetenv(key.constData());
            }
        }
    }

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> _saved;
};

// The real application as the host starts it, with one arm connected; the vendor's catalogue is replaced by an
// HTTPS server on 127.0.0.1 (a diagnostics run's test origin), which the panel's first build asks.
class FunctionPanelShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
        ASSERT_TRUE(surroundings.isValid());
        catalog = std::make_unique<LoopbackHttpServer>(authority.serverConfiguration({"IP:127.0.0.1"}));
        const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(catalog->port());
        variables.set(GuiDiagnosticTlsEnv::kCaCert, authority.caCertificatePath());
        variables.set(GuiDiagnosticTlsEnv::kHttpsOrigin, origin);
        variables.set(GuiDiagnosticTlsEnv::kPluginCatalogUrl, origin + QString::fromLatin1(kCatalogPath));
        shell = startApplication(view);
        ASSERT_NE(shell, nullptr);
        ASSERT_TRUE(arms.start(1));
        arms.publish(ProviderScope::current()->container());
        ASSERT_TRUE(waitOnEventLoop([&] { return shell->connected(); }, 10s));
    }

    bool showing(const QString &text) { return visibleTexts(view.rootObject()).contains(text); }

    // The shell's StackView; its state is a child of the shell's root item.
    QObject *navigator() { return shell->parent()->property("navigator").value<QObject *>(); }

    // Whether the operator could click that control: nothing else stands over its centre.
    bool uncovered(const QString &key)
    {
        QQuickItem *control = keyedItem(view, key);
        if (!control || !control->isVisible()) {
            return false;
        }
        const QPointF centre = control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
        for (QQuickItem *top = topmostItemAt(view.contentItem(), centre); top; top = top->parentItem()) {
            if (top == control) {
                return true;
            }
        }
        return false;
    }

    bool depthBecomes(int expected)
    {
        return waitOnEventLoop(
            [&] {
                return navigator()->property("depth").toInt() == expected && !navigator()->property("busy").toBool();
            },
            5s);
    }

    TestCertificateAuthority authority;
    ScopedVariables variables;
    std::unique_ptr<LoopbackHttpServer> catalog;
    QQuickView view;
    ApplicationSurroundings surroundings{view, ApplicationSurroundings::Diagnostics::recorded};
    TwoArmFixture arms;
    ControlAppShellState *shell = nullptr;
};

} // namespace

TEST_F(FunctionPanelShellWindowTest, TheAppsTabIsTheHomePanelWhosePagesOpenOverTheShellWithItsNotices)
{
    ASSERT_TRUE(clickKeyed(view, "shell.tab.apps"));
    ASSERT_TRUE(keyedShown(view, "app.blocks"));
    EXPECT_TRUE(showing("功能中心"));
    EXPECT_FALSE(showing("未连接机械臂，无法使用功能"));
    // The panel's first build started the plug-in manager's refresh, which asked the catalogue.
    ASSERT_TRUE(waitOnEventLoop([&] { return !catalog->requests().isEmpty(); }, 10s));

    const QStringList problems = unreachableKeyedControlsAtSizes(view);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    ASSERT_TRUE(resizeWindowAndSettle(view, {1200, 800}));
    view.grabWindow().save(QDir(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR)).filePath("function_panel_in_shell.png"));

    // A development notice goes to the shell's notice area (after the notices of the start queued there).
    ASSERT_TRUE(clickKeyed(view, "app.pose-planning"));
    EXPECT_TRUE(waitOnEventLoop([&] { return showing("姿态规划 功能开发中..."); }, 30s))
        << shell->messenger()->currentLines().join('|').toStdString();

    // A page covers the shell, navigation bar included, and its way back returns to the panel.
    ASSERT_TRUE(clickKeyed(view, "app.teaching"));
    ASSERT_TRUE(depthBecomes(2));
    EXPECT_FALSE(uncovered("shell.tab.apps"));
    ASSERT_TRUE(clickKeyed(view, "teaching.back"));
    ASSERT_TRUE(depthBecomes(1));
    EXPECT_TRUE(keyedShown(view, "app.blocks"));
    EXPECT_TRUE(uncovered("shell.tab.apps"));
    EXPECT_EQ(shell->currentTab(), "apps");
}
