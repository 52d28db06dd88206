/*
 * Checks the size of a reply before parsing it, then accepts only a JSON object. Each refusal is a
 * FormatException whose text tells an oversized message, a syntax error and a valid value of the
 * wrong kind apart.
 */
#include "kestrix_gui_core/communication/bounded_json_message.h"

#include "kestrix_gui_core/communication/robot_transport_frame.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrix {

QJsonObject decodeBoundedJsonObjectMessage(const QString &message)
{
    // UTF-8 never needs fewer bytes than UTF-16 needs code units, so the cheap first test spares
    // counting the bytes of a text that is already too long.
    if (message.size() > kBoundedJsonMessageLimit || utf8Length(message) > kBoundedJsonMessageLimit) {
        throw FormatException(QStringLiteral("WebSocket response is too large"));
    }
    const QByteArray utf8 = message.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError) {
        // A bare JSON scalar is valid JSON, just not an object; anything else is a syntax error.
        const QJsonDocument scalar = QJsonDocument::fromJson("[" + utf8 + "]");
        // Wrapped in brackets, 42 parses as a one-element array and is reported as a non-object,
        // while 1,2 gives two elements and stays a syntax error. Text that starts with a bracket
        // or brace is a broken container, not a scalar.
        if (scalar.isArray() && scalar.array().size() == 1 && !utf8.trimmed().startsWith('[') &&
            !utf8.trimmed().startsWith('{')) {
            throw FormatException(QStringLiteral("Expected a JSON object response"));
        }
        throw FormatException(
            QStringLiteral("Invalid JSON response: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    }
    if (!document.isObject()) {
        throw FormatException(QStringLiteral("Expected a JSON object response"));
    }
    return document.object();
}

QJsonObject decodeBoundedJsonObjectMessage(const QByteArray &)
{
    throw FormatException(QStringLiteral("Expected a text WebSocket message"));
}

} // namespace kestrix
