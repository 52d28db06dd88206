/*
 * Uploads a block program as JSON over HTTPS and turns the outcome into true or an
 * AppStoreServiceException. uploadApp checks the size, lets _buildUri check the address, and only
 * then has _send create a client, so a refused address opens no connection. Transport errors
 * become display texts in _send, while the HTTP status is judged in uploadApp.
 */
#include "kestrix_gui_core/services/app_store_service.h"

#include "kestrix_gui_core/utils/http_client_override.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_limits.h"

#include <QNetworkAccessManager>

#include <memory>

namespace kestrix {

namespace {

// Gives the upload's client up however the request ended.
class DisposedWithScope {
public:
    explicit DisposedWithScope(std::unique_ptr<QNetworkAccessManager> client) : _client(std::move(client)) {}
    ~DisposedWithScope() { disposeHttpClient(_client); }
    DisposedWithScope(const DisposedWithScope &) = delete;
    DisposedWithScope &operator=(const DisposedWithScope &) = delete;

    QNetworkAccessManager &client() { return *_client; }

private:
    std::unique_ptr<QNetworkAccessManager> _client;
};

} // namespace

QString AppStoreService::configuredBaseAddress(const QProcessEnvironment &environment)
{
    if (environment.contains(kBaseAddressVariable)) {
        return environment.value(kBaseAddressVariable);
    }
    return QStringLiteral(KESTRIX_APP_STORE_BASE_URL);
}

QCoro::Task<bool> AppStoreService::uploadApp(Program program, QString baseAddress, AppStoreTimings timings)
{
    const QByteArray body = program.serialize().toUtf8();
    // The limit counts UTF-8 bytes, not characters, and a common Chinese character takes three; a
    // body of exactly the limit still goes out.
    if (body.size() > kProgramByteLimit) {
        throw AppStoreServiceException(QStringLiteral("应用程序过大，无法上传"));
    }
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.networkRequest.setUrl(_buildUri(baseAddress, {QStringLiteral("apps")}));
    request.networkRequest.setRawHeader("Content-Type", "application/json");
    request.body = body;
    const HttpResponse response = co_await _send(std::move(request), timings);
    if (response.statusCode != 200 && response.statusCode != 201) {
        throw AppStoreServiceException(QStringLiteral("上传失败: HTTP ") + QString::number(response.statusCode));
    }
    co_return true;
}

QUrl AppStoreService::_buildUri(const QString &baseAddress, const QStringList &segments)
{
    const QString text = baseAddress.trimmed();
    if (text.isEmpty()) {
        throw AppStoreServiceException(QStringLiteral("应用商城尚未配置"));
    }
    const QUrl base(text, QUrl::StrictMode);
    // hasQuery and hasFragment are true even for a bare trailing "?" or "#", so such addresses are
    // refused as well.
    if (!base.isValid() || base.authority().isEmpty() || base.host().isEmpty() || !base.userInfo().isEmpty() ||
        base.authority().contains(QLatin1Char('@')) || base.hasQuery() || base.hasFragment()) {
        throw AppStoreServiceException(QStringLiteral("应用商城地址无效"));
    }
    if (base.scheme() != QLatin1String("https")) {
        throw AppStoreServiceException(QStringLiteral("应用商城必须使用 HTTPS"));
    }
    // Empty parts are dropped, so a base path "/store//" with the segment "apps" gives
    // "/store/apps". Encoding each added segment keeps a "/" inside it from opening another level.
    QStringList path = base.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        path << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    QUrl uri = base;
    // The path is already percent-encoded; the default DecodedMode would encode its percent signs
    // again and turn %20 into %2520.
    uri.setPath(QLatin1Char('/') + path.join(QLatin1Char('/')), QUrl::TolerantMode);
    return uri;
}

QCoro::Task<HttpResponse> AppStoreService::_send(HttpRequest request, AppStoreTimings timings)
{
    // The program must never be carried to a plain-text address by a redirect.
    request.networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                        QNetworkRequest::NoLessSafeRedirectPolicy);
    // Lives in the coroutine frame across the wait, so the client is disposed after a reply and
    // after an exception alike.
    DisposedWithScope scope(createHttpClient());
    try {
        using std::chrono::microseconds;
        // The waits go in as gap, body, head, which is not the order of AppStoreTimings; all three
        // share a type, so a swap would still compile.
        co_return co_await sendHttpRequestWithLimit(scope.client(), std::move(request), microseconds(timings.gap),
                                                    microseconds(timings.body), microseconds(timings.head),
                                                    kReplyByteLimit);
    } catch (const AppStoreServiceException &) {
        // The first matching handler wins, so the specific ones must stay above std::exception.
        throw;
    } catch (const HttpTimeoutException &) {
        throw AppStoreServiceException(QStringLiteral("应用商城请求超时"));
    } catch (const HttpResponseLimitException &) {
        throw AppStoreServiceException(QStringLiteral("应用商城响应过大"));
    } catch (const std::exception &error) {
        throw AppStoreServiceException(QStringLiteral("应用商城请求失败: ") + displayErrorText(error));
    }
}

} // namespace kestrix
