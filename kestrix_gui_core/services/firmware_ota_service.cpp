#include "kestrix_gui_core/services/firmware_ota_service.h"

#include "kestrix_gui_core/models/product_app_spec.h"
#include "kestrix_gui_core/utils/http_client_override.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>

namespace kestrix {

namespace {

std::shared_ptr<QNetworkAccessManager> newNoProxyClient()
{
    auto client = std::make_shared<QNetworkAccessManager>();
    client->setProxy(QNetworkProxy::NoProxy);
    return client;
}

QString platformTemporaryFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

// A closed client keeps no request running: replies still in flight are aborted before it goes.
void closeClient(std::shared_ptr<QNetworkAccessManager> &client)
{
    if (!client) {
        return;
    }
    const auto replies = client->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
        reply->abort();
    }
    client.reset();
}

} // namespace

FirmwareOtaService::FirmwareOtaService(QUrl manifestUri, QString product)
    : FirmwareOtaService(std::move(manifestUri), std::move(product), Options())
{
}

FirmwareOtaService::FirmwareOtaService(QUrl manifestUri, QString product, Options options)
    : _manifestUri(std::move(manifestUri)), _product(std::move(product)), _client(std::move(options.client)),
      _noProxyClient(std::move(options.noProxyClient)), _temporaryFolder(std::move(options.temporaryFolder))
{
    if (!_client) {
        _client = std::shared_ptr<QNetworkAccessManager>(createHttpClient());
    }
    if (!_noProxyClient) {
        _noProxyClient = newNoProxyClient();
    }
    if (!_temporaryFolder) {
        _temporaryFolder = platformTemporaryFolder;
    }
}

FirmwareOtaService::~FirmwareOtaService()
{
    dispose();
}

std::unique_ptr<FirmwareOtaService> FirmwareOtaService::forProduct(const ProductAppSpec &spec)
{
    return std::make_unique<FirmwareOtaService>(QUrl(spec.firmwareManifestUrl()), kProduct);
}

void FirmwareOtaService::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    const bool shared = _noProxyClient == _client;
    closeClient(_client);
    if (shared) {
        _noProxyClient.reset();
    } else {
        closeClient(_noProxyClient);
    }
}

} // namespace kestrix
