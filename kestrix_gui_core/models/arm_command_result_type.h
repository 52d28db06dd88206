#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// Kind of a controller's answer to a command; the names are also the wire values of a
// result's "result" field. Declaration order is part of the contract.
enum class ArmCommandResultType { submitted, accepted, rejected, completed, failed };

// The wire value ("submitted", ...).
QString wireName(ArmCommandResultType type);

// The text form: "ArmCommandResultType." followed by the name.
QString toString(ArmCommandResultType type);

// The type whose wire value equals the text exactly, else none.
std::optional<ArmCommandResultType> armCommandResultTypeFromWire(const QString &text);

} // namespace kestrix
