// Bytes of a headset's binary message through the MessagePack reader and the hand frame checks, as the VR link
// reads them. Beyond crashes, a finding is a hand record that breaks what the arm mapping relies on: a position
// or axis that is not finite, or an orientation that is not a unit quaternion.
#include "fuzz_input.h"

#include "kestrix_gui_core/services/vr/vr_hand_frame_reader.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/message_pack_reader.h"

#include <cmath>
#include <cstdlib>

using namespace kestrix;

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void checkRecord(const QVariantMap &record)
{
    double norm = 0.0;
    for (const char *key : {"qw", "qx", "qy", "qz"}) {
        const double value = record.value(QString::fromLatin1(key)).toDouble();
        require(std::isfinite(value));
        norm += value * value;
    }
    require(std::abs(norm - 1.0) < 1e-6);
    for (const char *key : {"x", "y", "z", "grip_axis", "trigger_axis", "joystick_x", "joystick_y"}) {
        require(std::isfinite(record.value(QString::fromLatin1(key)).toDouble()));
    }
}

void readFrame(const QByteArray &bytes)
{
    try {
        const QVariant decoded = readMessagePack(bytes);
        if (decoded.typeId() != QMetaType::QVariantMap) {
            return;
        }
        const QVariantMap frame = decoded.toMap();
        if (const std::optional<qint64> seq = VrHandFrameReader::acceptedSeq(frame, -1)) {
            require(*seq >= 0);
        }
        for (const char *hand : {"lefthand", "righthand"}) {
            if (const std::optional<QVariantMap> controller =
                    VrHandFrameReader::controller(frame, QString::fromLatin1(hand))) {
                checkRecord(VrHandFrameReader::mapHandData(*controller, QStringLiteral("left")));
            }
        }
    } catch (const FormatException &) {
        // A refused frame is a normal outcome.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    readFrame(fuzz::bytesOf(data, size));
    return 0;
}
