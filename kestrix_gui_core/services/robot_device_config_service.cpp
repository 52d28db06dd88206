/*
 * Converts between per-arm settings and the text of one JSON object, splitting what it reads into
 * usable configurations and records set aside with the reason they failed. encode puts both groups
 * back, so a load followed by a save keeps the records that DeviceConfig rejected. The file is
 * replaced as a whole, so the value passed for saving must carry everything that is to stay.
 */
#include "kestrix_gui_core/services/robot_device_config_service.h"

#include "kestrix_gui_core/utils/application_support_folder.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace kestrix {

RobotDeviceConfigService::RobotDeviceConfigService(SupportFolderLookup supportFolder)
    : _supportFolder(supportFolder ? std::move(supportFolder) : SupportFolderLookup(applicationSupportFolder))
{
}

QString RobotDeviceConfigService::storageFilePath() const
{
    return settingsFilePath(_supportFolder, kFileName);
}

StoredDeviceConfigs RobotDeviceConfigService::decode(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatException(QStringLiteral("设备配置文件不是有效的 JSON：") + error.errorString());
    }
    if (!document.isObject()) {
        throw FormatException(kNotAnObjectMessage);
    }
    StoredDeviceConfigs stored;
    const QJsonObject object = document.object();
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const QString serial = entry.key().trimmed();
        // These entries join neither group, so a save made from this result leaves them out.
        if (serial.isEmpty() || !entry.value().isObject()) {
            continue;
        }
        const QJsonObject record = entry.value().toObject();
        // The try covers a single record, so one that fails does not stop those after it.
        try {
            stored = stored.withConfig(serial, DeviceConfig::fromJson(record));
        } catch (const std::exception &failure) {
            // Two keys can trim to one serial, such as "A1" and "A1 ". If the later one fails, the
            // configuration already read is removed, which leaves the serial only among the
            // unreadable.
            stored.configs.remove(serial);
            stored.unreadable.insert(serial, {record, displayErrorText(failure)});
        }
    }
    return stored;
}

QString RobotDeviceConfigService::encode(const StoredDeviceConfigs &stored)
{
    QJsonObject object;
    // Unreadable records go in first because a later insert replaces an earlier one: a serial
    // found in both groups is written with its usable configuration.
    for (auto unreadable = stored.unreadable.begin(); unreadable != stored.unreadable.end(); ++unreadable) {
        const QString serial = unreadable.key().trimmed();
        if (!serial.isEmpty()) {
            object.insert(serial, unreadable->stored);
        }
    }
    for (auto config = stored.configs.begin(); config != stored.configs.end(); ++config) {
        const QString serial = config.key().trimmed();
        if (!serial.isEmpty()) {
            object.insert(serial, config->toJson());
        }
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QCoro::Task<StoredDeviceConfigs> RobotDeviceConfigService::loadConfigs() const
{
    const QString path = storageFilePath();
    // A missing file counts as nothing stored, so a first run does not fail.
    if (!QFileInfo::exists(path)) {
        co_return StoredDeviceConfigs{};
    }
    const QString text = co_await readStringWithLimit(path, kMaxFileBytes);
    co_return decode(text);
}

QCoro::Task<void> RobotDeviceConfigService::saveConfigs(StoredDeviceConfigs stored) const
{
    const QString path = storageFilePath();
    co_await writeStringAtomically(path, encode(stored));
}

} // namespace kestrix
