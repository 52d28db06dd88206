/*
 * Finds out whether a newer release is published: it fetches a JSON manifest over HTTPS, picks the
 * package for this platform and architecture, and compares versions. checkForUpdate records the
 * local version, build and keys first, then passes a copy of that result to _fetchAndDecide and
 * turns the exceptions thrown there into fetchFailed results. The decision runs in a fixed order,
 * platform, architecture, then version, and the first step without an answer ends it.
 * openUpdateUrl is a separate step that needs no earlier check.
 */
#include "kestrix_gui_core/services/app_update_service.h"

#include "kestrix_gui_core/models/ota_version.h"
#include "kestrix_gui_core/platform/package_info.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/platform/url_launcher.h"
#include "kestrix_gui_core/utils/arch_key.h"
#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_limits.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"

#include <QNetworkAccessManager>

namespace kestrix {

namespace {

constexpr auto kUpdateOriginVariable = "KESTRIX_GUI_UPDATE_ORIGIN";
constexpr auto kPlatformKeyVariable = "KESTRIX_GUI_UPDATE_PLATFORM";
constexpr auto kArchKeyVariable = "KESTRIX_GUI_UPDATE_ARCH";

// A value of only spaces counts as unset, because the text is trimmed before the test.
QString settingOr(const char *variable, const QString &fallback,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    const QString value = environment.value(QString::fromUtf8(variable)).trimmed();
    return value.isEmpty() ? fallback : value;
}

AppUpdateCheckResult failed(AppUpdateCheckResult result, const QString &message)
{
    result.status = AppUpdateCheckStatus::fetchFailed;
    result.message = message;
    return result;
}

// Empty text, trailing letters and numbers beyond 64 bits all give nullopt: " 14 " becomes 14,
// "14a" becomes no build number.
std::optional<qint64> buildNumberOf(const QString &text)
{
    bool ok = false;
    const qint64 number = text.trimmed().toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

} // namespace

QString formatAppUpdateVersion(const QString &version, std::optional<qint64> build)
{
    if (!build || version.split(QLatin1Char('.')).size() == 4) {
        return version;
    }
    return version + QLatin1Char('+') + QString::number(*build);
}

QString AppUpdateCheckResult::currentDisplayVersion() const
{
    return formatAppUpdateVersion(currentVersion, currentBuildNumber);
}

QString AppUpdateCheckResult::latestDisplayVersion() const
{
    if (!manifest) {
        return QString();
    }
    // The same choice of version as in _fetchAndDecide, so the text shown names the version that
    // was compared.
    return formatAppUpdateVersion(manifest->releaseVersion.value_or(manifest->version), manifest->buildNumber);
}

std::optional<PlatformUpdateInfo> AppUpdateCheckResult::platformInfo() const
{
    // A finished check has stored its package; otherwise the lookup is repeated, and gives nullopt
    // again for a platform or architecture the manifest lacks.
    if (platformPackage) {
        return platformPackage;
    }
    const PlatformUpdateChannel *channel = manifest ? manifest->platform(platformKey) : nullptr;
    return channel ? channel->resolveForArch(archKey) : std::nullopt;
}

QString describeAppUpdateCheckResultForUser(const AppUpdateCheckResult &result)
{
    switch (result.status) {
    case AppUpdateCheckStatus::updateAvailable:
        return QStringLiteral("发现新版本：") + result.latestDisplayVersion();
    case AppUpdateCheckStatus::upToDate:
        return QStringLiteral("当前已是最新版本：") + result.currentDisplayVersion();
    case AppUpdateCheckStatus::noUpdateUrlForPlatform:
        return result.message.value_or(QStringLiteral("当前平台暂无可用安装包"));
    case AppUpdateCheckStatus::noUpdateForArchitecture:
        return result.message.value_or(QStringLiteral("当前架构无可用更新"));
    case AppUpdateCheckStatus::fetchFailed:
        break;
    }
    const QString message = result.message.value_or(QString());
    return message.isEmpty() ? QStringLiteral("无法连接更新服务器") : QStringLiteral("无法连接更新服务器：") + message;
}

QString guiUpdateManifestUri(const QString &updateChannel, const QString &origin,
                             const QProcessEnvironment &environment)
{
    const QString base =
        origin.isEmpty()
            ? settingOr(kUpdateOriginVariable, QString::fromUtf8(AppUpdateService::kDefaultUpdateOrigin), environment)
            : origin;
    const QString address = base + QLatin1Char('/') + updateChannel + QStringLiteral("/current/manifest.json");
    // The diagnostic replacement is applied last, so it can replace an address built from an
    // explicit origin too.
    return resolveGuiDiagnosticSource(address, GuiDiagnosticTlsEnv::kGuiUpdateManifestUrl, environment);
}

AppUpdateService::Platform AppUpdateService::defaultPlatform()
{
    // The callbacks do their lookups at each call, so a channel registered after construction is
    // still found. A configured key is used as written apart from trimming; platformKeyForSystem
    // and archKeyForProcessor are applied to the built-in fallback only.
    return Platform{
        .buildNumber =
            [] {
                auto *info = PlatformRegistry::instance().lookup<PackageInfo>(QString::fromUtf8(PackageInfo::kChannel));
                return info ? info->buildNumber() : QString();
            },
        .platformKey = [] { return settingOr(kPlatformKeyVariable, buildPlatformKey()); },
        .archKey = [] { return settingOr(kArchKeyVariable, buildArchKey()); },
        .launch =
            [](const QUrl &url) {
                auto *launcher =
                    PlatformRegistry::instance().lookup<UrlLauncher>(QString::fromUtf8(UrlLauncher::kChannel));
                // A missing launcher counts as a failed launch, which openUpdateUrl reports as an
                // exception.
                return launcher && launcher->launch(url);
            },
    };
}

QString AppUpdateService::platformKeyForSystem(const QString &systemName)
{
    const QString key = systemName.trimmed().toLower();
    return key == QLatin1String("darwin") ? QStringLiteral("macos") : key;
}

QString AppUpdateService::archKeyForProcessor(const QString &processor)
{
    return normalizeArchKey(processor).value_or(QString());
}

QString AppUpdateService::buildPlatformKey()
{
    return platformKeyForSystem(QStringLiteral(KESTRIX_BUILD_PLATFORM));
}

QString AppUpdateService::buildArchKey()
{
    return archKeyForProcessor(QStringLiteral(KESTRIX_BUILD_ARCH));
}

AppUpdateService::AppUpdateService(QUrl manifestUri, QObject *parent)
    : AppUpdateService(std::move(manifestUri), defaultPlatform(), parent)
{
}

AppUpdateService::AppUpdateService(QUrl manifestUri, Platform platform, QObject *parent)
    : QObject(parent), _currentVersion(QString::fromUtf8(kCurrentVersion)), _client(new QNetworkAccessManager(this)),
      _platform(std::move(platform)), _manifestUri(std::move(manifestUri))
{
}

AppUpdateService::~AppUpdateService() = default;

// deleteLater removes the client once control is back in the event loop; the QPointer then turns
// null, which is what checkForUpdate tests and what makes a later dispose do nothing.
void AppUpdateService::dispose()
{
    if (_client) {
        _client->clearConnectionCache();
        _client->deleteLater();
    }
}

QCoro::Task<AppUpdateCheckResult> AppUpdateService::checkForUpdate()
{
    AppUpdateCheckResult result;
    result.currentVersion = _currentVersion;
    // An empty callback is allowed in Platform: the build number then stays unknown, and the keys
    // fall back to those of the build.
    result.currentBuildNumber = buildNumberOf(_platform.buildNumber ? _platform.buildNumber() : QString());
    result.archKey = _platform.archKey ? _platform.archKey() : buildArchKey();
    result.platformKey = _platform.platformKey ? _platform.platformKey() : buildPlatformKey();
    if (_manifestUri.scheme() != QLatin1String("https")) {
        co_return failed(result, QStringLiteral("更新清单地址必须使用 HTTPS"));
    }
    if (!_client) {
        co_return failed(result, QStringLiteral("更新服务已关闭"));
    }
    try {
        // The copy handed over may already hold a manifest when a later step throws. The handlers
        // below return this function's own result, so a fetchFailed result never carries a
        // manifest that could not be used to the end.
        auto fetch = _fetchAndDecide(result);
        co_return co_await fetch;
    } catch (const HttpTimeoutException &) {
        co_return failed(result, QStringLiteral("请求超时"));
    } catch (const KestrixException &error) {
        co_return failed(result, error.message());
    } catch (const std::exception &error) {
        co_return failed(result, QString::fromUtf8(error.what()));
    }
}

QCoro::Task<AppUpdateCheckResult> AppUpdateService::_fetchAndDecide(AppUpdateCheckResult result)
{
    const QMap<QByteArray, QByteArray> headers{{"Accept", "application/json"}};
    auto request = getHttpResponseWithLimit(*_client, _manifestUri, kFetchTimeout, kFetchTimeout, kFetchTimeout,
                                            kManifestByteLimit, headers);
    const HttpResponse response = co_await request;
    if (response.statusCode != 200) {
        co_return failed(result, QStringLiteral("HTTP ") + QString::number(response.statusCode));
    }
    const QVariant json = readOrderedJson(response.body);
    // Valid JSON whose top level is an array or a plain value is refused here, before fromJson
    // needs an object.
    if (json.typeId() != qMetaTypeId<OrderedVariantMap>()) {
        co_return failed(result, QStringLiteral("更新清单格式错误"));
    }
    result.manifest = AppUpdateManifest::fromJson(json.value<OrderedVariantMap>());
    const PlatformUpdateChannel *channel = result.manifest->platform(result.platformKey);
    if (!channel) {
        result.status = AppUpdateCheckStatus::noUpdateUrlForPlatform;
        co_return result;
    }
    const std::optional<PlatformUpdateInfo> package = channel->resolveForArch(result.archKey);
    // Tested before the versions, so a computer without a package gets this status even when its
    // version is the latest.
    if (!package) {
        result.status = AppUpdateCheckStatus::noUpdateForArchitecture;
        result.message = QStringLiteral("当前架构无可用更新");
        co_return result;
    }
    const QString remote = result.manifest->releaseVersion.value_or(result.manifest->version);
    const bool newer = isRemoteNewer(result.currentBuildNumber, _currentVersion, result.manifest->buildNumber, remote);
    result.status = newer ? AppUpdateCheckStatus::updateAvailable : AppUpdateCheckStatus::upToDate;
    result.platformPackage = package;
    co_return result;
}

// An exception thrown here is kept in the returned task and reaches the caller when it awaits that
// task.
QCoro::Task<> AppUpdateService::openUpdateUrl(QString url)
{
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != QLatin1String("https") || address.host().isEmpty()) {
        throw AppUpdateServiceException(QStringLiteral("更新链接必须使用有效的 HTTPS 地址"));
    }
    if (!_platform.launch || !_platform.launch(address)) {
        throw AppUpdateServiceException(QStringLiteral("无法打开更新链接"));
    }
    co_return;
}

// Throws what OtaVersion::parse throws for an unreadable version on either side; checkForUpdate
// turns that into fetchFailed.
bool AppUpdateService::isRemoteNewer(std::optional<qint64> currentBuild, const QString &currentVersion,
                                     std::optional<qint64> remoteBuild, const QString &remoteVersion)
{
    const OtaVersion current = OtaVersion::parse(currentVersion);
    const OtaVersion remote = OtaVersion::parse(remoteVersion);
    const int order = remote.compareTo(current);
    if (order != 0) {
        return order > 0;
    }
    // Build numbers only break a tie between two semantic versions, and a missing one counts as 0:
    // remote 7 against none is newer, none against none is not.
    return current.isSemantic() && remote.isSemantic() && remoteBuild.value_or(0) > currentBuild.value_or(0);
}

} // namespace kestrix
