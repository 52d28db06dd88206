// What a camera runtime on the arm sends back, read by every reader of this side: the input as a frame path's
// MJPEG stream (its boundary taken from the first line, the rest fed in pieces whose sizes the input also
// chooses) and as a health or control reply of the preview and capture runtimes.
#include "fuzz_input.h"

#include "kestrix_gui_core/models/camera/camera_preview_runtime_status.h"
#include "kestrix_gui_core/models/camera/capture_runtime_status.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/mjpeg_part_reader.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstdlib>

using namespace kestrix;

namespace {

// A small limit, so that the size refusal is reached as often as a complete part.
constexpr qint64 kFuzzByteLimit = 64 * 1024;

void readAsStream(const QByteArray &input)
{
    const qsizetype lineEnd = input.indexOf('\n');
    if (lineEnd < 0) {
        return;
    }
    const QByteArray contentType = input.left(lineEnd);
    const std::optional<QByteArray> boundary = MjpegPartReader::boundaryOf(contentType);
    if (!boundary) {
        return;
    }
    const QByteArray body = input.mid(lineEnd + 1);
    MjpegPartReader reader(*boundary, kFuzzByteLimit);
    // The piece size comes from the boundary's first byte, so one input explores one split of its body.
    const qsizetype piece = 1 + static_cast<unsigned char>(boundary->at(0)) % 17;
    try {
        for (qsizetype at = 0; at < body.size(); at += piece) {
            if (reader.feed(QByteArrayView(body).sliced(at, std::min(piece, body.size() - at)))) {
                break;
            }
        }
    } catch (const KestrixException &) {
        // Over the limit: a normal refusal.
        return;
    }
    if (reader.hasPart() && (reader.part()->isEmpty() || reader.part()->size() > body.size())) {
        std::abort();
    }
}

template <typename Read> void readReply(Read read)
{
    try {
        read();
    } catch (const KestrixException &) {
        // A refused reply is a normal outcome; only crashes and undefined behaviour are findings.
    }
}

void readAsReplies(const QByteArray &input)
{
    const QJsonObject json = QJsonDocument::fromJson(input).object();
    readReply([&] { CameraPreviewRuntimeStatus::fromHealthJson(json); });
    readReply([&] { CameraPreviewRuntimeStatus::fromControlJson(json); });
    const CaptureRuntimeStatus health = CaptureRuntimeStatus::fromHealthJson(json);
    const CaptureRuntimeStatus control = CaptureRuntimeStatus::fromControlJson(json);
    // An empty "status" is read as it stands; only a missing or null one becomes "unknown".
    const QJsonValue status = json.value(QStringLiteral("status"));
    const bool statusGiven = !status.isUndefined() && !status.isNull();
    const bool defaultKept =
        statusGiven || (health.status == QStringLiteral("unknown") && control.status == health.status);
    if (!defaultKept || !health.ok.has_value() || control.ok.has_value()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QByteArray input = fuzz::bytesOf(data, size);
    readAsStream(input);
    readAsReplies(input);
    return 0;
}
