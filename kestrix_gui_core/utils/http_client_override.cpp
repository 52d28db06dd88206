/*
 * Keeps one process-wide factory for HTTP clients and falls back to a plain QNetworkAccessManager
 * when no factory is set or the factory returns null.
 */
#include "kestrix_gui_core/utils/http_client_override.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>

namespace kestrix {

namespace {

HttpClientFactory &overrideSlot()
{
    static HttpClientFactory factory;
    return factory;
}

} // namespace

void setHttpClientOverride(HttpClientFactory factory)
{
    overrideSlot() = std::move(factory);
}

bool hasHttpClientOverride()
{
    return static_cast<bool>(overrideSlot());
}

std::unique_ptr<QNetworkAccessManager> createHttpClient()
{
    if (const HttpClientFactory &factory = overrideSlot()) {
        if (std::unique_ptr<QNetworkAccessManager> client = factory()) {
            return client;
        }
    }
    return std::make_unique<QNetworkAccessManager>();
}

std::unique_ptr<QNetworkAccessManager> createDirectHttpClient()
{
    std::unique_ptr<QNetworkAccessManager> client = createHttpClient();
    // The proxy is set on the finished client, so it replaces one that the override's factory may
    // have chosen.
    client->setProxy(QNetworkProxy::NoProxy);
    return client;
}

void disposeHttpClient(std::unique_ptr<QNetworkAccessManager> &client)
{
    if (!client) {
        return;
    }
    client->clearConnectionCache();
    // release() empties the caller's pointer first, so the client is not deleted a second time and
    // a repeated call does nothing.
    client.release()->deleteLater();
}

} // namespace kestrix
