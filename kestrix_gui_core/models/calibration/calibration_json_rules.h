#pragma once

#include "kestrix_gui_core/utils/iso_date_time.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// How the hand-eye calibration records read the runtime's JSON, key by key. Shared by the record files of this
// folder only; every failure is a FormatException with the record's own message.
namespace kestrix::calibration_json {

using Matrix = QList<QList<double>>;

// A string that is not blank; the trimmed text.
QString requireString(const QJsonObject &json, const QString &key, const QString &missingText);
std::optional<QString> optionalString(const QJsonObject &json, const QString &key);

// A JSON number, or a text holding a finite decimal number; a text that is not one fails with the number
// reader's error ("Invalid double: " and the text). Absent for every other value.
std::optional<double> optionalDouble(const QJsonObject &json, const QString &key);
double requireDouble(const QJsonObject &json, const QString &key, const QString &missingText);

// A whole JSON number, a number with a fraction (cut toward zero) or a decimal integer text; absent otherwise.
std::optional<qint64> optionalInt(const QJsonObject &json, const QString &key);
qint64 requireInt(const QJsonObject &json, const QString &key, const QString &missingText);
qint64 intOrZero(const QJsonObject &json, const QString &key);

// Only a JSON true or false.
bool requireBool(const QJsonObject &json, const QString &key, const QString &missingText);
std::optional<bool> optionalBool(const QJsonObject &json, const QString &key);

// Each element's text form, trimmed, blanks dropped; empty when the value is no list.
QStringList parseStringList(const QJsonObject &json, const QString &key);
// Numbers or numeric texts; another element fails with "distCoeffs 格式错误". Empty when the value is no list.
QList<double> parseDoubleList(const QJsonObject &json, const QString &key);

// An ISO 8601 date and time (local without a zone); absent when it is none.
std::optional<IsoDateTime> optionalDateTime(const QJsonObject &json, const QString &key);

// Three rows of three numbers ("cameraMatrix 必须是 3x3", "cameraMatrix 数值非法").
Matrix parseMatrix3x3(const QJsonObject &json, const QString &key);
// Missing or null: absent; else four rows of four numbers ("<key> 必须是 4x4", "<key> 数值非法").
std::optional<Matrix> optionalMatrix4x4(const QJsonObject &json, const QString &key);

} // namespace kestrix::calibration_json
