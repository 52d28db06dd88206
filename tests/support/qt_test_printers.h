#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QVariant>

#include <ostream>

// Lets GoogleTest print Qt values readably in failure messages instead of as raw bytes. Include it in any test
// that compares Qt values. Printers must live in the namespace of the printed type (the global one for Qt).

inline void PrintTo(const QString &value, std::ostream *out)
{
    *out << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QByteArray &value, std::ostream *out)
{
    *out << "b\"" << value.toStdString() << '"';
}

inline void PrintTo(const QVariant &value, std::ostream *out)
{
    const QJsonDocument json = QJsonDocument::fromVariant(QVariantList{value});
    *out << value.typeName() << ' '
         << (json.isNull() ? value.toString().toStdString() : json.toJson(QJsonDocument::Compact).toStdString());
}
