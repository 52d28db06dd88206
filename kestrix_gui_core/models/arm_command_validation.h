#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrix {

// The client-side gate every command map passes before an arm's coordinator sends it or a
// command sequence starts: known kind, only that kind's keys, plain bounded JSON, and the
// few value rules the client enforces itself. Stateless; owned by nobody.
//
// Answers none when the command may be sent, else the reason code of the first failure.
std::optional<QString> validateArmCommand(const QJsonObject &command);

} // namespace kestrix
