/*
 * Turns a trajectory into a JSON file and back, and reports each result, failures raised as
 * std::exception included, as a notice. The two public coroutines hold the outer try blocks, so
 * the helpers beneath them simply throw. An export settles folder, file name and timestamp first,
 * then hands encoding and writing to a background job. An import goes through chooser,
 * size-limited read and background decoding before it touches the store. The job functions take
 * all they need as arguments and read no service state.
 */
#include "kestrix_gui_core/services/trajectory/joint_trajectory_file_service.h"

#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"
#include "kestrix_gui_core/platform/file_chooser.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_notifier.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/documents_folder.h"
#include "kestrix_gui_core/utils/file_size_limit_exception.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/iso_date_time.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/wall_clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <qcoro/qcorofuture.h>

namespace kestrix {

namespace {

const QString kJsonExtension = QStringLiteral("json");

// A trajectory read from a file, before it is stored.
struct ImportedTrajectory {
    QString name; // as the file has it, untrimmed
    JointTrajectoryPoints points;
};

// The operator reads format errors with their kind in front, as the teaching page always showed them.
QString describeFailure(const std::exception &failure)
{
    if (const auto *format = dynamic_cast<const FormatException *>(&failure)) {
        return QStringLiteral("FormatException: ") + format->message();
    }
    return displayErrorText(failure);
}

// Whole milliseconds are enough because the text stops at seconds: 1500999 µs becomes 1500 ms. Two
// imports within the same local second therefore get the same default name.
QString importDefaultName(qint64 epochMicros)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(epochMicros / 1000);
    return QStringLiteral("导入轨迹 ") + local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A missing or null name takes the default, while a number, array or other non-string rejects the
// whole file. An empty string still counts as a name and is passed on, leaving the verdict to the
// store's own name validation.
ImportedTrajectory decodeImportFile(const QByteArray &bytes, const QString &defaultName)
{
    const QJsonObject object = parseJointTrajectoryFileObject(bytes);
    const QJsonValue name = object.value(QLatin1String("name"));
    if (!name.isUndefined() && !name.isNull() && !name.isString()) {
        throw FormatException(QStringLiteral("轨迹名称格式错误"));
    }
    return ImportedTrajectory{name.isString() ? name.toString() : defaultName, parseJointTrajectoryDocument(object)};
}

void writeExportFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // A short write counts as a failure. The flush pushes buffered bytes out here, where an error
    // can still be reported; left to the QFile destructor, it would pass unnoticed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() || !file.flush()) {
        throw FileSystemException(QStringLiteral("写入文件"), path, file.errorString());
    }
}

} // namespace

// Fills the unset functions once, so later calls need no check; calling an empty std::function
// would throw. The chooser may stay null, since it is resolved at each import.
JointTrajectoryFileService::JointTrajectoryFileService(Platform platform) : _platform(std::move(platform))
{
    if (!_platform.documentsFolder) {
        _platform.documentsFolder = documentsFolder;
    }
    if (!_platform.epochMicros) {
        _platform.epochMicros = currentEpochMicros;
    }
}

// Works per code unit, so the length is kept: "Pick-1 A" gives "Pick_1_A", and a character stored
// as a surrogate pair gives "__". Path separators are replaced too, which keeps the file inside
// the folder. Different names can meet in one file: "a-b" and "a b" both give "a_b".
QString JointTrajectoryFileService::exportFileName(const QString &trajectoryName)
{
    QString safe = trajectoryName;
    for (QChar &unit : safe) {
        const char16_t code = unit.unicode();
        const bool kept = (code >= u'A' && code <= u'Z') || (code >= u'a' && code <= u'z') ||
                          (code >= u'0' && code <= u'9') || code == u'_';
        if (!kept) {
            unit = QLatin1Char('_');
        }
    }
    return QStringLiteral("kestrix_trajectory_") + safe + QStringLiteral(".json");
}

