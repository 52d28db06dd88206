#pragma once

#include "kestrix_gui_core/services/app_update_manifest.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace kestrix {

enum class AppUpdateCheckStatus {
    updateAvailable,
    upToDate,
    noUpdateUrlForPlatform,
    noUpdateForArchitecture,
    fetchFailed,
};

// The outcome of one update check; every field but the manifest and the package is always set.
struct AppUpdateCheckResult {
    AppUpdateCheckStatus status = AppUpdateCheckStatus::fetchFailed;
    QString currentVersion;
    std::optional<qint64> currentBuildNumber;
    std::optional<AppUpdateManifest> manifest; // absent when fetching or parsing failed
    QString platformKey;
    QString archKey;
    std::optional<PlatformUpdateInfo> platformPackage; // set for updateAvailable and upToDate
    std::optional<QString> message;

    QString currentDisplayVersion() const;
    QString latestDisplayVersion() const;
    std::optional<PlatformUpdateInfo> platformInfo() const;
};

// A failure to open the download address, with the one text shown to the operator.
class AppUpdateServiceException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

// The operator's one-line summary of a check ("发现新版本：1.3.0.15", "无法连接更新服务器：HTTP 404", ...).
QString describeAppUpdateCheckResultForUser(const AppUpdateCheckResult &result);

// "1.3.1+7"; the version alone when there is no build number or it already has four parts.
QString formatAppUpdateVersion(const QString &version, std::optional<qint64> build);

// The address of the application's release manifest: `origin` "/" channel "/current/manifest.json", unless a
// diagnostics run replaces it by its loopback test server (KESTRIX_HIL_GUI_UPDATE_MANIFEST_URL). Throws
// StateException for a replacement it may not use.
QString guiUpdateManifestUri(const QString &updateChannel, const QString &origin = QString(),
                             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Checks whether a newer build of this application has been published, and opens the download address in the
// browser on request; it never downloads or runs anything itself. Created and owned by the shell for its whole
// life; its one HTTP client is reused by every check and closed by dispose().
class AppUpdateService : public QObject {
    Q_OBJECT

public:
    static constexpr auto kCurrentVersion = "1.3.0.14";
    static constexpr auto kDefaultUpdateOrigin = "https://updates.kestrix-robotics.com";
    static constexpr qint64 kManifestByteLimit = 1048576;
    static constexpr std::chrono::seconds kFetchTimeout{8};

    // Everything the service takes from the platform; tests replace single members.
    struct Platform {
        std::function<QString()> buildNumber;     // the package information's build number text
        std::function<QString()> platformKey;     // this build's platform unless configured otherwise
        std::function<QString()> archKey;         // this build's architecture unless configured otherwise
        std::function<bool(const QUrl &)> launch; // the URL launcher; false when it could not open the address
    };

    // The platform's package information and URL launcher (from the platform registry), and the platform and
    // architecture keys of this build unless the settings give others.
    static Platform defaultPlatform();

    // The manifest's key of a build's platform: "macos" for Darwin, otherwise the lower-case system name
    // ("linux", "windows").
    static QString platformKeyForSystem(const QString &systemName);
    // The manifest's key of a build's processor through normalizeArchKey (x86_64 → "x64", aarch64 → "arm64").
    static QString archKeyForProcessor(const QString &processor);
    // Both for the running build.
    static QString buildPlatformKey();
    static QString buildArchKey();

    explicit AppUpdateService(QUrl manifestUri, QObject *parent = nullptr);
    AppUpdateService(QUrl manifestUri, Platform platform, QObject *parent = nullptr);
    ~AppUpdateService() override;

    const QUrl &manifestUri() const { return _manifestUri; }

    // Never fails for network, HTTP or format problems: they become fetchFailed with a message.
    QCoro::Task<AppUpdateCheckResult> checkForUpdate();
    // Throws AppUpdateServiceException "更新链接必须使用有效的 HTTPS 地址" or "无法打开更新链接".
    QCoro::Task<> openUpdateUrl(QString url);
    void dispose();

    static bool isRemoteNewer(std::optional<qint64> currentBuild, const QString &currentVersion,
                              std::optional<qint64> remoteBuild, const QString &remoteVersion);

private:
    QCoro::Task<AppUpdateCheckResult> _fetchAndDecide(AppUpdateCheckResult result);

    QString _currentVersion;
    QPointer<QNetworkAccessManager> _client;
    Platform _platform;
    QUrl _manifestUri;
};

} // namespace kestrix
