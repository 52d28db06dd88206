/*
 * Turns the parts of a log record into one shared, constant data block, and turns JSON back into
 * such records. Both readers end in _fromJson, which checks the fields and calls the same
 * constructor as direct callers, so a record read back gets a freshly built line rather than the
 * text it came from. The constructor writes the JSON line by hand because QJsonObject would sort
 * the keys. It then measures that line in UTF-8 bytes, and the accessors afterwards only read the
 * stored block.
 */
#include "kestrix_gui_core/models/app_log_entry.h"

#include "kestrix_gui_core/utils/iso_date_time.h"
#include "kestrix_gui_core/utils/json_key_order.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/value_text.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QStringList>

namespace kestrix {

namespace {

// Appends `text` with its surrounding quotes, working on UTF-16 units. Units from 0x20 up other
// than the quote and backslash are copied as they are, so both halves of a surrogate pair pass
// through in order.
void appendJsonString(QString &out, const QString &text)
{
    static const char16_t hexDigits[] = u"0123456789abcdef";
    out.append(QLatin1Char('"'));
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        switch (code) {
        case u'"':
            out.append(QLatin1String("\\\""));
            break;
        case u'\\':
            out.append(QLatin1String("\\\\"));
            break;
        case u'\n':
            out.append(QLatin1String("\\n"));
            break;
        case u'\r':
            out.append(QLatin1String("\\r"));
            break;
        case u'\t':
            out.append(QLatin1String("\\t"));
            break;
        case u'\b':
            out.append(QLatin1String("\\b"));
            break;
        case u'\f':
            out.append(QLatin1String("\\f"));
            break;
        default:
            if (code < 0x20) {
                out.append(QLatin1String("\\u00"));
                out.append(QChar(hexDigits[code >> 4]));
                out.append(QChar(hexDigits[code & 0xF]));
            } else {
                out.append(c);
            }
        }
    }
    out.append(QLatin1Char('"'));
}

// The key is written without escaping, so it must not contain quotes, backslashes or control
// characters. The value may hold anything.
void appendMember(QString &out, QLatin1String key, const QString &value)
{
    out.append(QLatin1Char('"'));
    out.append(key);
    out.append(QLatin1String("\":"));
    appendJsonString(out, value);
}

// Counts what QString::toUtf8 produces, without converting: a lone surrogate becomes a 3-byte
// replacement character.
qsizetype utf8Size(const QString &text)
{
    qsizetype size = 0;
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t code = text[i].unicode();
        if (code < 0x80) {
            size += 1;
        } else if (code < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(code) && i + 1 < length && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A valid pair is one code point of 4 bytes, so the low half is skipped here;
            // otherwise it would be counted again as a lone surrogate, giving 7.
            size += 4;
            ++i;
        } else {
            size += 3;
        }
    }
    return size;
}

QString buildJsonLine(const QString &id, qint64 timestampMicros, AppLogLevel level, const QString &category,
                      const QString &message, const AppLogDetails &details)
{
    QString line;
    // Only a size hint to avoid regrowth: the message gets a tenth extra for escapes, and details
    // are not counted. A longer line still works.
    line.reserve(96 + id.size() + category.size() + message.size() * 11 / 10);
    line.append(QLatin1Char('{'));
    appendMember(line, QLatin1String("id"), id);
    line.append(QLatin1Char(','));
    appendMember(line, QLatin1String("timestamp"), formatIsoDateTimeUtc(timestampMicros));
    line.append(QLatin1Char(','));
    appendMember(line, QLatin1String("level"), wireCode(level));
    line.append(QLatin1Char(','));
    appendMember(line, QLatin1String("category"), category);
    line.append(QLatin1Char(','));
    appendMember(line, QLatin1String("message"), message);
    if (!details.isEmpty()) {
        line.append(QLatin1String(",\"details\":{"));
        bool first = true;
        // Details are written in list order, and a repeated key is written each time it occurs.
        for (const auto &[key, value] : details) {
            if (!first) {
                line.append(QLatin1Char(','));
            }
            first = false;
            appendJsonString(line, key);
            line.append(QLatin1Char(':'));
            appendJsonString(line, value);
        }
        line.append(QLatin1Char('}'));
    }
    line.append(QLatin1Char('}'));
    return line;
}

QString nonEmptyText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    // A missing key yields an undefined value, which is not a string, so it fails like a wrong
    // type or an empty text. Text made only of spaces passes.
    if (!value.isString() || value.toString().isEmpty()) {
        throw FormatException(QStringLiteral("invalid app log entry"));
    }
    return value.toString();
}