QCoro::Task<TrajectoryNotice> JointTrajectoryFileService::exportSelectedTrajectory(
    std::optional<JointTrajectoryDocument> selected) const
{
    if (!selected) {
        co_return TrajectoryNotice{QStringLiteral("请先选择一条要导出的轨迹")};
    }
    try {
        QCoro::Task<QString> exporting = _export(std::move(*selected));
        const QString path = co_await std::move(exporting);
        co_return TrajectoryNotice{QStringLiteral("轨迹已导出到:\n") + path, kExportedDuration};
    } catch (const std::exception &failure) {
        co_return TrajectoryNotice{QStringLiteral("导出失败: ") + describeFailure(failure), kFailureDuration};
    }
}

QCoro::Task<QString> JointTrajectoryFileService::_export(JointTrajectoryDocument document) const
{
    const QString folder = _platform.documentsFolder();
    if (!QDir().mkpath(folder)) {
        throw FileSystemException(QStringLiteral("创建文件夹"), folder, QStringLiteral("无法创建文稿文件夹"));
    }
    const QString path = QDir(folder).filePath(exportFileName(document.name));
    const QString createdAt = formatIsoDateTimeLocal(_platform.epochMicros());
    // The job owns its data, so nothing is shared with the event loop while it runs. The document
    // is moved away here, so its name has to be read before this point; the path is copied because
    // it is returned afterwards.
    QFuture<void> writing = runBackgroundJob(
        [document = std::move(document), createdAt, path] { writeExportFile(path, document.toJsonText(createdAt)); });
    co_await writing;
    co_return path;
}

QCoro::Task<TrajectoryNotice> JointTrajectoryFileService::importTrajectory(
    QPointer<SavedTrajectoriesNotifier> store) const
{
    try {
        FileChooser *chooser = _fileChooser();
        if (!chooser) {
            throw KestrixException(QStringLiteral("当前系统没有可用的文件选择器"));
        }
        QCoro::Task<std::optional<QString>> picking = chooser->pickFile(QStringList{kJsonExtension});
        const std::optional<QString> path = co_await std::move(picking);
        if (!path || path->isEmpty()) {
            co_return TrajectoryNotice{QStringLiteral("未选择文件")};
        }
        QByteArray bytes;
        // Only the size error is reworded here; other read failures go on unchanged to the outer
        // catch.
        try {
            QCoro::Task<QByteArray> reading = readBytesWithLimit(*path, kMaxImportBytes);
            bytes = co_await std::move(reading);
        } catch (const FileSizeLimitException &) {
            throw FormatException(QStringLiteral("轨迹文件不能超过 10 MiB"));
        }
        const QString defaultName = importDefaultName(_platform.epochMicros());
        QFuture<ImportedTrajectory> decoding =
            runBackgroundJob([bytes = std::move(bytes), defaultName] { return decodeImportFile(bytes, defaultName); });
        const ImportedTrajectory imported = co_await decoding;
        // The store may have been destroyed during any of the waits above. No suspension lies
        // between this check and the append, so the pointer stays valid for the call.
        if (!store) {
            throw KestrixException(QStringLiteral("轨迹列表已关闭"));
        }
        store->addTrajectory(imported.name, imported.points);
        co_return TrajectoryNotice{
            QStringLiteral("成功导入轨迹：%1 (%2 帧)").arg(imported.name).arg(imported.points.size())};
    } catch (const std::exception &failure) {
        co_return TrajectoryNotice{QStringLiteral("导入失败：") + describeFailure(failure), kFailureDuration};
    }
}

// A chooser that was passed in wins while it is alive; once destroyed, its QPointer reads null and
// the registry is asked instead. The caller handles a null result.
FileChooser *JointTrajectoryFileService::_fileChooser() const
{
    if (_platform.fileChooser) {
        return _platform.fileChooser.data();
    }
    return PlatformRegistry::instance().lookup<FileChooser>(QString::fromUtf8(FileChooser::kChannel));
}

} // namespace kestrix
