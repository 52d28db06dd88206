#pragma once

#include "kestrix_gui_core/models/device_ota_info.h"
#include "kestrix_gui_core/models/device_ota_status.h"
#include "kestrix_gui_core/models/firmware_ota_manifest.h"

#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkRequest;

namespace kestrix {

class OrderedJsonObject;
class ProductAppSpec;
struct HttpResponse;

// The firmware update client of the connection page: the vendor's manifest, the package download and its check
// (firmware_ota_service.cpp), and the controller's own update service (firmware_ota_device_client.cpp). The page
// creates one when it starts; the page and every update run share it, and it closes its two HTTP clients when the
// last of them lets it go (or on dispose). The package is never whole in memory: the download streams to a
// ".part" file, the digest reads the file as a stream and the upload streams it from disk.
//
// Failures reach the caller as FirmwareOtaExceptions with the operator's text, except the record checks' and the
// JSON decoder's FormatExceptions from the device, network errors other than time-outs, and
// DeviceUpdaterMigrationRequired.
class FirmwareOtaService {
public:
    static inline const QString kProduct = QStringLiteral("pelbay");
    static constexpr qint64 kMaxPackageBytes = 4294967296LL; // 4 GiB
    static constexpr qint64 kReplyByteLimit = 1048576;       // manifest and device replies

    // The waits of the Parts; tests shorten them.
    struct Timings {
        std::chrono::milliseconds request{12000};
        std::chrono::milliseconds uploadHead{600000};
        std::chrono::milliseconds uploadBody{600000};
        std::chrono::milliseconds apply{60000};
    };

    using TemporaryFolderLookup = std::function<QString()>;
    using ProgressCallback = std::function<void(double fraction)>;

    // What tests may replace; empty members take the production choice.
    struct Options {
        // The general client (manifest, package); by default the configured override, else a new default client.
        std::shared_ptr<QNetworkAccessManager> client;
        // The client for the controller's own update service, which must never go through a proxy; by default a
        // new direct client. May be the same object as `client`.
        std::shared_ptr<QNetworkAccessManager> noProxyClient;
        // The platform's temporary folder by default.
        TemporaryFolderLookup temporaryFolder;
        // Trusted in addition to the system's, for the general client's HTTPS requests only.
        QList<QSslCertificate> extraCaCertificates;
        Timings timings;
    };

    FirmwareOtaService(QUrl manifestUri, QString product);
    FirmwareOtaService(QUrl manifestUri, QString product, Options options);
    ~FirmwareOtaService();
    FirmwareOtaService(const FirmwareOtaService &) = delete;
    FirmwareOtaService &operator=(const FirmwareOtaService &) = delete;

    // The page's service: the running product's firmware manifest address and the product "pelbay".
    static std::shared_ptr<FirmwareOtaService> forProduct(const ProductAppSpec &spec);

    // Closes the general client and, when it is another object, the no-proxy client; pending requests on them
    // are aborted. Later calls do nothing.
    void dispose();
    bool disposed() const { return _disposed; }

    const QUrl &manifestUri() const { return _manifestUri; }
    const QString &product() const { return _product; }
    // None once disposed.
    QNetworkAccessManager *client() const { return _client.get(); }
    QNetworkAccessManager *noProxyClient() const { return _noProxyClient.get(); }
    QString temporaryFolder() const { return _temporaryFolder(); }
    std::chrono::milliseconds requestTimeout() const { return _timings.request; }
    qint64 maxPackageBytes() const { return kMaxPackageBytes; }
    // Numbers the temporary download files; starts at 0.
    int packageCounter() const { return _packageCounter; }

    // --- the release and its package
    QCoro::Task<FirmwareOtaManifest> fetchManifest(bool migration, QString targetPlatform);
    // The downloaded ".part" file; the caller deletes it when the update ends. A failed download leaves no file.
    QCoro::Task<QString> downloadPackage(FirmwareOtaManifest manifest, ProgressCallback onProgress);
    // Completes when the file's SHA-256 equals the manifest's; the digest is taken on a worker thread.
    QCoro::Task<void> verifyPackage(FirmwareOtaManifest manifest, QString filePath);

    // --- the controller's update service (plain HTTP, never through a proxy)
    // Raises DeviceUpdaterMigrationRequired for a controller with the legacy updater.
    QCoro::Task<DeviceOtaInfo> fetchDeviceInfo(QString host, int port);
    QCoro::Task<DeviceOtaStatus> fetchStatus(QString host, int port);
    QCoro::Task<void> preflight(QString host, FirmwareOtaManifest manifest, int port);
    QCoro::Task<void> uploadPackage(QString host, FirmwareOtaManifest manifest, ProgressCallback onProgress,
                                    QString filePath, int port);
    QCoro::Task<void> apply(QString host, FirmwareOtaManifest manifest, int port);

    // Whether `remote` is a newer release than `local`: by OtaVersion order when both are versions, else when
    // the trimmed texts differ.
    static bool isRemoteNewer(const QString &local, const QString &remote);
    // The operator's text of a reason code of the update service.
    static QString _humanizeReason(const std::optional<QString> &reason);

private:
    QUrl _deviceUrl(const QString &host, int port, const QString &path) const;
    QNetworkRequest _generalRequest(const QUrl &url) const;
    QNetworkAccessManager &_requireClient(const std::shared_ptr<QNetworkAccessManager> &client) const;
    QCoro::Task<FirmwareOtaManifest> _fetchManifest(bool migration, QString targetPlatform);
    QString _nextPackagePath(const FirmwareOtaManifest &manifest);
    QCoro::Task<HttpResponse> _getDeviceResponse(QUrl url, QString timeoutText);
    QCoro::Task<HttpResponse> _postDeviceResponse(QUrl url, OrderedJsonObject body, std::chrono::milliseconds limit,
                                                  QString timeoutText);
    QCoro::Task<HttpResponse> _sendMultipart(QUrl url, FirmwareOtaManifest manifest, QString filePath,
                                             ProgressCallback onProgress);
    void _requireProduct(const FirmwareOtaManifest &manifest) const;
    static QJsonObject _decodeObject(const QByteArray &body, const QString &notObjectText);
    static std::optional<QString> _responseReason(const QJsonObject &reply);
    static void _requireAccepted(const HttpResponse &response);

    QUrl _manifestUri;
    QString _product;
    std::shared_ptr<QNetworkAccessManager> _client;
    std::shared_ptr<QNetworkAccessManager> _noProxyClient;
    TemporaryFolderLookup _temporaryFolder;
    QList<QSslCertificate> _extraCaCertificates;
    Timings _timings;
    int _packageCounter = 0;
    bool _disposed = false;
};

} // namespace kestrix