// Takes the keys named in `keyOrder` first, then whatever the object still holds, in its own
// order. With the order b, a, b and an object holding a, b and c, the result is b, a, c.
AppLogDetails detailsFromJson(const QJsonObject &object, const QStringList &keyOrder)
{
    AppLogDetails details;
    details.reserve(object.size());
    QSet<QString> seen;
    const auto take = [&](const QString &key) {
        // The order list may name keys the object lacks or repeat one; both are skipped, so each
        // key ends up in the result once.
        if (object.contains(key) && !seen.contains(key)) {
            seen.insert(key);
            details.append({key, valueText(object.value(key).toVariant())});
        }
    };
    for (const QString &key : keyOrder) {
        take(key);
    }
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        take(it.key());
    }
    return details;
}

} // namespace

// Delegates so that a default entry also has a data block for the accessors to read. Its empty id,
// category and message mean fromJson would reject its line.
AppLogEntry::AppLogEntry() : AppLogEntry(QString(), 0, AppLogLevel::info, QString(), QString()) {}

AppLogEntry::AppLogEntry(QString id, qint64 timestampMicros, AppLogLevel level, QString category, QString message,
                         AppLogDetails details)
{
    auto data = std::make_shared<Data>();
    // The line must be built and measured before the moves below, which leave the parameters
    // without their text.
    data->jsonLine = buildJsonLine(id, timestampMicros, level, category, message, details);
    data->jsonLineUtf8Size = utf8Size(data->jsonLine);
    data->id = std::move(id);
    data->timestampMicros = timestampMicros;
    data->level = level;
    data->category = std::move(category);
    data->message = std::move(message);
    data->details = std::move(details);
    _data = std::move(data);
}

QDateTime AppLogEntry::timestamp() const
{
    const qint64 micros = _data->timestampMicros;
    // Rounds down to the earlier millisecond on both sides of the epoch. Plain division would
    // round negative values towards zero: -1500 gives -((1500 + 999) / 1000) = -2, not -1.
    const qint64 millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
}

QString AppLogEntry::detail(const QString &key) const
{
    // Linear search in list order, so the first value wins if a key was given twice.
    for (const auto &[detailKey, value] : _data->details) {
        if (detailKey == key) {
            return value;
        }
    }
    return QString();
}

QJsonObject AppLogEntry::toJson() const
{
    QJsonObject json{
        {QStringLiteral("id"), _data->id},
        {QStringLiteral("timestamp"), formatIsoDateTimeUtc(_data->timestampMicros)},
        {QStringLiteral("level"), wireCode(_data->level)},
        {QStringLiteral("category"), _data->category},
        {QStringLiteral("message"), _data->message},
    };
    if (!_data->details.isEmpty()) {
        QJsonObject details;
        for (const auto &[key, value] : _data->details) {
            // Inserting an existing key replaces its value, so here the last of repeated details
            // remains, while jsonLine() keeps them all.
            details.insert(key, value);
        }
        json.insert(QStringLiteral("details"), details);
    }
    return json;
}

// Built anew on each call. The result is lower case, so a search term must be lowered too before
// comparing; id and timestamp are not part of it.
QString AppLogEntry::searchableText() const
{
    QStringList parts{displayLabel(_data->level), wireCode(_data->level), _data->category, _data->message};
    for (const auto &[key, value] : _data->details) {
        parts.append(key + QLatin1Char(' ') + value);
    }
    return parts.join(QLatin1Char(' ')).toLower();
}

AppLogEntry AppLogEntry::fromJson(const QJsonObject &json)
{
    return _fromJson(json, {});
}

AppLogEntry AppLogEntry::fromJsonLine(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw FormatException(QStringLiteral("invalid app log entry"));
    }
    // The parsed object has already lost the order of its keys, so the order of the details is
    // read from the raw line a second time, once parsing has succeeded.
    return _fromJson(document.object(), jsonMemberObjectKeyOrder(line, QStringLiteral("details")));
}

AppLogEntry AppLogEntry::_fromJson(const QJsonObject &json, const QStringList &detailKeyOrder)
{
    QString id = nonEmptyText(json, QStringLiteral("id"));
    const std::optional<qint64> timestamp =
        parseIsoDateTime(valueText(json.value(QStringLiteral("timestamp")).toVariant()));
    if (!timestamp) {
        throw FormatException(QStringLiteral("invalid app log entry"));
    }
    QString category = nonEmptyText(json, QStringLiteral("category"));
    QString message = nonEmptyText(json, QStringLiteral("message"));
    const QJsonValue level = json.value(QStringLiteral("level"));
    const QJsonValue details = json.value(QStringLiteral("details"));
    // Only an absent level falls back to info; a present one, even null, goes through the wire
    // code lookup. Details that are not an object are dropped without failing the entry.
    return AppLogEntry(std::move(id), *timestamp,
                       level.isUndefined() ? AppLogLevel::info : appLogLevelFromWireCode(valueText(level.toVariant())),
                       std::move(category), std::move(message),
                       details.isObject() ? detailsFromJson(details.toObject(), detailKeyOrder) : AppLogDetails{});
}

} // namespace kestrix
