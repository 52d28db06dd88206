/*
 * Converts between log entries and the log file's text, one JSON line per entry, with both
 * directions bounded in bytes and favouring the newest entries. Building walks back from the
 * newest entry to find where to start, then writes forward; reading loads only the file's tail and
 * parses it line by line.
 */
#include "kestrix_gui_core/diagnostics/app_log_file.h"

#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QFile>
#include <QRegularExpression>

namespace kestrix {

QString buildAppLogFileText(const QList<AppLogEntry> &entries, qint64 maxBytes)
{
    qint64 total = 0;
    // Stays at the list's size when nothing fits, which leaves the second loop without work.
    qsizetype firstKept = entries.size();
    qsizetype characters = 0;
    QList<qsizetype> skipped; // oversize lines inside the kept range
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        // With a limit of 100 and lines of 60, 30, 150 and 50 bytes including breaks, 50 is kept,
        // 150 skipped, 30 kept (80 in total), and 60 ends the walk.
        const qint64 lineBytes = entries[i].jsonLineUtf8Size() + 1;
        if (lineBytes > maxBytes) {
            skipped.append(i);
            continue;
        }
        if (total + lineBytes > maxBytes) {
            break;
        }
        total += lineBytes;
        characters += entries[i].jsonLine().size() + 1;
        firstKept = i;
    }
    QString text;
    text.reserve(characters);
    for (qsizetype i = firstKept; i < entries.size(); ++i) {
        if (skipped.contains(i)) {
            continue;
        }
        text.append(entries[i].jsonLine());
        text.append(QLatin1Char('\n'));
    }
    return text;
}

QList<AppLogEntry> readAppLogTail(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("打开文件"), path, file.errorString());
    }
    const qint64 length = file.size();
    // The offset may fall inside a multi-byte character; the damaged part belongs to the first
    // line, which is dropped below.
    const qint64 start = length > maxBytes ? length - maxBytes : 0;
    if (!file.seek(start)) {
        throw FileSystemException(QStringLiteral("读取文件"), path, file.errorString());
    }
    const QByteArray bytes = file.read(maxBytes);
    // An empty read is also what an empty file gives; only the error state tells a failure apart.
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError) {
        throw FileSystemException(QStringLiteral("读取文件"), path, file.errorString());
    }
    file.close();

    QString text = QString::fromUtf8(bytes); // malformed sequences become replacement characters
    if (start > 0) {
        // The first line was probably cut by the offset; without any line break nothing is whole.
        const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
        text = firstBreak < 0 ? QString() : text.mid(firstBreak + 1);
    }
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    QList<AppLogEntry> entries;
    for (const QStringView line : QStringView(text).split(lineBreak)) {
        if (line.isEmpty()) {
            continue;
        }
        try {
            entries.append(AppLogEntry::fromJsonLine(line.toUtf8()));
        } catch (const FormatException &) {
            // A damaged or foreign line costs only itself.
        }
    }
    return entries;
}

} // namespace kestrix
