#include "kestrix_gui_core/communication/link_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrix {

std::optional<QJsonObject> parseJsonObjectUtf8(const QByteArray &utf8)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

std::optional<QJsonObject> parseJsonObjectText(const QString &text)
{
    return parseJsonObjectUtf8(text.toUtf8());
}

std::optional<QJsonValue> parseJsonText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error == QJsonParseError::NoError) {
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    }
    // The document parser only takes objects and arrays at the top level; a bare number, text, boolean
    // or null is read as the single element of an array around it.
    const QByteArray trimmed = utf8.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('{') || trimmed.startsWith('[')) {
        return std::nullopt;
    }
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + utf8 + "]", &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1) {
        return std::nullopt;
    }
    return wrapped.array().at(0);
}

} // namespace kestrix
