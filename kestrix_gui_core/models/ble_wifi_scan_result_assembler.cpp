/*
 * Collects the notifications of a Wi-Fi scan until a full result can be returned. A whole result
 * is passed straight on, while chunks are checked, stored by sequence number and joined into one
 * JSON text when the last missing one arrives. The scan id, total, pieces and byte count describe
 * one scan at a time and are cleared together by reset.
 */
#include "kestrix_gui_core/models/ble_wifi_scan_result_assembler.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kestrix {

namespace {

// The caller's name for the input starts the error text, so a bad notification can be told from a
// bad joined payload.
QJsonDocument decodeJson(const QByteArray &bytes, const QString &what)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatException(what + QStringLiteral(" is not valid JSON: ") + error.errorString());
    }
    return document;
}

} // namespace

qint64 BleWifiScanResultAssembler::_parseRequiredInt(const QJsonValue &value, const QString &key)
{
    std::optional<qint64> number = jsonInteger(value);
    if (!number && value.isString()) {
        number = parseIntegerText(value.toString());
    }
    if (!number) {
        throw FormatException(QStringLiteral("Invalid Wi-Fi scan chunk ") + key);
    }
    return *number;
}

void BleWifiScanResultAssembler::reset()
{
    _scanId.reset();
    _total.reset();
    _chunks.clear();
    _storedBytes = 0;
}

std::optional<BleWifiScanResult> BleWifiScanResultAssembler::addNotification(const QByteArray &bytes)
{
    const QJsonDocument document = decodeJson(bytes, QStringLiteral("Wi-Fi scan notification"));
    if (!document.isObject()) {
        throw FormatException(QStringLiteral("Wi-Fi scan notification is not an object"));
    }
    const QJsonObject notification = document.object();
    const QString type = jsonTextForm(notification.value(QLatin1String("type")));
    if (type == QLatin1String("wifi_scan_result")) {
        // A whole result replaces any half-collected chunks, which would otherwise linger into
        // later calls.
        reset();
        return BleWifiScanResult::fromJson(notification);
    }
    if (type == QLatin1String("wifi_scan_chunk")) {
        return _addChunk(notification);
    }
    throw FormatException(QStringLiteral("Unexpected Wi-Fi scan notification type: ") + type);
}

std::optional<BleWifiScanResult> BleWifiScanResultAssembler::_addChunk(const QJsonObject &chunk)
{
    const qint64 scanId = _parseRequiredInt(chunk.value(QLatin1String("scan_id")), QStringLiteral("scan_id"));
    const qint64 seq = _parseRequiredInt(chunk.value(QLatin1String("seq")), QStringLiteral("seq"));
    const qint64 total = _parseRequiredInt(chunk.value(QLatin1String("total")), QStringLiteral("total"));
    const QJsonValue data = chunk.value(QLatin1String("data"));
    // All envelope checks run before any member changes, so a malformed chunk leaves the pieces
    // collected so far intact. With a total of 3, seq may be 0, 1 or 2.
    if (total < 1 || seq < 0 || seq >= total || data.isUndefined() || data.isNull()) {
        throw FormatException(QStringLiteral("Invalid Wi-Fi scan chunk envelope"));
    }
    if (total > kMaxChunks) {
        throw FormatException(QStringLiteral("Wi-Fi scan chunk total exceeds ") + QString::number(kMaxChunks));
    }
    // An empty optional differs from any number, so the first chunk takes this branch as well as
    // one from another scan. That chunk fixes the total for the rest.
    if (_scanId != scanId) {
        reset();
        _scanId = scanId;
        _total = total;
    }
    if (_total != total) {
        throw FormatException(QStringLiteral("Mismatched Wi-Fi scan chunk total"));
    }
    const QString piece = jsonTextForm(data);
    // Subtracting the piece already held under this seq keeps a resent chunk from counting twice:
    // 120 bytes replacing 100 add only 20. For a new seq the lookup gives an empty string, so
    // nothing is subtracted.
    _storedBytes += piece.toUtf8().size() - _chunks.value(seq).toUtf8().size();
    _chunks.insert(seq, piece);
    if (_storedBytes > kMaxJoinedBytes) {
        reset();
        throw FormatException(QStringLiteral("Wi-Fi scan result exceeds ") + QString::number(kMaxJoinedBytes) +
                              QStringLiteral(" bytes"));
    }
    // Keys are unique and lie in 0 to total - 1, so reaching the total count means there are no
    // gaps.
    if (_chunks.size() < *_total) {
        return std::nullopt;
    }
    return _join();
}

BleWifiScanResult BleWifiScanResultAssembler::_join()
{
    QString joined;
    // QMap iterates in ascending key order, so pieces that arrived as 2, 0, 1 are joined as 0, 1,
    // 2.
    for (const QString &piece : std::as_const(_chunks)) {
        joined += piece;
    }
    // Clearing before the parse means a payload that throws still leaves the assembler empty for
    // the next scan.
    reset();
    const QJsonDocument document = decodeJson(joined.toUtf8(), QStringLiteral("Wi-Fi scan result payload"));
    if (!document.isObject()) {
        throw FormatException(QStringLiteral("Wi-Fi scan result payload is not an object"));
    }
    return BleWifiScanResult::fromJson(document.object());
}

} // namespace kestrix
