#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

namespace kestrix {

// A file or folder operation the operating system refused (open, read, write, rename, create).
// Raised by the file routines and passed unchanged to their callers, who decide what it means.
class FileSystemException : public KestrixException {
public:
    FileSystemException(QString operation, QString path, QString reason);
    // A failure described where it happened (another thread), carried on with its whole text.
    explicit FileSystemException(QString message) : KestrixException(std::move(message)) {}
    // A failure whose whole text is given, about this path.
    static FileSystemException withPath(QString message, QString path)
    {
        FileSystemException failure(std::move(message));
        failure._path = std::move(path);
        return failure;
    }

    const QString &operation() const noexcept { return _operation; }
    const QString &path() const noexcept { return _path; }
    const QString &reason() const noexcept { return _reason; }

private:
    QString _operation;
    QString _path;
    QString _reason;
};

} // namespace kestrix
