#pragma once

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace kestrix {

// The HTTP client that the running code is given instead of a default one, when one is configured (a test
// harness routing every client through its own settings, for example). Services that take "the injected client,
// else a new default one" ask here. Set and read on the UI thread only.
using HttpClientFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;

// Installs the factory; an empty one removes the override.
void setHttpClientOverride(HttpClientFactory factory);
bool hasHttpClientOverride();
// A client from the override, or a new default client when none is configured.
std::unique_ptr<QNetworkAccessManager> createHttpClient();
// The same for a peer on the arm's network, which a system proxy must never carry.
std::unique_ptr<QNetworkAccessManager> createDirectHttpClient();
// Gives up a service's client: a request still in flight holds a reply of it, so it is deleted from the event
// loop, which lets that request fail cleanly. Does nothing to an empty pointer.
void disposeHttpClient(std::unique_ptr<QNetworkAccessManager> &client);

} // namespace kestrix
