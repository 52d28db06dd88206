#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <stdexcept>

namespace kestrix::test {

// A JSON object written inline in a test; a typo in the literal fails loudly instead of giving {}.
inline QJsonObject jsonObject(const char *text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw std::invalid_argument(std::string("bad JSON literal: ") + text);
    }
    return document.object();
}

} // namespace kestrix::test
