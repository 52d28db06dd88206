#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrix {

// The desktop's dialogs for picking one existing file and a file to write. Implemented by the host's file-chooser plug-in
// (channel "kestrix/file_chooser") and by scripted choosers in tests.
class FileChooser : public QObject {
    Q_OBJECT

public:
    static constexpr auto kChannel = "kestrix/file_chooser";

    using QObject::QObject;

    // Offers only files with one of the extensions (without the dot); completes with the chosen path, or
    // none when the operator cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFile(QStringList allowedExtensions) = 0;
    // The save dialog: titled `title`, proposing `suggestedName`; completes with the path to write, or none
    // when the operator cancelled.
    virtual QCoro::Task<std::optional<QString>> pickSavePath(QString title, QString suggestedName,
                                                             QStringList allowedExtensions) = 0;
};

} // namespace kestrix
