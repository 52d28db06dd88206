/*
 * Keeps each trajectory in its own numbered JSON file and turns the files back into documents.
 * Loading and saving both resolve the folder first, creating it if needed, and list the numbered
 * files in ascending order; loading then reads and parses them one by one, while saving takes the
 * number after the last. Parsing and encoding run as background jobs that the coroutines await. No
 * listing is cached, so each call works from what the disk holds at that moment.
 */
#include "kestrix_gui_core/services/trajectory/saved_trajectory_folder.h"

#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QDir>
#include <QFile>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace kestrix {

namespace {

const QString kExtension = QStringLiteral(".json");
constexpr int kNumberDigits = 6;

// The sequence number of a stored file name, or -1 for files of any other name.
qint64 sequenceNumber(const QString &fileName)
{
    if (!fileName.endsWith(kExtension)) {
        return -1;
    }
    const QString digits = fileName.chopped(kExtension.size());
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    // toLongLong also accepts a sign, so "+12.json" would parse without this test. "000012.json"
    // gives 12; digits too large for 64 bits clear `ok` and give -1.
    const bool allDigits = std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
    return ok && allDigits && !digits.isEmpty() ? number : -1;
}

QString unreadableLine(const QString &fileName, const std::exception &failure)
{
    return QStringLiteral("已保存的轨迹文件 %1 无法读取，已跳过：%2").arg(fileName, displayErrorText(failure));
}

} // namespace

SavedTrajectoryFolder::SavedTrajectoryFolder(SupportFolderLookup supportFolder)
    : _supportFolder(std::move(supportFolder))
{
}

QString SavedTrajectoryFolder::_folderPath() const
{
    const QString folder = settingsFilePath(_supportFolder, kFolderName);
    if (!QDir().mkpath(folder)) {
        throw FileSystemException(QStringLiteral("创建文件夹"), folder, QStringLiteral("无法创建轨迹文件夹"));
    }
    return folder;
}

QStringList SavedTrajectoryFolder::_storedFileNames(const QString &folderPath)
{
    QStringList names = QDir(folderPath).entryList({QStringLiteral("*.json")}, QDir::Files);
    names.removeIf([](const QString &name) { return sequenceNumber(name) < 0; });
    // Compared as numbers because text order breaks once a name outgrows six digits:
    // "1000000.json" would sort before "999999.json".
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return sequenceNumber(a) < sequenceNumber(b); });
    return names;
}

QCoro::Task<SavedTrajectoryFolder::Loaded> SavedTrajectoryFolder::load() const
{
    const QString folder = _folderPath();
    Loaded loaded;
    for (const QString &fileName : _storedFileNames(folder)) {
        // The try covers one file, so a failed read or parse adds a line and the loop goes on. A
        // folder failure is thrown above it and ends the whole load.
        try {
            const QString path = QDir(folder).filePath(fileName);
            QCoro::Task<QByteArray> reading = readBytesWithLimit(path, kMaxFileBytes);
            const QByteArray bytes = co_await std::move(reading);
            QFuture<JointTrajectoryDocument> decoding =
                runBackgroundJob([bytes] { return parseStoredJointTrajectory(bytes); });
            JointTrajectoryDocument document = co_await decoding;
            // Both lists grow only after the last await has succeeded, which keeps document and
            // file name at the same index.
            loaded.documents.append(std::move(document));
            loaded.fileNames.append(fileName);
        } catch (const std::exception &failure) {
            loaded.failures.append(unreadableLine(fileName, failure));
        }
    }
    co_return loaded;
}

QCoro::Task<QString> SavedTrajectoryFolder::save(JointTrajectoryDocument document) const
{
    const QString folder = _folderPath();
    const QStringList present = _storedFileNames(folder);
    // With files 1, 2 and 5 present the next is 6, written "000006.json"; gaps are not filled. The
    // number is chosen before the awaits below, so a second save started meanwhile could pick the
    // same one: saves must run one after another.
    const qint64 next = present.isEmpty() ? 1 : sequenceNumber(present.last()) + 1;
    const QString fileName = QStringLiteral("%1").arg(next, kNumberDigits, 10, QLatin1Char('0')) + kExtension;
    // Tens of megabytes of text for a long recording: encoded off the event loop.
    QFuture<QString> encoding =
        runBackgroundJob([document = std::move(document)] { return QString::fromUtf8(document.toJsonText()); });
    const QString text = co_await encoding;
    const QString path = QDir(folder).filePath(fileName);
    QCoro::Task<> writing = writeStringAtomically(path, text);
    co_await std::move(writing);
    co_return fileName;
}

void SavedTrajectoryFolder::remove(const QString &fileName) const
{
    const QString path = QDir(_folderPath()).filePath(fileName);
    QFile file(path);
    if (file.exists() && !file.remove()) {
        throw FileSystemException(QStringLiteral("删除文件"), path, file.errorString());
    }
}

} // namespace kestrix
