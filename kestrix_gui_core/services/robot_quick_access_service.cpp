/*
 * Keeps the quick-access state as one compact JSON object in a settings file. Loading goes from
 * the path through a size-limited read to decode(), and saving goes from encode() to an atomic
 * write, so both conversions have to agree on the format. Failures are thrown, not turned into an
 * empty state.
 */
#include "kestrix_gui_core/services/robot_quick_access_service.h"

#include "kestrix_gui_core/utils/application_support_folder.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace kestrix {

// Calling an empty std::function throws, so a lookup that was not given is replaced here by the
// application's support folder.
RobotQuickAccessService::RobotQuickAccessService(SupportFolderLookup supportFolder)
    : _supportFolder(supportFolder ? std::move(supportFolder) : SupportFolderLookup(applicationSupportFolder))
{
}

QString RobotQuickAccessService::storageFilePath() const
{
    return settingsFilePath(_supportFolder, kFileName);
}

RobotQuickAccessState RobotQuickAccessService::decode(const QString &text)
{
    // Blank text has to return before the parser, which reports an error for empty input.
    if (text.trimmed().isEmpty()) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatException(QStringLiteral("快捷连接记录不是有效的 JSON：") + error.errorString());
    }
    if (!document.isObject()) {
        throw FormatException(kNotAnObjectMessage);
    }
    return RobotQuickAccessState::fromJson(document.object());
}

QString RobotQuickAccessService::encode(const RobotQuickAccessState &state)
{
    return QString::fromUtf8(QJsonDocument(state.toJson()).toJson(QJsonDocument::Compact));
}

QCoro::Task<RobotQuickAccessState> RobotQuickAccessService::loadState() const
{
    const QString path = storageFilePath();
    // Checked before the read, so that a first run does not surface as a read failure.
    if (!QFileInfo::exists(path)) {
        co_return RobotQuickAccessState{};
    }
    const QString text = co_await readStringWithLimit(path, kMaxFileBytes);
    co_return decode(text);
}

QCoro::Task<void> RobotQuickAccessService::saveState(RobotQuickAccessState state) const
{
    const QString path = storageFilePath();
    co_await writeStringAtomically(path, encode(state));
}

} // namespace kestrix
