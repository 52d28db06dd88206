#pragma once

#include "kestrix_gui_core/platform/file_chooser.h"

#include <QPointer>
#include <QVariantMap>
#include <QQuickWindow>

namespace kestrix::host {

// The file-chooser plug-in ("kestrix/file_chooser"): QtQuick.Dialogs' FileDialog over the main window, the
// platform's native dialog where one exists and Qt Quick's own elsewhere. Owned by the host program.
class QmlFileChooser : public FileChooser {
    Q_OBJECT

public:
    QmlFileChooser(QQuickWindow *window, QObject *parent = nullptr);

    QCoro::Task<std::optional<QString>> pickFile(QStringList allowedExtensions) override;
    QCoro::Task<std::optional<QString>> pickSavePath(QString title, QString suggestedName,
                                                     QStringList allowedExtensions) override;

    // The name filter the dialog offers for the extensions: "文件 (*.json *.arm)".
    static QString nameFilter(const QStringList &allowedExtensions);

private:
    // Opens a FileDialog with the properties over the window and waits for the operator's answer.
    QCoro::Task<std::optional<QString>> _runDialog(QVariantMap properties);

    QPointer<QQuickWindow> _window;
};

} // namespace kestrix::host
