#include "kestrix_gui_core/services/camera/runtime_http_address.h"

namespace kestrix {

namespace {

// "." and ".." stay what they are even percent-encoded (URLs decode unreserved characters), so they would move
// the request to another path; no camera or runtime is named like that.
bool isDotSegment(const QString &value)
{
    return value == u"." || value == u"..";
}

} // namespace

QString encodedPathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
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
        if (isDotSegment(segment)) {
            return std::nullopt;
        }
        path += QLatin1Char('/') + encodedPathSegment(segment);
    }
    uri.setPath(path, QUrl::TolerantMode);
    if (!uri.isValid()) {
        return std::nullopt;
    }
    return uri;
}

} // namespace kestrix
