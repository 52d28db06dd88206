#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrix {

// The three texts by which one client of the workstation service names its failures.
struct WorkstationServiceTexts {
    QString invalidAddress;      // the base address cannot be used; nothing was sent
    QString invalidReply;        // a 2xx reply that is not a JSON object
    QString requestFailedPrefix; // followed by the status code, for a non-2xx reply without a usable "message"
};

// The limits of every exchange with the workstation service.
struct WorkstationServiceLimits {
    std::chrono::milliseconds headerTimeout{90'000};
    std::chrono::milliseconds chunkTimeout{15'000};
    std::chrono::milliseconds bodyTimeout{90'000};
    qint64 byteLimit = 2'097'152;
};

// The FailureFactory of a client whose exception is built from its message alone.
template <typename Exception> std::exception_ptr workstationServiceFailure(const QString &message)
{
    return std::make_exception_ptr(Exception(message));
}

// What the grasp, assembly and print-bed pickup clients share: building the request address from the caller's
// base address, one bounded request at a time through the size-limited HTTP routines, and turning the reply into
// a JSON object or the client's own exception. Errors of the HTTP layer (time-outs, the size limit, connection
// failures) pass through unchanged. Owns its HTTP client; lives on the UI thread; calls may overlap.
class WorkstationServiceClient {
public:
    // Builds the client's own exception (a subclass of KestrixException) for a message.
    using FailureFactory = std::exception_ptr (*)(const QString &message);

    WorkstationServiceClient(std::unique_ptr<QNetworkAccessManager> http, WorkstationServiceTexts texts,
                             FailureFactory failure, WorkstationServiceLimits limits = {});
    ~WorkstationServiceClient();
    WorkstationServiceClient(const WorkstationServiceClient &) = delete;
    WorkstationServiceClient &operator=(const WorkstationServiceClient &) = delete;

    // The address of `endpointPath` under `serviceBaseUrl`: the base trimmed, one trailing "/" of its path
    // removed and the endpoint appended. None for a base without host, with user information, a query (also
    // an empty one) or a fragment, or with a scheme other than http and https.
    static std::optional<QUrl> buildUri(const QString &serviceBaseUrl, const QString &endpointPath);

    // A query of one parameter whose name and value reach the service unchanged: every reserved character is
    // percent-encoded, "+" included, which servers would otherwise read as a blank.
    static QUrlQuery singleParameterQuery(const QString &name, const QString &value);

    QCoro::Task<QJsonObject> getObject(QString serviceBaseUrl, QString endpointPath, QUrlQuery query = {});
    // `body` is the JSON text of the request object, keys in the order the endpoint expects.
    QCoro::Task<QJsonObject> postObject(QString serviceBaseUrl, QString endpointPath, QString body);

    // Closes the HTTP client; later calls fail with the HTTP layer's transport error.
    void dispose();

private:
    QUrl _requireUri(const QString &serviceBaseUrl, const QString &endpointPath, const QUrlQuery &query) const;
    QJsonObject _decodeObject(int statusCode, const QByteArray &body) const;
    QNetworkAccessManager &_requireHttp() const;
    [[noreturn]] void _fail(const QString &message) const;

    std::unique_ptr<QNetworkAccessManager> _http;
    WorkstationServiceTexts _texts;
    FailureFactory _failure;
    WorkstationServiceLimits _limits;
};

} // namespace kestrix
