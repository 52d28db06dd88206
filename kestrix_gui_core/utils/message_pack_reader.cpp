/*
 * Decodes a byte buffer in two steps: msgpack first parses it into an object tree under size and
 * depth limits, then a recursive walk copies that tree into Qt values. The handle in
 * readMessagePack owns the tree and stays alive until the walk has returned. Library errors are
 * rethrown as FormatException, and the walk throws the same type for keys and types it does not
 * accept.
 */
#include "kestrix_gui_core/utils/message_pack_reader.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include <QVariantList>
#include <QVariantMap>

#include <limits>

namespace kestrix {

namespace {

// Deep enough for any hand frame, shallow enough that a hostile peer cannot exhaust the stack.
constexpr std::size_t kMaxDepth = 32;
// Serves five limits at once: the element counts of arrays and maps, and the byte lengths of
// strings, binaries and extensions, so one binary above 1048576 bytes is refused too.
constexpr std::size_t kMaxItems = 1024 * 1024;

QVariant toVariant(const msgpack::object &object);

QVariantMap toMap(const msgpack::object_map &map)
{
    QVariantMap result;
    for (uint32_t index = 0; index < map.size; ++index) {
        const msgpack::object_kv &entry = map.ptr[index];
        if (entry.key.type != msgpack::type::STR) {
            throw FormatException(QStringLiteral("MessagePack map key is not text"));
        }
        // A repeated key keeps its last value, since QVariantMap::insert overwrites.
        result.insert(QString::fromUtf8(entry.key.via.str.ptr, entry.key.via.str.size), toVariant(entry.val));
    }
    return result;
}

QVariant toVariant(const msgpack::object &object)
{
    switch (object.type) {
    case msgpack::type::NIL:
        return QVariant::fromValue(nullptr);
    case msgpack::type::BOOLEAN:
        return object.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
        // 9223372036854775807 still fits qint64; 9223372036854775808 would turn negative in the
        // cast below, so it stays unsigned.
        if (object.via.u64 > static_cast<uint64_t>(std::numeric_limits<qint64>::max())) {
            return QVariant::fromValue<quint64>(object.via.u64);
        }
        return QVariant::fromValue<qint64>(static_cast<qint64>(object.via.u64));
    case msgpack::type::NEGATIVE_INTEGER:
        return QVariant::fromValue<qint64>(object.via.i64);
    case msgpack::type::FLOAT32:
    // The library widens 32-bit floats while parsing, so both types are read from f64.
    case msgpack::type::FLOAT64:
        return object.via.f64;
    case msgpack::type::STR:
        return QString::fromUtf8(object.via.str.ptr, object.via.str.size);
    case msgpack::type::BIN:
        // This constructor copies the bytes, so the result does not depend on the handle's
        // lifetime.
        return QByteArray(object.via.bin.ptr, object.via.bin.size);
    case msgpack::type::ARRAY: {
        QVariantList list;
        list.reserve(object.via.array.size);
        for (uint32_t index = 0; index < object.via.array.size; ++index) {
            list.append(toVariant(object.via.array.ptr[index]));
        }
        return list;
    }
    case msgpack::type::MAP:
        return toMap(object.via.map);
    default:
        throw FormatException(QStringLiteral("Unsupported MessagePack type"));
    }
}

} // namespace

QVariant readMessagePack(const QByteArray &bytes)
{
    std::size_t offset = 0;
    msgpack::object_handle handle;
    try {
        const msgpack::unpack_limit limit(kMaxItems, kMaxItems, kMaxItems, kMaxItems, kMaxItems, kMaxDepth);
        handle =
            msgpack::unpack(bytes.constData(), static_cast<std::size_t>(bytes.size()), offset, nullptr, nullptr, limit);
    } catch (const std::exception &error) {
        throw FormatException(QStringLiteral("Invalid MessagePack: ") + QString::fromUtf8(error.what()));
    }
    // unpack stops after the first value and leaves its end in offset: for the two bytes 01 02 it
    // stops at 1, and the buffer is refused.
    if (offset != static_cast<std::size_t>(bytes.size())) {
        throw FormatException(QStringLiteral("Invalid MessagePack: trailing bytes"));
    }
    return toVariant(handle.get());
}

} // namespace kestrix
