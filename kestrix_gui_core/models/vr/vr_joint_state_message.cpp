#include "kestrix_gui_core/models/vr/vr_joint_state_message.h"

#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include <QtEndian>

#include <string>

namespace kestrix {

namespace {

void packKey(msgpack::packer<msgpack::sbuffer> &packer, const std::string &key)
{
    packer.pack_str(static_cast<uint32_t>(key.size()));
    packer.pack_str_body(key.data(), static_cast<uint32_t>(key.size()));
}

// A real as a MessagePack float 64. The library's pack_double writes a real without a fraction as an integer,
// and the headset expects reals.
void packFloat64(msgpack::sbuffer &buffer, double value)
{
    char bytes[9];
    bytes[0] = static_cast<char>(0xcb);
    qToBigEndian(value, bytes + 1);
    buffer.write(bytes, sizeof bytes);
}

} // namespace

QByteArray VrJointStateMessage::toMessagePack() const
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_map(3);
    packKey(packer, "seq");
    packer.pack_int64(seq);
    packKey(packer, "ts");
    packFloat64(buffer, ts);
    packKey(packer, "joints");
    packer.pack_array(static_cast<uint32_t>(joints.size()));
    for (const double position : joints) {
        packFloat64(buffer, position);
    }
    return QByteArray(buffer.data(), static_cast<qsizetype>(buffer.size()));
}

} // namespace kestrix
