/*
 * Sends one JSON request to an endpoint below a caller-supplied base address and returns the reply
 * as an object. Reads and posts follow the same path: check and join the address, make sure the
 * client is still open, send under the size and time limits, then decode. Address, status and
 * reply errors leave through _fail, which throws whatever the injected factory makes, so the
 * owning service decides the exception type and the texts. Errors raised by the HTTP helpers are
 * not converted.
 */
#include "kestrix_gui_core/services/workstation/workstation_service_client.h"

#include "kestrix_gui_core/utils/http_client_override.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_limits.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringDecoder>

namespace kestrix {
namespace {

using std::chrono::microseconds;

bool hasUsableAuthority(const QUrl &uri)
{
    // An address that carries a user name or password is refused, as is one without a host.
    return !uri.host().isEmpty() && uri.userInfo().isEmpty();
}

bool isHttpScheme(const QUrl &uri)
{
    const QString scheme = uri.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::optional<QJsonObject> strictJsonObject(const QByteArray &body)
{
    // Stateless makes a character cut off at the end of the body count as an error instead of
    // being kept for a next chunk.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    if (utf8.hasError()) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON whose top level is an array is rejected too, as callers look values up by key.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

} // namespace

WorkstationServiceClient::WorkstationServiceClient(std::unique_ptr<QNetworkAccessManager> http,
                                                   WorkstationServiceTexts texts, FailureFactory failure,
                                                   WorkstationServiceLimits limits)
    : _http(std::move(http)), _texts(std::move(texts)), _failure(failure), _limits(limits)
{
}

WorkstationServiceClient::~WorkstationServiceClient()
{
    dispose();
}

// The endpoint path must begin with a slash, since none is inserted. A base path "/api/" with
// "/printers" gives "/api/printers"; only one trailing slash is removed.
std::optional<QUrl> WorkstationServiceClient::buildUri(const QString &serviceBaseUrl, const QString &endpointPath)
{
    const QString trimmed = serviceBaseUrl.trimmed();
    // QUrl drops a lone trailing "?" or "#"; the text tells them apart from an address without one.
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('?')) || trimmed.contains(QLatin1Char('#'))) {
        return std::nullopt;
    }
    QUrl uri(trimmed, QUrl::StrictMode);
    if (!uri.isValid() || !hasUsableAuthority(uri) || !isHttpScheme(uri)) {
        return std::nullopt;
    }
    QString path = uri.path(QUrl::FullyEncoded);
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    // The path was read in encoded form; tolerant mode keeps its existing percent escapes, where
    // the default mode would encode each "%" again.
    uri.setPath(path + endpointPath, QUrl::TolerantMode);
    return uri;
}

QUrlQuery WorkstationServiceClient::singleParameterQuery(const QString &name, const QString &value)
{
    QUrlQuery query;
    // Both parts are encoded before joining so that separators inside a value stay data: "a&b"
    // becomes "a%26b".
    query.setQuery(QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value)));
    return query;
}

// The arguments are taken by value because they must live in the coroutine frame across the wait.
// This object must also outlive it, since decoding reads its texts.
QCoro::Task<QJsonObject> WorkstationServiceClient::getObject(QString serviceBaseUrl, QString endpointPath,
                                                             QUrlQuery query)
{
    const QUrl uri = _requireUri(serviceBaseUrl, endpointPath, query);
    QNetworkAccessManager &http = _requireHttp();
    const HttpResponse response = co_await getHttpResponseWithLimit(
        http, uri, microseconds(_limits.chunkTimeout), microseconds(_limits.bodyTimeout),
        microseconds(_limits.headerTimeout), _limits.byteLimit);
    co_return _decodeObject(response.statusCode, response.body);
}

QCoro::Task<QJsonObject> WorkstationServiceClient::postObject(QString serviceBaseUrl, QString endpointPath,
                                                              QString body)
{
    const QUrl uri = _requireUri(serviceBaseUrl, endpointPath, QUrlQuery());
    QNetworkAccessManager &http = _requireHttp();
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.networkRequest.setUrl(uri);
    request.networkRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                                     QByteArrayLiteral("application/json; charset=utf-8"));
    // The text is sent as given and not parsed here, so the caller must supply valid JSON.
    request.body = body.toUtf8();
    const HttpResponse response = co_await sendHttpRequestWithLimit(
        http, std::move(request), microseconds(_limits.chunkTimeout), microseconds(_limits.bodyTimeout),
        microseconds(_limits.headerTimeout), _limits.byteLimit);
    co_return _decodeObject(response.statusCode, response.body);
}

void WorkstationServiceClient::dispose()
{
    disposeHttpClient(_http);
}

QUrl WorkstationServiceClient::_requireUri(const QString &serviceBaseUrl, const QString &endpointPath,
                                           const QUrlQuery &query) const
{
    std::optional<QUrl> uri = buildUri(serviceBaseUrl, endpointPath);
    if (!uri) {
        _fail(_texts.invalidAddress);
    }
    if (!query.isEmpty()) {
        uri->setQuery(query);
    }
    return *uri;
}

// A 2xx status with an empty body fails as an invalid reply. For other statuses a non-null
// "message" in the reply becomes the error text; without one, the text is the prefix followed by
// the code, such as 503.
QJsonObject WorkstationServiceClient::_decodeObject(int statusCode, const QByteArray &body) const
{
    const std::optional<QJsonObject> reply = strictJsonObject(body);
    if (statusCode >= 200 && statusCode <= 299) {
        if (!reply) {
            _fail(_texts.invalidReply);
        }
        return *reply;
    }
    const QJsonValue message = reply ? reply->value(QStringLiteral("message")) : QJsonValue();
    if (!message.isNull() && !message.isUndefined()) {
        _fail(jsonTextForm(message));
    }
    _fail(_texts.requestFailedPrefix + QString::number(statusCode));
}

QNetworkAccessManager &WorkstationServiceClient::_requireHttp() const
{
    if (!_http) {
        // A closed client is reported as a transport error, bypassing the factory, so callers see
        // it as a cancelled request.
        throw HttpTransportException(QNetworkReply::OperationCanceledError, QStringLiteral("HTTP 客户端已关闭"));
    }
    return *_http;
}

void WorkstationServiceClient::_fail(const QString &message) const
{
    // Never returns, which is why callers may dereference their optionals right after the failing
    // branch. The factory must supply a non-null exception pointer.
    std::rethrow_exception(_failure(message));
}

} // namespace kestrix
