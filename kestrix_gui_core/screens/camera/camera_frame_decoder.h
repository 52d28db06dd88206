#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>

#include <optional>

namespace kestrix {

// Turns the preview's JPEG frames into images off the UI thread. One decode runs at a time; a frame that comes
// while one runs waits, and a newer one replaces it, so a slow decode drops frames instead of piling them up.
// A frame that does not decode is skipped: the viewer keeps the previous picture. Owned by the viewport state.
class CameraFrameDecoder : public QObject {
    Q_OBJECT

public:
    explicit CameraFrameDecoder(QObject *parent = nullptr);
    ~CameraFrameDecoder() override;

    void submit(const QByteArray &jpeg);
    bool busy() const { return _watcher.isRunning() || _waiting.has_value(); }

signals:
    void imageDecoded(const QImage &image);

private:
    void _start(QByteArray jpeg);
    void _onFinished();

    QFutureWatcher<QImage> _watcher;
    std::optional<QByteArray> _waiting;
};

} // namespace kestrix
