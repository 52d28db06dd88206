#pragma once

#include "kestrix_gui_core/utils/file_system_exception.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrix {

// Copies a child process's raw output into a log file that never grows past `maxBytes`: what does not
// fit is replaced by one truncation notice. File errors never reach the output handlers; the first one
// goes to the error callback (on a later turn of the event loop) and output stops being written.
// Owned by whoever started the process (one writer per plug-in process), closed when it has ended.
class BoundedFileLogWriter : public QObject {
    Q_OBJECT

public:
    using ErrorCallback = std::function<void(const FileSystemException &error)>;

    static constexpr qint64 kDefaultMaxBytes = 10485760;
    static inline const QByteArray kTruncationNotice = QByteArrayLiteral("\n[Kestrix GUI: plugin log truncated]\n");

    // Opens (and empties) `path` at once. Throws ArgumentException when `maxBytes` does not leave room
    // for more than the notice. A missing parent folder is reported through the callback.
    BoundedFileLogWriter(QString path, ErrorCallback onError, qint64 maxBytes = kDefaultMaxBytes,
                         QObject *parent = nullptr);
    ~BoundedFileLogWriter() override;

    // Appends a chunk, cut at the cap. Throws StateException "Log writer is closed" after close().
    void add(const QByteArray &bytes);
    // Flushes and closes the file; every call completes once that is done. Never throws for file errors.
    QCoro::Task<void> close();

    qint64 maxBytes() const { return _maxBytes; }
    qint64 written() const { return _written; }
    bool isTruncated() const { return _truncated; }
    bool isClosed() const { return _closed; }

private:
    void _write(const QByteArray &bytes);
    void _recordError(const QString &operation, const QString &reason);
    void _deliverError();

    qint64 _maxBytes;
    ErrorCallback _onError;
    QFile _file;
    std::optional<FileSystemException> _error;
    bool _errorDelivered = false;
    qint64 _written = 0;
    bool _truncated = false;
    bool _closed = false;
};

} // namespace kestrix
