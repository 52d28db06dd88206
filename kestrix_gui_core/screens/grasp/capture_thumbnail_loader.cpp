/*
 * Turns a source address into a decoded picture in two waits, the HTTP exchange and the background
 * decode. setSource clears the old result, takes a new generation number and starts _load. After
 * each wait _load stops if the loader is gone or the number has moved on, so a late answer cannot
 * replace a newer picture. _fail applies the same number check.
 */
#include "kestrix_gui_core/screens/grasp/capture_thumbnail_loader.h"

#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/http_limits.h"

#include <QUrl>

#include <qcoro/qcorofuture.h>

namespace kestrix {

CaptureThumbnailLoader::CaptureThumbnailLoader(QObject *parent)
    : CaptureThumbnailLoader(ProviderScope::requireContainer(), Limits(), parent)
{
}

CaptureThumbnailLoader::CaptureThumbnailLoader(ProviderContainer &container, Limits limits, QObject *parent)
    : QObject(parent), _http(container.read(captureThumbnailHttpClientProvider)), _limits(limits)
{
}

CaptureThumbnailLoader::~CaptureThumbnailLoader() = default;

void CaptureThumbnailLoader::setSource(const QString &source)
{
    // Generation 0 means no source was set yet, so a first empty source, equal to the initial
    // _source, still gets through and fails.
    if (_generation != 0 && source == _source) {
        return;
    }
    _source = source;
    const quint64 generation = ++_generation;
    _image = QImage();
    _failed = false;
    emit sourceChanged();
    emit stateChanged();
    const QUrl url(source, QUrl::StrictMode);
    if (source.isEmpty() || !url.isValid()) {
        _fail(generation);
        return;
    }
    startGuarded(_load(QPointer<CaptureThumbnailLoader>(this), _http, url, _limits, generation));
}

// Static, with all it needs as parameters: they are copied into the coroutine frame, so the client
// outlives a loader destroyed during a wait.
QCoro::Task<void> CaptureThumbnailLoader::_load(QPointer<CaptureThumbnailLoader> self,
                                                std::shared_ptr<QNetworkAccessManager> http, QUrl url, Limits limits,
                                                quint64 generation)
{
    std::optional<QByteArray> jpeg;
    try {
        const HttpResponse response = co_await getHttpResponseWithLimit(*http, url, limits.timeout, limits.timeout,
                                                                        limits.timeout, limits.byteLimit);
        // An empty body, as with a 204, leaves jpeg unset and counts as a failure.
        if (response.statusCode >= 200 && response.statusCode < 300 && !response.body.isEmpty()) {
            jpeg = response.body;
        }
    } catch (...) {
        // Any failure of the exchange shows as the broken picture.
    }
    if (!self || generation != self->_generation) {
        co_return;
    }
    if (!jpeg) {
        self->_fail(generation);
        co_return;
    }
    QFuture<QImage> decoding = runBackgroundJob([bytes = *jpeg] { return QImage::fromData(bytes, "JPEG"); });
    const QImage image = co_await decoding;
    if (!self || generation != self->_generation) {
        co_return;
    }
    // fromData returns a null image for bytes that are not a readable JPEG.
    if (image.isNull()) {
        self->_fail(generation);
        co_return;
    }
    self->_image = image;
    emit self->stateChanged();
}

void CaptureThumbnailLoader::_fail(quint64 generation)
{
    if (generation == _generation && !_failed) {
        _failed = true;
        emit stateChanged();
    }
}

} // namespace kestrix
