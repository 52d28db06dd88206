#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/utils/http_client_override.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace kestrix {

// The HTTP client the grasp page's capture thumbnails share, on the injected client when a scope installs one.
inline const Provider<std::shared_ptr<QNetworkAccessManager>> captureThumbnailHttpClientProvider{
    "captureThumbnailHttpClient",
    [](Ref &) { return std::shared_ptr<QNetworkAccessManager>(createHttpClient().release()); }};

// One capture thumbnail of the grasp page: loads the JPEG at `source` from the workstation service through the
// bounded HTTP routine (8 s for the head, between two pieces and for the whole body; at most 8 MiB) and decodes it
// off the UI thread. Any failure (no address, an error status, a limit, a picture that does not decode) sets
// `failed`, and the view shows the broken-image icon. A newer source drops what an older one still loads.
// Created by the page's gallery delegate.
class CaptureThumbnailLoader : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QImage image READ image NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)

public:
    struct Limits {
        std::chrono::milliseconds timeout{8000};
        qint64 byteLimit = 8 * 1024 * 1024;
    };

    explicit CaptureThumbnailLoader(QObject *parent = nullptr);
    CaptureThumbnailLoader(ProviderContainer &container, Limits limits, QObject *parent = nullptr);
    ~CaptureThumbnailLoader() override;

    QString source() const { return _source; }
    // An empty text means no usable address: the thumbnail fails at once.
    void setSource(const QString &source);
    QImage image() const { return _image; }
    bool failed() const { return _failed; }

signals:
    void sourceChanged();
    void stateChanged();

private:
    static QCoro::Task<void> _load(QPointer<CaptureThumbnailLoader> self, std::shared_ptr<QNetworkAccessManager> http,
                                   QUrl url, Limits limits, quint64 generation);
    void _fail(quint64 generation);

    std::shared_ptr<QNetworkAccessManager> _http;
    Limits _limits;
    QString _source;
    QImage _image;
    bool _failed = false;
    quint64 _generation = 0;
};

} // namespace kestrix
