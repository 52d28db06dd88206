#include "pelbay_gui/main/run_control_app.h"

#include "kestrix_gui_core/models/product_app_spec.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/platform/window_manager.h"
#include "kestrix_gui_core/providers/product_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/discovery_page_services_provider.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/utils/developer_console.h"
#include "kestrix_gui_core/utils/freed_heap_release.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/toolkit_error_router.h"
#include "kestrix_gui_core/widgets/app_theme.h"
#include "kestrix_gui_core/widgets/interface_font.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics_scope.h"
#include "kestrix_gui_core/shell/page_registry.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>

namespace pelbay {

using namespace kestrix;

namespace {

constexpr auto kProductTitle = "Brenvoy Pelbay";
constexpr auto kProductId = "Brenvoy-Pelbay";
constexpr auto kUpdateChannel = "gui-pelbay";
constexpr auto kUpdateServerOrigin = "https://updates.kestrix-robotics.com";
constexpr auto kFirmwareManifestPath = "/hardware-pelbay/current/manifest.json";
constexpr auto kUpdateManifestSuffix = "/current/manifest.json";
constexpr auto kPluginCatalogPath = "/workstation-plugins/current/catalog.json";
constexpr std::chrono::milliseconds kSnapshotInterval{200};

constexpr auto kModuleImportPath = "qrc:/qt/qml";
constexpr auto kRootPage = "qrc:/qt/qml/Kestrix/pelbay_gui/main/MyApp.qml";
constexpr auto kStartupErrorPage = "qrc:/qt/qml/Kestrix/kestrix_gui_core/shell/StartupErrorPage.qml";
constexpr QSize kMinimumWindowSize{1024, 700};
constexpr QSize kWindowSize{1200, 800};

WindowManager &windowManager()
{
    auto *manager = PlatformRegistry::instance().lookup<WindowManager>(QString::fromUtf8(WindowManager::kChannel));
    if (!manager) {
        throw KestrixException(QStringLiteral("窗口管理插件未注册，无法打开主窗口"));
    }
    return *manager;
}

// The toolkit side of the start; the style must be chosen before QML first loads the controls.
void ensureToolkitBinding(QQuickView &view)
{
    if (QQuickStyle::name().isEmpty()) {
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }
    // Numbers are read and written with "." whatever the desktop's locale; the texts are our own.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    view.engine()->addImportPath(QString::fromUtf8(kModuleImportPath));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(AppTheme::pageBackground());
}

QString builtInSource(const QString &path)
{
    return QString::fromUtf8(kUpdateServerOrigin) + path;
}

ProductAppSpec productAppSpec(const QString &firmwareManifest)
{
    return ProductAppSpec(ProductKind::pelbay, QString::fromUtf8(kProductTitle), QString::fromUtf8(kProductId),
                          QString::fromUtf8(kUpdateChannel), firmwareManifest);
}

// Keeps the process's one log alive for the whole run (as long as the main window); nothing
// disposes it. The handlers below only hold weak references.
class AppLogKeeper : public QObject {
public:
    AppLogKeeper(std::shared_ptr<AppLogService> log, QObject *parent) : QObject(parent), _log(std::move(log)) {}

private:
    std::shared_ptr<AppLogService> _log;
};

void installZoneHandler(const std::shared_ptr<AppLogService> &service)
{
    GuardedZone::setHandler([weak = std::weak_ptr<AppLogService>(service)](const UncaughtError &error) {
        if (auto log = weak.lock()) {
            log->error(QStringLiteral("system.zone"), QStringLiteral("未捕获的 GUI 异常"),
                       AppLogError(error.type, error.text), QString(), {}, true);
        }
        writeDeveloperConsoleLine(QStringLiteral("[ERROR] ") + error.text);
    });
}

QCoro::Task<> enableLogPersistence(AppLogService &log)
{
    try {
        co_await log.enablePersistence();
    } catch (const std::exception &error) {
        writeDeveloperConsoleLine(QStringLiteral("[AppLogService] persistence unavailable: ") +
                                  displayErrorText(error));
        log.error(QStringLiteral("system.logging"), QStringLiteral("本地日志文件不可用，已切换为内存日志"), error);
    }
}

void routeToolkitErrors(const std::shared_ptr<AppLogService> &service)
{
    ToolkitErrorRouter::install([weak = std::weak_ptr<AppLogService>(service)](const ToolkitError &error) {
        if (auto log = weak.lock()) {
            log->error(QStringLiteral("system.qt"), QStringLiteral("Qt 框架异常"),
                       AppLogError(error.typeName, error.message), error.location, {}, true);
        }
    });
}

void setUpWindow(WindowManager &window, bool interceptClose)
{
    window.ensureInitialized();
    window.setPreventClose(interceptClose);
    window.setMinimumSize(kMinimumWindowSize);
    window.setSize(kWindowSize);
    window.center();
    // An empty title would leave WM_NAME empty, and window lists, switchers and test tools could not find the
    // window; the product title is what they show.
    window.setTitle(QString::fromUtf8(kProductTitle));
    window.setTitleBarStyle(TitleBarStyle::normal, true);
}

// Every page the shell offers is in this build; a missing one is a broken build, not a tab to leave empty.
void requireCorePages()
{
    const QStringList missing = PageRegistry::missingCorePages();
    if (!missing.isEmpty()) {
        throw KestrixException(QStringLiteral("界面加载失败：缺少页面 ") + missing.join(QStringLiteral("、")));
    }
}

// Loads a page into the view; a page that does not load is a failed start.
void showPage(QQuickView &view, const char *page, const QVariantMap &properties)
{
    view.setInitialProperties(properties);
    view.setSource(QUrl(QString::fromUtf8(page)));
    if (view.status() != QQuickView::Ready) {
        QStringList errors;
        for (const QQmlError &error : view.errors()) {
            errors << error.toString();
        }
        throw KestrixException(QStringLiteral("界面加载失败：") + errors.join(QStringLiteral("；")));
    }
}

QCoro::Task<> startUp(QQuickView &view, std::shared_ptr<AppLogService> log, bool &windowReady)
{
    ensureToolkitBinding(view);
    // A test run may point these at its own server; a replacement it may not use stops the start here.
    const QString firmwareManifest = resolveGuiDiagnosticSource(builtInSource(QString::fromUtf8(kFirmwareManifestPath)),
                                                                GuiDiagnosticTlsEnv::kFirmwareManifestUrl);
    const ProductAppSpec spec = productAppSpec(firmwareManifest);
    const QStringList sources{
        resolveGuiDiagnosticSource(
            builtInSource(QLatin1Char('/') + spec.updateChannel() + QString::fromUtf8(kUpdateManifestSuffix)),
            GuiDiagnosticTlsEnv::kGuiUpdateManifestUrl),
        firmwareManifest,
        resolveGuiDiagnosticSource(builtInSource(QString::fromUtf8(kPluginCatalogPath)),
                                   GuiDiagnosticTlsEnv::kPluginCatalogUrl),
    };
    // Absent unless the environment names a diagnostics folder; lives with the window until the exit flow closes
    // it.
    GuiDiagnostics *diagnostics = (co_await GuiDiagnostics::fromEnvironment(sources)).release();
    if (diagnostics) {
        diagnostics->setParent(&view);
    }
    co_await enableLogPersistence(*log);
    if (diagnostics) {
        diagnostics->attachAppLogService(log.get());
    }
    routeToolkitErrors(log);
    if (!installInterfaceFont()) {
        log->warning(QStringLiteral("system"), QStringLiteral("界面字体无法加载，改用系统字体"));
    }
    log->info(QStringLiteral("system"), spec.appTitle() + QStringLiteral(" 启动"),
              {{QStringLiteral("product_kind"), productKindWireValue(spec.productKind())}});

    WindowManager &window = windowManager();
    setUpWindow(window, true);
    windowReady = true;

    QGuiApplication::setApplicationDisplayName(spec.appTitle());
    new ProviderScope({ProviderOverride::withValue(productAppSpecProvider, spec),
                       ProviderOverride::withValue(appLogServiceProvider, log),
                       ProviderOverride::withValue(discoveryPageServicesProvider, applicationDiscoveryPageServices())},
                      &view);
    new GuiDiagnosticsScope(&view, diagnostics, kSnapshotInterval, &view);
    requireCorePages();
    showPage(view, kRootPage, {{QStringLiteral("spec"), QVariant::fromValue(spec)}});
    // Loading the window's QML and drawing its first frame leave freed memory behind.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, &FreedHeapRelease::requestForApplication,
                     Qt::SingleShotConnection);
    window.show();
}

// A failed start leaves no shell to show; the operator gets the reason instead of an empty window.
void showStartupError(QQuickView &view, const QString &errorText, bool windowReady)
{
    try {
        WindowManager &window = windowManager();
        if (!windowReady) {
            setUpWindow(window, false);
        }
        ensureToolkitBinding(view);
        showPage(view, kStartupErrorPage, {{QStringLiteral("errorText"), errorText}});
        window.show();
    } catch (...) {
        GuardedZone::report(std::current_exception());
    }
}

} // namespace

QCoro::Task<> runControlApp(QQuickView &view)
{
    auto log = std::make_shared<AppLogService>();
    new AppLogKeeper(log, &view);
    log->startCommandLogging();
    installZoneHandler(log);

    bool windowReady = false;
    std::exception_ptr failure;
    try {
        co_await startUp(view, log, windowReady);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        GuardedZone::report(failure);
        showStartupError(view, GuardedZone::describe(failure).text, windowReady);
    }
}

} // namespace pelbay
