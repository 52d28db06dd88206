#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace kestrix::testing {

// What the program under test wrote: the file's bytes, empty when it is missing or unreadable.
inline QByteArray recordedBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A JSON-lines file (the diagnostics recorder's events), one object a line; blank lines are skipped.
inline QList<QJsonObject> jsonLines(const QString &path)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : recordedBytes(path).split('\n')) {
        if (!line.isEmpty()) {
            lines.append(QJsonDocument::fromJson(line).object());
        }
    }
    return lines;
}

// A file that holds one JSON object; empty when it is missing or is not one.
inline QJsonObject jsonFile(const QString &path)
{
    return QJsonDocument::fromJson(recordedBytes(path)).object();
}

} // namespace kestrix::testing
