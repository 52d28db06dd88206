#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace kestrix {

class ProductAppSpec;

// The firmware update client of the connection page (manifest, package download and check, the controller's
// update service). The page creates one when it is initialised and disposes it with itself; both HTTP clients
// live exactly that long. This holds what every update operation shares: the product, the manifest address,
// the two clients, where packages are downloaded, the request time-out and the package size limit.
class FirmwareOtaService {
public:
    static inline const QString kProduct = QStringLiteral("pelbay");
    static constexpr std::chrono::milliseconds kRequestTimeout{12000};
    static constexpr qint64 kMaxPackageBytes = 4294967296LL; // 4 GiB

    using TemporaryFolderLookup = std::function<QString()>;

    // What tests may replace; empty members take the production choice.
    struct Options {
        // The general client; by default the configured override, else a new default client.
        std::shared_ptr<QNetworkAccessManager> client;
        // The client for the controller's own update service, which must never go through a proxy; by default a
        // new client of its own. May be the same object as `client`.
        std::shared_ptr<QNetworkAccessManager> noProxyClient;
        // The platform's temporary folder by default.
        TemporaryFolderLookup temporaryFolder;
    };

    FirmwareOtaService(QUrl manifestUri, QString product);
    FirmwareOtaService(QUrl manifestUri, QString product, Options options);
    ~FirmwareOtaService();
    FirmwareOtaService(const FirmwareOtaService &) = delete;
    FirmwareOtaService &operator=(const FirmwareOtaService &) = delete;

    // The page's service: the running product's firmware manifest address and the product "pelbay".
    static std::unique_ptr<FirmwareOtaService> forProduct(const ProductAppSpec &spec);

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
    std::chrono::milliseconds requestTimeout() const { return kRequestTimeout; }
    qint64 maxPackageBytes() const { return kMaxPackageBytes; }
    // Numbers the temporary download files; starts at 0.
    int packageCounter() const { return _packageCounter; }

private:
    QUrl _manifestUri;
    QString _product;
    std::shared_ptr<QNetworkAccessManager> _client;
    std::shared_ptr<QNetworkAccessManager> _noProxyClient;
    TemporaryFolderLookup _temporaryFolder;
    int _packageCounter = 0;
    bool _disposed = false;
};

} // namespace kestrix
