/*
 * Plays the headset's side of the link for tests: it encodes frames as MessagePack, sends them
 * over a real WebSocket and collects the replies. Received messages pile up in the lists for the
 * whole life of the client, and the wait methods run the event loop until the lists or the closed
 * flag satisfy them. Each wait gives up after 10 seconds and returns false, so callers have to
 * check the result.
 */
#pragma once

#include "support/event_loop_wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QWebSocket>
#include <QtEndian>

#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include <chrono>
#include <memory>

namespace kestrix::testing {

// MessagePack of a JSON-like value, written here independently of the application's reader: qint64 and int as
// integers, double as a 64-bit real, QString, bool, null, QVariantList and QVariantMap.
inline void packVariant(msgpack::packer<msgpack::sbuffer> &packer, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        // The packer picks the shortest integer form that fits, so 5 takes a single byte whether
        // it came as int or qint64.
        packer.pack_int64(value.toLongLong());
        break;
    case QMetaType::Double: {
        // Always a float 64: the library's pack_double writes reals without a fraction as integers.
        char bytes[9];
        // 0xcb is MessagePack's marker for a 64-bit real, followed by the eight bytes in
        // big-endian order. 1.0 becomes cb 3f f0 and six zero bytes.
        bytes[0] = static_cast<char>(0xcb);
        qToBigEndian(value.toDouble(), bytes + 1);
        // Appends the nine bytes as they are, without a header of its own, which is what a
        // hand-built value needs.
        packer.pack_bin_body(bytes, sizeof bytes);
        break;
    }
    case QMetaType::Bool:
        value.toBool() ? packer.pack_true() : packer.pack_false();
        break;
    case QMetaType::QString: {
        // The string header counts UTF-8 bytes, not characters, so the text is converted before
        // its size is taken.
        const QByteArray text = value.toString().toUtf8();
        packer.pack_str(static_cast<uint32_t>(text.size()));
        packer.pack_str_body(text.constData(), static_cast<uint32_t>(text.size()));
        break;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        // The header announces the number of elements, and exactly that many values must follow
        // for the message to be readable.
        packer.pack_array(static_cast<uint32_t>(list.size()));
        for (const QVariant &item : list) {
            packVariant(packer, item);
        }
        break;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        packer.pack_map(static_cast<uint32_t>(map.size()));
        for (auto entry = map.constBegin(); entry != map.constEnd(); ++entry) {
            packVariant(packer, entry.key());
            packVariant(packer, entry.value());
        }
        break;
    }
    // An invalid QVariant ends up here as nil, and so does a value of a type not listed above.
    default:
        packer.pack_nil();
    }
}

inline QByteArray messagePack(const QVariant &value)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packVariant(packer, value);
    // Copies the bytes, since the buffer frees its memory when the function returns.
    return QByteArray(buffer.data(), static_cast<qsizetype>(buffer.size()));
}

// A headset: a WebSocket client that records what the station sends it and how the station closed it.
class HeadsetClient : public QObject {
public:
    QWebSocket socket;
    QList<QJsonObject> texts;
    QList<QByteArray> binaries;
    // Set on disconnection and not cleared again, so a client serves for one connection.
    bool closed = false;

    HeadsetClient()
    {
        // Whole messages in one frame, as a headset sends them.
        socket.setOutgoingFrameSize(4 * 1048576);
        // Text that is not a JSON object is still recorded, as an empty object.
        connect(&socket, &QWebSocket::textMessageReceived, this,
                [this](const QString &text) { texts.append(QJsonDocument::fromJson(text.toUtf8()).object()); });
        connect(&socket, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray &bytes) { binaries.append(bytes); });
        connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
    }

    bool open(quint16 port)
    {
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/vr").arg(port)));
        return waitOnEventLoop([this] { return socket.state() == QAbstractSocket::ConnectedState; },
                               std::chrono::seconds(10));
    }

    int textsOfType(const QString &type) const
    {
        int count = 0;
        for (const QJsonObject &text : texts) {
            count += text.value(QStringLiteral("type")).toString() == type ? 1 : 0;
        }
        return count;
    }
    // The count is a total since the client was created, not the number of new messages. To wait
    // for one more, add one to the count taken beforehand.
    bool waitForText(const QString &type, int count = 1)
    {
        return waitOnEventLoop([&] { return textsOfType(type) >= count; }, std::chrono::seconds(10));
    }
    bool waitForClose()
    {
        return waitOnEventLoop([this] { return closed; }, std::chrono::seconds(10));
    }
    void sendFrame(const QVariantMap &frame) { socket.sendBinaryMessage(messagePack(frame)); }
};

} // namespace kestrix::testing
