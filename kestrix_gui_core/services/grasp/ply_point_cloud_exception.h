#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

namespace kestrix {

// What is wrong with a PLY file: malformed or beyond a limit (format), a header part missing or out of
// place (structure), or a valid PLY feature the point-cloud view does not read (unsupported).
enum class PlyPointCloudErrorKind { format, structure, unsupported };

// Why PlyPointCloudLoader refused a file. `message()` is the Chinese text of the refusal; `description()`
// puts the kind in front of it and is what the point-cloud view shows to the operator.
class PlyPointCloudException : public KestrixException {
public:
    PlyPointCloudException(PlyPointCloudErrorKind kind, QString message)
        : KestrixException(std::move(message)), _kind(kind)
    {
    }

    PlyPointCloudErrorKind kind() const noexcept { return _kind; }
    QString description() const;

private:
    PlyPointCloudErrorKind _kind;
};

} // namespace kestrix
