#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

namespace kestrix {

// A file held more bytes than its reader allows; raised by the limited reads before the
// whole file is in memory.
class FileSizeLimitException : public KestrixException {
public:
    FileSizeLimitException(QString path, qint64 maxBytes)
        : KestrixException(QStringLiteral("%1 exceeds the %2 byte limit").arg(path).arg(maxBytes)),
          _path(std::move(path)), _maxBytes(maxBytes)
    {
    }

    const QString &path() const noexcept { return _path; }
    qint64 maxBytes() const noexcept { return _maxBytes; }

private:
    QString _path;
    qint64 _maxBytes;
};

} // namespace kestrix
