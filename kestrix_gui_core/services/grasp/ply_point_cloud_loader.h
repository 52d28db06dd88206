#pragma once

#include "kestrix_gui_core/services/grasp/loaded_ply_point_cloud.h"
#include "kestrix_gui_core/services/grasp/parsed_ply_header.h"

#include <QByteArrayView>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrix {

// Reads the point clouds the workstation services write: binary little-endian PLY whose first element is
// "vertex", with 32- or 64-bit float x/y/z and optional 8-bit colours. Anything else is refused with a
// PlyPointCloudException carrying the Chinese text the point-cloud view shows. Stateless: any number of reads
// may run at once, and one constant instance (or none) serves every caller.
class PlyPointCloudLoader {
public:
    static constexpr qint64 kMaxFileBytes = 268'435'456;
    static constexpr qsizetype kMaxHeaderBytes = 65'536;
    static constexpr qint64 kMaxVertexCount = 5'000'000;
    static constexpr int kMaxPropertiesPerElement = 64;

    // Reads the file and parses it on worker threads; the event loop only waits. A file over kMaxFileBytes
    // or an empty one is refused as a format error; other read failures (FileSystemException) pass unchanged.
    static QCoro::Task<LoadedPlyPointCloud> fromFile(QString path);
    // The same parse for bytes already in memory, on the calling thread.
    static LoadedPlyPointCloud fromBytes(QByteArrayView bytes);

    // The steps of fromBytes, public so that the header parser can be tested and fuzzed on its own.
    static ParsedPlyHeader _parseHeader(QByteArrayView bytes);
    // Width in bytes of a scalar type name; an unknown name is refused as unsupported.
    static int _propertyByteSize(const QString &type);
    // Offset of the first occurrence of `pattern` that ends within the first kMaxHeaderBytes bytes, or -1
    // (also for an empty pattern).
    static qsizetype _indexOf(QByteArrayView bytes, QByteArrayView pattern);
};

} // namespace kestrix
