#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrix {

// Largest frame a controller link carries in either direction, counted in UTF-8 bytes.
inline constexpr qsizetype kRobotLinkFrameLimitBytes = 8 * 1024 * 1024;

// Bytes of the UTF-8 encoding of `text`, counted without encoding it (a lone surrogate counts as the
// three bytes of its replacement character).
qsizetype utf8Length(QStringView text);

// The accepted text of one inbound frame, or nothing when the frame must be dropped: over the limit,
// or (binary) not well-formed UTF-8.
std::optional<QString> decodeRobotTransportFrame(const QString &text);
std::optional<QString> decodeRobotTransportFrame(const QByteArray &binary);

// The map a state-stream reader receives for one accepted frame: the pong marker, the unwrapped state
// of a "state_frame" envelope, or an empty map for everything else (see RobotInboundFrame::stateMap).
QJsonObject decodeRobotStateMap(const QString &frame);

} // namespace kestrix
