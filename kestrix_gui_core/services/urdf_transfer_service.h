#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace kestrix {

// Waits of UrdfTransferService; tests shorten them.
struct UrdfTransferTimings {
    std::chrono::milliseconds head{15000};
    std::chrono::milliseconds gap{15000};
    // The whole body; the setup bounds the whole download tighter anyway.
    std::chrono::milliseconds body{45000};
};

// Fetches an arm's model file (URDF) from the vendor's model server by serial and verifies it against
// the published metadata (size, SHA-256, an XML "robot" document without a DOCTYPE) before the single-arm
// setup uploads it to the controller. Nothing is written to disk. Every failure is an
// ArmReplacementProtocolException. One per connect attempt, which disposes it at its end (aborting a
// download in flight).
class UrdfTransferService {
public:
    static inline const QString kDefaultOrigin = QStringLiteral("https://models.kestrix-robotics.com");
    static constexpr qint64 kMetadataLimit = 65536;
    static constexpr qint64 kModelFileLimit = 524288;
    static constexpr qsizetype kDetailLimit = 4000;

    using Timings = UrdfTransferTimings;

    // `extraCaCertificates` are trusted in addition to the system's for this service's requests only.
    explicit UrdfTransferService(QUrl origin = QUrl(kDefaultOrigin), QList<QSslCertificate> extraCaCertificates = {},
                                 Timings timings = {});
    ~UrdfTransferService();
    UrdfTransferService(const UrdfTransferService &) = delete;
    UrdfTransferService &operator=(const UrdfTransferService &) = delete;

    // {"metadata": {...seven values...}, "data_base64": the file in base64}.
    QCoro::Task<QJsonObject> download(QString serial);
    // Aborts every request in flight; later downloads fail at once.
    void dispose();
    bool isDisposed() const { return _disposed; }

private:
    QCoro::Task<QByteArray> _get(QUrl uri, qint64 limit, bool metadata);
    QCoro::Task<QByteArray> _send(QUrl uri, qint64 limit, bool metadata);
    [[noreturn]] static void _fail(const QString &reason, const QString &message, const QString &detail = QString());

    QUrl _origin;
    QList<QSslCertificate> _extraCaCertificates;
    Timings _timings;
    std::unique_ptr<QNetworkAccessManager> _client;
    bool _disposed = false;
};

} // namespace kestrix
