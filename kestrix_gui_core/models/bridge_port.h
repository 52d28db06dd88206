#pragma once

#include <QJsonObject>

namespace kestrix {

// Where an arm's operational link listens, as the gateway's "select_ack" announces it: "bridge_port"
// as an integer (or a text of plain decimal digits) from 1 to 65535, else the default 8889. Never fails.
int bridgePortFromSelectAck(const QJsonObject &selectAck);

} // namespace kestrix
