#pragma once

#include "kestrix_gui_core/models/app_log_level.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>
#include <utility>

namespace kestrix {

// Details of an entry: text keys and text values in the order they were given.
using AppLogDetails = QList<std::pair<QString, QString>>;
// Details as callers hand them to the log: values of any type, turned into text when stored.
using AppLogDetailsInput = QList<std::pair<QString, QVariant>>;

// One immutable record of the application log. Copies share their data, so snapshots of the whole
// log are cheap. The compact JSON line (the form of the log file and of exports) is built once, when
// the entry is made, because the log rewrites its file from these lines after every change.
class AppLogEntry {
public:
    AppLogEntry();
    AppLogEntry(QString id, qint64 timestampMicros, AppLogLevel level, QString category, QString message,
                AppLogDetails details = {});

    const QString &id() const { return _data->id; }
    // Local time of creation; timestampMicros() keeps the microseconds that QDateTime cannot hold.
    QDateTime timestamp() const;
    qint64 timestampMicros() const { return _data->timestampMicros; }
    AppLogLevel level() const { return _data->level; }
    const QString &category() const { return _data->category; }
    const QString &message() const { return _data->message; }
    const AppLogDetails &details() const { return _data->details; }
    // The value stored under `key`, or a null text when there is none.
    QString detail(const QString &key) const;

    // The JSON object of the entry. QJsonObject orders keys by name; where order matters use jsonLine().
    QJsonObject toJson() const;
    // Compact JSON text with the keys id, timestamp (UTC), level, category, message and, when there are
    // details, details, in that order; no line break. Non-ASCII characters stay unescaped.
    const QString &jsonLine() const { return _data->jsonLine; }
    // Length of jsonLine() in UTF-8 bytes.
    qsizetype jsonLineUtf8Size() const { return _data->jsonLineUtf8Size; }
    // Lower-case text the log page searches: labels, category, message and details.
    QString searchableText() const;

    // Reads the JSON form back; details keep the order of `json`'s keys. Throws FormatException
    // "invalid app log entry" without a usable id, timestamp, category or message.
    static AppLogEntry fromJson(const QJsonObject &json);
    // As fromJson for one line of text, keeping the details in the order the line lists them.
    static AppLogEntry fromJsonLine(const QByteArray &line);

private:
    struct Data {
        QString id;
        qint64 timestampMicros = 0;
        AppLogLevel level = AppLogLevel::info;
        QString category;
        QString message;
        AppLogDetails details;
        QString jsonLine;
        qsizetype jsonLineUtf8Size = 0;
    };
    static AppLogEntry _fromJson(const QJsonObject &json, const QStringList &detailKeyOrder);

    std::shared_ptr<const Data> _data;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::AppLogEntry)
