#pragma once

#include "kestrix_gui_core/models/app_log_entry.h"

#include <QList>
#include <QString>

namespace kestrix {

// The text of the log file for `entries` (oldest first): the newest entries whose JSON lines, each with
// its line break, fit into `maxBytes` UTF-8 bytes together, written oldest first. A single line longer
// than the whole limit is left out; the walk stops at the first line that no longer fits.
QString buildAppLogFileText(const QList<AppLogEntry> &entries, qint64 maxBytes);

// The entries of the last `maxBytes` bytes of the log file at `path` (blocking; run it off the event
// loop). A cut first line, lines that are not JSON objects and invalid entries are skipped; a missing
// file gives none. Throws FileSystemException when the file exists but cannot be read.
QList<AppLogEntry> readAppLogTail(const QString &path, qint64 maxBytes);

} // namespace kestrix
