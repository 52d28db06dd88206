/*
 * Fetches the plug-in catalogue over HTTPS and turns it into manifests. The constructor settles
 * the address once and notes whether it is the test origin. fetchCatalog checks that address, lets
 * _download do the request, decoding and parsing, and folds the failures into one exception type
 * with a text for the operator. After dispose the client is gone, and a later fetch reports the
 * service as closed.
 */
#include "kestrix_gui_core/services/plugins/workstation_plugin_catalog_service.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_catalog_exception.h"
#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"
#include "kestrix_gui_core/utils/http_client_override.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_limits.h"

#include <QNetworkAccessManager>
#include <QStringDecoder>

namespace kestrix {

namespace {

// The charset the reply names; JSON without one is UTF-8, anything else without one (or with an unknown one)
// Latin-1.
QByteArray bodyAsUtf8(const HttpResponse &response)
{
    // Lower-casing the whole header makes the comparisons case-insensitive: 'Application/JSON;
    // Charset="UTF-8"' yields the type application/json and, with the quotes removed, the charset
    // utf-8. If charset is repeated, the last one counts.
    const QByteArray contentType = response.header("content-type").toLower();
    QByteArray charset;
    for (const QByteArray &parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (trimmed.startsWith("charset=")) {
            charset = trimmed.mid(8).trimmed();
            charset.replace('"', QByteArray());
        }
    }
    const bool json = contentType.split(';').first().trimmed() == "application/json";
    if (charset.isEmpty()) {
        charset = json ? QByteArrayLiteral("utf-8") : QByteArrayLiteral("iso-8859-1");
    }
    // Stateless makes a sequence cut off at the end of the body an error instead of keeping it for
    // a next chunk.
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        decoder = QStringDecoder(QStringDecoder::Latin1);
    }
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // this line.
    const QString text = decoder.decode(response.body);
    if (decoder.hasError()) {
        throw FormatException(QStringLiteral("能力目录内容无法按 ") + QString::fromLatin1(charset) +
                              QStringLiteral(" 解码"));
    }
    return text.toUtf8();
}

} // namespace

WorkstationPluginCatalogService::WorkstationPluginCatalogService(const QProcessEnvironment &environment,
                                                                 Timings timings, QObject *parent)
    : QObject(parent), _client(createHttpClient()), _timings(timings)
{
    const QString defaultUrl = QString::fromLatin1(kDefaultCatalogUrl);
    const QString resolved =
        resolveGuiDiagnosticSource(defaultUrl, GuiDiagnosticTlsEnv::kPluginCatalogUrl, environment);
    // StrictMode leaves a malformed address invalid instead of repairing it; fetchCatalog then
    // refuses it.
    _catalogUrl = QUrl(resolved, QUrl::StrictMode);
    // resolveGuiDiagnosticSource hands back another address only for the loopback test origin.
    _fromTestOrigin = resolved != defaultUrl;
}

WorkstationPluginCatalogService::~WorkstationPluginCatalogService() = default;

void WorkstationPluginCatalogService::dispose()
{
    _client.reset();
}

QCoro::Task<WorkstationPluginCatalog> WorkstationPluginCatalogService::fetchCatalog()
{
    if (!_catalogUrl.isValid() || _catalogUrl.scheme() != QLatin1String("https") || _catalogUrl.host().isEmpty()) {
        throw WorkstationPluginCatalogException(QStringLiteral("能力目录必须使用有效的 HTTPS 地址"));
    }
    try {
        auto download = _download();
        WorkstationPluginCatalog catalog = co_await download;
        co_return catalog;
    } catch (const WorkstationPluginCatalogException &) {
        // Passed on unchanged; without this handler the general one below would wrap the text a
        // second time.
        throw;
    } catch (const HttpTimeoutException &) {
        throw WorkstationPluginCatalogException(QStringLiteral("能力目录请求超时"));
    } catch (const std::exception &error) {
        throw WorkstationPluginCatalogException(QStringLiteral("能力目录不可用: ") + displayErrorText(error));
    }
}

QCoro::Task<WorkstationPluginCatalog> WorkstationPluginCatalogService::_download()
{
    if (!_client) {
        throw WorkstationPluginCatalogException(QStringLiteral("能力目录服务已关闭"));
    }
    const QMap<QByteArray, QByteArray> headers{{"Accept", "application/json"}};
    // The limits go in as idle, body, headers, which is not the order of the Timings fields; all
    // three share one type, so a swap would still compile.
    auto request = getHttpResponseWithLimit(*_client, _catalogUrl, _timings.idle, _timings.body, _timings.headers,
                                            kCatalogByteLimit, headers);
    const HttpResponse response = co_await request;
    // Any other status is refused before the body is parsed, including other successful ones such
    // as 204.
    if (response.statusCode != 200) {
        throw WorkstationPluginCatalogException(QStringLiteral("能力目录请求失败: HTTP ") +
                                                QString::number(response.statusCode));
    }
    WorkstationPluginCatalog catalog = WorkstationPluginCatalog::fromJsonString(bodyAsUtf8(response));
    // The origin is stamped on after parsing, so the catalogue's own text cannot decide it. The
    // installer accepts a local folder as a package only with this flag set.
    for (WorkstationPluginManifest &manifest : catalog.plugins) {
        manifest.fromTestOrigin = _fromTestOrigin;
    }
    co_return catalog;
}

} // namespace kestrix
