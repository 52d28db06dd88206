#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QLatin1StringView>
#include <QStringView>

#include <initializer_list>

namespace kestrix {

// Compact JSON text of Qt's JSON values, written straight into a QString: character for character what
// `QJsonDocument::toJson(QJsonDocument::Compact)` writes (escapes, number forms, the null that stands for
// NaN, infinities and undefined), without building a document per value. Wire messages are written with
// it many times a second. Stateless.
namespace JsonTextWriter {

// A JSON string literal, quotes included.
void appendString(QString &text, QStringView string);
// True when the string is written between its quotes as it is, without any escape.
bool isPlainText(QStringView string);
// Makes room for `count` more units at the end of the text and gives where they go; the caller writes
// every one of them.
char16_t *extendText(QString &text, qsizetype count);
void appendInteger(QString &text, qint64 number);
void appendValue(QString &text, const QJsonValue &value);
void appendObject(QString &text, const QJsonObject &object);
// The object less the members named in `skipped`, as Qt writes the object those members were removed from.
void appendObjectWithout(QString &text, const QJsonObject &object, std::initializer_list<QLatin1StringView> skipped);
void appendArray(QString &text, const QJsonArray &array);

QString objectText(const QJsonObject &object);

} // namespace JsonTextWriter

// One object written member by member, its keys in the order they are added: for wire messages whose key
// order is part of their form, built without a value per member.
class JsonObjectTextBuilder {
public:
    explicit JsonObjectTextBuilder(qsizetype capacity = 512);

    JsonObjectTextBuilder &add(QStringView key, QStringView string);
    JsonObjectTextBuilder &add(QStringView key, qint64 number);
    JsonObjectTextBuilder &addValue(QStringView key, const QJsonValue &value);
    // Starts a member and gives the text to write its value into.
    QString &member(QStringView key);
    QString finish();

private:
    QString _text;
};

} // namespace kestrix
