#pragma once

#include <QByteArray>
#include <QString>
#include <QStringConverter>

#include <qcoro/qcorotask.h>

namespace kestrix {

// Replaces `path` with `contents` so that readers see either the old or the whole new file: the text
// goes to a fresh temporary file beside the target, is synced to disk and then renamed over it.
// Missing folders are created. Throws the FileSystemException that stopped it; the temporary file
// is always removed. The blocking work runs off the event loop.
QCoro::Task<void> writeStringAtomically(QString path, QString contents,
                                        QStringConverter::Encoding encoding = QStringConverter::Utf8);

// The same write on the calling thread, for the one moment that cannot await it: flushing settings while
// their owner is destroyed (the application quits). Throws as writeStringAtomically.
void writeStringAtomicallyNow(const QString &path, const QString &contents);

// The whole file, refused with FileSizeLimitException as soon as it proves longer than `maxBytes`
// (only maxBytes + 1 bytes are ever read). A `maxBytes` below 1 throws ArgumentException before the
// file is touched; a missing or unreadable file throws FileSystemException.
QCoro::Task<QByteArray> readBytesWithLimit(QString path, qint64 maxBytes);

// readBytesWithLimit on the calling thread, for work that already runs off the event loop.
QByteArray readBytesWithLimitNow(const QString &path, qint64 maxBytes);

// As readBytesWithLimit, then strict UTF-8: malformed bytes throw FormatException.
QCoro::Task<QString> readStringWithLimit(QString path, qint64 maxBytes);

} // namespace kestrix
