#pragma once

#include "kestrix_gui_core/models/ble_wifi_scan_result.h"

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

namespace kestrix {

// Reassembles a controller's Wi-Fi scan answer from its scan-result notifications: a whole "wifi_scan_result",
// or "wifi_scan_chunk" pieces numbered by "seq" out of "total" under one "scan_id". The peer is unauthenticated,
// so what it announces is bounded: at most kMaxChunks pieces and kMaxJoinedBytes of joined text. Every malformed
// notification fails with a FormatException. Used by one scan exchange only.
class BleWifiScanResultAssembler {
public:
    static constexpr qint64 kMaxChunks = 256;
    static constexpr qint64 kMaxJoinedBytes = 1024 * 1024;

    // The result once it is complete; none while pieces are missing.
    std::optional<BleWifiScanResult> addNotification(const QByteArray &bytes);
    void reset();

    static qint64 _parseRequiredInt(const QJsonValue &value, const QString &key);

private:
    std::optional<BleWifiScanResult> _addChunk(const QJsonObject &chunk);
    BleWifiScanResult _join();

    std::optional<qint64> _scanId;
    std::optional<qint64> _total;
    QMap<qint64, QString> _chunks;
    qint64 _storedBytes = 0;
};

} // namespace kestrix
