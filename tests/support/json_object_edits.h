#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace kestrix::test {

// A copy of `object` with `key` set to `value`: one broken field of an otherwise valid reply.
inline QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// A copy of `object` with every entry of `entries` set over it.
inline QJsonObject withEntries(QJsonObject object, const QJsonObject &entries)
{
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        object.insert(entry.key(), entry.value());
    }
    return object;
}

// A copy of `object` without `key`.
inline QJsonObject without(QJsonObject object, const QString &key)
{
    object.remove(key);
    return object;
}

} // namespace kestrix::test
