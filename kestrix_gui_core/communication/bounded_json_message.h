#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace kestrix {

// Largest reply a service-runtime WebSocket client reads, in UTF-16 code units and in UTF-8 bytes.
inline constexpr qsizetype kBoundedJsonMessageLimit = 1024 * 1024;
// What such a client's socket buffers at most: room for the UTF-8 bytes of a message at the limit, so that a
// peer cannot make the toolkit gather a message of any size before the guard below refuses it.
inline constexpr quint64 kBoundedJsonSocketMessageCap = 4 * quint64(kBoundedJsonMessageLimit);

// The guard in front of every message the request/response WebSocket clients of the arm's services
// read: a text message of at most 1 MiB holding a JSON object, else a format error.
QJsonObject decodeBoundedJsonObjectMessage(const QString &message);
// Binary messages are always refused.
QJsonObject decodeBoundedJsonObjectMessage(const QByteArray &message);

} // namespace kestrix
