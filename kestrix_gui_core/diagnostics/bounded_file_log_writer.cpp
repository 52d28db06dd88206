/*
 * Takes output chunks in add and writes them straight to the file until the cap, less the room
 * kept for the notice, is used up. The first file error is stored, stops further writing and is
 * delivered once, either by a zero timer or by close, whichever comes first. After close, add
 * throws.
 */
#include "kestrix_gui_core/diagnostics/bounded_file_log_writer.h"

#include "kestrix_gui_core/utils/argument_exception.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include <QTimer>

namespace kestrix {

BoundedFileLogWriter::BoundedFileLogWriter(QString path, ErrorCallback onError, qint64 maxBytes, QObject *parent)
    : QObject(parent), _maxBytes(maxBytes), _onError(std::move(onError)), _file(path)
{
    if (kTruncationNotice.size() >= maxBytes) {
        throw ArgumentException(QStringLiteral("maxBytes"), QString::number(maxBytes),
                                QStringLiteral("must be larger than the truncation notice"));
    }
    // Unbuffered: each chunk reaches the file at once, so a write error belongs to the chunk that caused it.
    if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        _recordError(QStringLiteral("打开文件"), _file.errorString());
    }
}

BoundedFileLogWriter::~BoundedFileLogWriter() = default;

void BoundedFileLogWriter::add(const QByteArray &bytes)
{
    if (_closed) {
        throw StateException(QStringLiteral("Log writer is closed"));
    }
    if (_error || _truncated || bytes.isEmpty()) {
        return;
    }
    // Room for the notice is set aside from the start. The notice is 37 bytes, so with a cap of
    // 100 and 60 written 3 remain: a chunk of 10 loses 7, and the notice fills the file to exactly
    // 100.
    const qint64 remaining = _maxBytes - kTruncationNotice.size() - _written;
    if (bytes.size() <= remaining) {
        _write(bytes);
        _written += bytes.size();
        return;
    }
    if (remaining > 0) {
        _write(bytes.first(remaining));
        _written += remaining;
    }
    _write(kTruncationNotice);
    _truncated = true;
}

QCoro::Task<void> BoundedFileLogWriter::close()
{
    if (!_closed) {
        _closed = true;
        if (!_error && _file.isOpen() && !_file.flush()) {
            _recordError(QStringLiteral("写入文件"), _file.errorString());
        }
        if (_file.isOpen()) {
            _file.close();
            // close returns nothing, so its failure can only be read from error().
            if (!_error && _file.error() != QFileDevice::NoError) {
                _recordError(QStringLiteral("关闭文件"), _file.errorString());
            }
        }
    }
    // Whoever waits for the close also sees the error reported before it completes.
    _deliverError();
    co_return;
}

void BoundedFileLogWriter::_write(const QByteArray &bytes)
{
    // Keeps the notice from being written when the cut chunk before it has failed.
    if (_error) {
        return;
    }
    if (_file.write(bytes) != bytes.size()) {
        _recordError(QStringLiteral("写入文件"), _file.errorString());
    }
}

void BoundedFileLogWriter::_recordError(const QString &operation, const QString &reason)
{
    if (_error) {
        return;
    }
    _error.emplace(operation, _file.fileName(), reason);
    // As this is the timer's context, no delivery follows the writer's destruction.
    QTimer::singleShot(0, this, &BoundedFileLogWriter::_deliverError);
}

void BoundedFileLogWriter::_deliverError()
{
    if (!_error || _errorDelivered) {
        return;
    }
    // Set before the callback, which may itself call close and so come back here.
    _errorDelivered = true;
    if (_onError) {
        _onError(*_error);
    }
}

} // namespace kestrix
