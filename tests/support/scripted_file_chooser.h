#pragma once

#include "kestrix_gui_core/platform/file_chooser.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrix::testing {

// The operator's answer to the file dialog, given by the test; remembers what the dialog offered. Given to a
// service directly or registered under FileChooser::kChannel in place of the host's plug-in.
class ScriptedFileChooser : public FileChooser {
public:
    std::optional<QString> answer;
    QList<QStringList> offered;
    // What the save dialog proposed: its title and file name.
    QStringList saveTitles;
    QStringList suggestedNames;

    QCoro::Task<std::optional<QString>> pickFile(QStringList allowedExtensions) override
    {
        offered.append(allowedExtensions);
        // A copy: QCoro moves from an lvalue given to co_return, which would answer a second dialog with nothing.
        co_return std::optional<QString>(answer);
    }

    QCoro::Task<std::optional<QString>> pickSavePath(QString title, QString suggestedName,
                                                     QStringList allowedExtensions) override
    {
        saveTitles.append(title);
        suggestedNames.append(suggestedName);
        offered.append(allowedExtensions);
        co_return std::optional<QString>(answer);
    }
};

} // namespace kestrix::testing
