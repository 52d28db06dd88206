#include "kestrix_gui_core/screens/camera/camera_frame_decoder.h"

#include "kestrix_gui_core/utils/background_job.h"

namespace kestrix {

CameraFrameDecoder::CameraFrameDecoder(QObject *parent) : QObject(parent)
{
    connect(&_watcher, &QFutureWatcher<QImage>::finished, this, &CameraFrameDecoder::_onFinished);
}

CameraFrameDecoder::~CameraFrameDecoder()
{
    // The decode holds only its own copy of the bytes; waiting for it keeps the pool from outliving the item.
    _watcher.waitForFinished();
}

void CameraFrameDecoder::submit(const QByteArray &jpeg)
{
    if (_watcher.isRunning()) {
        _waiting = jpeg;
        return;
    }
    _start(jpeg);
}

void CameraFrameDecoder::_start(QByteArray jpeg)
{
    _watcher.setFuture(runBackgroundJob([jpeg = std::move(jpeg)] {
        QImage image = QImage::fromData(jpeg, "JPEG");
        // Converted here so that drawing on the UI thread needs no conversion.
        return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
    }));
}

void CameraFrameDecoder::_onFinished()
{
    const QImage image = _watcher.result();
    if (_waiting) {
        QByteArray next = *std::move(_waiting);
        _waiting.reset();
        _start(std::move(next));
    }
    if (!image.isNull()) {
        emit imageDecoded(image);
    }
}

} // namespace kestrix
