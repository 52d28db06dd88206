/*
 * Turns the alias map into the text of one JSON object and back, and moves that text to and from
 * the settings folder. Loading resolves the path, reads up to a size limit and passes the text to
 * decode. Saving runs encode and replaces the whole file, so a caller must hand over the complete
 * map and not just one change.
 */
#include "kestrix_gui_core/services/robot_alias_service.h"

#include "kestrix_gui_core/utils/application_support_folder.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace kestrix {

// An empty lookup falls back to applicationSupportFolder; the explicit conversion gives both
// branches of the conditional one type.
RobotAliasService::RobotAliasService(SupportFolderLookup supportFolder)
    : _supportFolder(supportFolder ? std::move(supportFolder) : SupportFolderLookup(applicationSupportFolder))
{
}

QString RobotAliasService::storageFilePath() const
{
    return settingsFilePath(_supportFolder, kFileName);
}

QMap<QString, QString> RobotAliasService::decode(const QString &text)
{
    // Blank text has to be caught before the parser, which reports an error for an empty document.
    if (text.trimmed().isEmpty()) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatException(QStringLiteral("机械臂名称文件不是有效的 JSON：") + error.errorString());
    }
    if (!document.isObject()) {
        throw FormatException(kNotAnObjectMessage);
    }
    QMap<QString, QString> aliases;
    const QJsonObject object = document.object();
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const QString serial = entry.key().trimmed();
        const QJsonValue value = entry.value();
        const QString alias = value.isNull() || value.isUndefined() ? QString() : jsonTextForm(value).trimmed();
        // Keys such as "A1" and "A1 " trim to one serial; entries come in key order, so the alias
        // of "A1 " replaces the other unless it is blank.
        if (!serial.isEmpty() && !alias.isEmpty()) {
            aliases.insert(serial, alias);
        }
    }
    return aliases;
}

QString RobotAliasService::encode(const QMap<QString, QString> &aliases)
{
    QJsonObject object;
    for (auto entry = aliases.begin(); entry != aliases.end(); ++entry) {
        const QString serial = entry.key().trimmed();
        const QString alias = entry.value().trimmed();
        if (!serial.isEmpty() && !alias.isEmpty()) {
            object.insert(serial, alias);
        }
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QCoro::Task<QMap<QString, QString>> RobotAliasService::loadAliases() const
{
    const QString path = storageFilePath();
    if (!QFileInfo::exists(path)) {
        co_return QMap<QString, QString>{};
    }
    const QString text = co_await readStringWithLimit(path, kMaxFileBytes);
    co_return decode(text);
}

// The map is held by value in the coroutine, so the caller's own map may change or go away during
// the write.
QCoro::Task<void> RobotAliasService::saveAliases(QMap<QString, QString> aliases) const
{
    const QString path = storageFilePath();
    co_await writeStringAtomically(path, encode(aliases));
}

} // namespace kestrix
