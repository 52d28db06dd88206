#include "pelbay_gui/main/run_control_app.h"

#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/platform/window_manager.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/widgets/app_theme.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>

namespace pelbay {

using namespace kestrix;

namespace {

constexpr auto kModuleImportPath = "qrc:/qt/qml";
constexpr auto kRootPage = "qrc:/qt/qml/Kestrix/pelbay_gui/main/MyApp.qml";
constexpr auto kStartupErrorPage = "qrc:/qt/qml/Kestrix/kestrix_gui_core/widgets/StartupErrorPage.qml";
constexpr QSize kMinimumWindowSize{1024, 700};
constexpr QSize kWindowSize{1200, 800};

WindowManager *windowManager()
{
    auto *manager = PlatformRegistry::instance().lookup<WindowManager>(QString::fromUtf8(WindowManager::kChannel));
    if (!manager) {
        throw KestrixException(QStringLiteral("窗口管理插件未注册"));
    }
    return manager;
}

// The toolkit side of the start: the style must be chosen before QML loads the controls.
void ensureToolkitBinding(QQuickView &view)
{
    if (QQuickStyle::name().isEmpty()) {
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }
    view.engine()->addImportPath(QString::fromUtf8(kModuleImportPath));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(AppTheme::pageBackground());
}

void setUpWindow(WindowManager &window, bool interceptClose)
{
    window.ensureInitialized();
    window.setPreventClose(interceptClose);
    window.setMinimumSize(kMinimumWindowSize);
    window.setSize(kWindowSize);
    window.center();
    window.setTitle(QString());
    window.setTitleBarStyle(TitleBarStyle::normal, true);
}

void showPage(QQuickView &view, const char *page, const QVariantMap &properties)
{
    view.setInitialProperties(properties);
    view.setSource(QUrl(QString::fromUtf8(page)));
    if (auto *window = windowManager()) {
        window->show();
    }
}

} // namespace

QCoro::Task<> runControlApp(QQuickView &view)
{
    ensureToolkitBinding(view);
    new ProviderScope({}, &view);
    setUpWindow(*windowManager(), true);
    showPage(view, kRootPage, {});
    co_return;
}

} // namespace pelbay
