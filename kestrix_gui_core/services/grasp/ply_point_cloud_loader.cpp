/*
 * Reads a point cloud in two stages: the bytes come in under a size limit, then a background job
 * parses the header and passes it to the vertex reader.
 */
#include "kestrix_gui_core/services/grasp/ply_point_cloud_loader.h"

#include "kestrix_gui_core/services/grasp/ply_point_cloud_messages.h"
#include "kestrix_gui_core/services/grasp/ply_vertex_records.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/file_size_limit_exception.h"

#include <QFuture>

#include <qcoro/qcorofuture.h>

namespace kestrix {

using namespace ply_messages;

QCoro::Task<LoadedPlyPointCloud> PlyPointCloudLoader::fromFile(QString path)
{
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> reading = readBytesWithLimit(path, kMaxFileBytes);
        bytes = co_await std::move(reading);
    } catch (const FileSizeLimitException &) {
        // Raised as the loader's own refusal, so an oversized file reads the same here as in
        // fromBytes.
        fileTooLarge.raise();
    }
    // Without this test the header parser would refuse an empty file as incomplete, a structure
    // error instead of a format error.
    if (bytes.isEmpty()) {
        fileEmpty.raise();
    }
    // Millions of points take tens of milliseconds to convert: a frame's worth that the event loop keeps.
    QFuture<LoadedPlyPointCloud> parsing = runBackgroundJob([bytes] { return fromBytes(bytes); });
    co_return co_await parsing;
}

LoadedPlyPointCloud PlyPointCloudLoader::fromBytes(QByteArrayView bytes)
{
    // Checked again because a caller may pass bytes that never went through the limited file read.
    if (bytes.size() > kMaxFileBytes) {
        fileTooLarge.raise();
    }
    const ParsedPlyHeader header = _parseHeader(bytes);
    // Comes after the whole header was accepted, so a fault in the header is reported before an
    // unsupported encoding.
    if (header.format != u"binary_little_endian") {
        notBinaryLittleEndian.raise();
    }
    return PlyVertexRecords::read(bytes, header);
}

} // namespace kestrix
