/*
 * Keeps one small JSON document on disk, working out its path afresh for each load and save.
 * Loading goes from path to existence check, bounded read, parse and field decoding, and a failure
 * at any step ends in a default-constructed layout. The two saves serialise alike and differ in
 * whether the caller awaits the write or blocks on it. Nothing is cached or locked between calls,
 * so the caller has to keep writes from overlapping.
 */
#include "kestrix_gui_core/services/camera/camera_preview_overlay_storage_service.h"

#include "kestrix_gui_core/utils/application_support_folder.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace kestrix {

CameraPreviewOverlayStorageService::CameraPreviewOverlayStorageService(std::function<QString()> folder)
    : _applicationSupportFolder(folder ? std::move(folder) : std::function<QString()>(applicationSupportFolder))
{
}

QString CameraPreviewOverlayStorageService::storageFilePath() const
{
    const QString folder = _applicationSupportFolder() + QStringLiteral("/kestrix_gui");
    // Succeeds when the folder already exists, so repeating it before each read and write costs
    // little.
    QDir().mkpath(folder);
    return folder + QStringLiteral("/camera_preview_overlay.json");
}

QCoro::Task<CameraPreviewOverlayLayoutState> CameraPreviewOverlayStorageService::loadState()
{
    // A broken or foreign settings file must not keep the preview window from opening: every problem on the
    // way gives the default place and size, and the next change overwrites the file.
    try {
        const QString path = storageFilePath();
        if (!QFileInfo::exists(path)) {
            co_return CameraPreviewOverlayLayoutState{};
        }
        const QString text = co_await readStringWithLimit(path, kFileByteLimit);
        if (text.trimmed().isEmpty()) {
            co_return CameraPreviewOverlayLayoutState{};
        }
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        // Text that fails to parse gives a null document, so it ends here just like valid JSON
        // whose top level is an array.
        if (!document.isObject()) {
            co_return CameraPreviewOverlayLayoutState{};
        }
        co_return CameraPreviewOverlayLayoutState::fromJson(document.object());
    } catch (...) {
        co_return CameraPreviewOverlayLayoutState{};
    }
}

QCoro::Task<void> CameraPreviewOverlayStorageService::saveState(CameraPreviewOverlayLayoutState layout)
{
    co_await writeStringAtomically(storageFilePath(), QString::fromUtf8(layout.toJson()));
}

void CameraPreviewOverlayStorageService::saveStateNow(const CameraPreviewOverlayLayoutState &layout)
{
    writeStringAtomicallyNow(storageFilePath(), QString::fromUtf8(layout.toJson()));
}

} // namespace kestrix
