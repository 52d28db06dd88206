#include "kestrix_gui_core/services/camera/runtime_http_address.h"

namespace kestrix {

QString encodedPathSegment(const QString &value)
{
    QByteArray encoded = QUrl::toPercentEncoding(value);
    // Dot segments are the only unreserved texts a server would still resolve against the path.
    if (encoded == "." || encoded == "..") {
        encoded.replace(".", "%2E");
    }
    return QString::fromLatin1(encoded);
}

std::optional<QUrl> runtimeHttpUri(const QString &host, int port, const QStringList &pathSegments)
{
    QUrl uri;
    uri.setScheme(QStringLiteral("http"));
    uri.setHost(host, QUrl::StrictMode);
    if (!uri.isValid() || uri.host().isEmpty()) {
        return std::nullopt;
    }
    uri.setPort(port);
    QString path;
    for (const QString &segment : pathSegments) {
        path += QLatin1Char('/') + encodedPathSegment(segment);
    }
    uri.setPath(path, QUrl::TolerantMode);
    if (!uri.isValid()) {
        return std::nullopt;
    }
    return uri;
}

} // namespace kestrix
