#pragma once

#include <QJsonObject>
#include <QString>

namespace kestrix {

// The Chinese texts an operator reads for what an arm controller reports as a fault: its raw
// fault flag bits, the structured diagnostic of a latched fault, and the native diagnostics of
// its communication layer. Pure functions used by the feedback banner and the fault log; they
// never fail on odd input.

// The set bits of a fault flag word, named, with the word in decimal.
QString describeControllerFaultFlags(qint64 flags);

// The first cause of a fault from its diagnostic object (an empty object when none was
// reported), the reason to use when the object names none, and the raw fault flags.
QString describeControllerFault(const QJsonObject &diagnostic, const QString &fallbackReason, qint64 rawFaultFlags);

// One native diagnostic event of the controller's communication layer.
QString describeNativeDiagnostic(const QJsonObject &diagnostic);

} // namespace kestrix
