/*
 * Runs the file side of the event writer: handle() stamps the metadata of a request and then
 * either appends a batch or closes the files. The helpers report file errors by throwing, and
 * handle() turns such an error into a failed answer. The two QFile members stay open between
 * requests, so opening does nothing again until a failed write or the close request has shut a
 * file.
 */
#include "kestrix_gui_core/diagnostics/gui_diagnostics_event_writer_worker.h"

#include "kestrix_gui_core/diagnostics/gui_diagnostics_event_writer.h"
#include "kestrix_gui_core/utils/compact_json_writer.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/iso_date_time.h"
#include "kestrix_gui_core/utils/wall_clock.h"

#include <QThread>

#include <exception>

namespace kestrix {

namespace {

QString utcNow()
{
    return formatIsoDateTimeUtc(currentEpochMicros());
}

} // namespace

// Both files are built from the member path because the parameter has been moved from by then, so
// _eventsPath must stay declared before them.
GuiDiagnosticsEventWriterWorker::GuiDiagnosticsEventWriterWorker(QString eventsPath)
    : _eventsPath(std::move(eventsPath)), _events(_eventsPath),
      _writes(GuiDiagnosticsEventWriter::writesPathFor(_eventsPath))
{
}

void GuiDiagnosticsEventWriterWorker::announce()
{
    emit ready();
}

void GuiDiagnosticsEventWriterWorker::handle(qint64 number, bool closeRequest, const QByteArray &bytes,
                                             const OrderedVariantMap &metadata)
{
    OrderedVariantMap answer = metadata;
    answer.insert(QStringLiteral("batch_id"), number);
    answer.insert(QStringLiteral("worker_received_utc"), utcNow());
    try {
        if (closeRequest) {
            _closeFiles();
            emit answered(number, false, {}, answer);
            QThread::currentThread()->quit();
            return;
        }
        _append(bytes, answer);
        emit answered(number, false, {}, answer);
    } catch (const std::exception &error) {
        // Only this request fails; the worker keeps serving, and a file that did not open is tried again.
        emit answered(number, true, QString::fromUtf8(error.what()), {});
    }
}

// The write record follows the batch because it carries the completion time. A batch that fails to
// write throws first and leaves no record.
void GuiDiagnosticsEventWriterWorker::_append(const QByteArray &bytes, OrderedVariantMap &metadata)
{
    _openForAppend(_events);
    metadata.insert(QStringLiteral("write_started_utc"), utcNow());
    _writeAll(_events, bytes);
    metadata.insert(QStringLiteral("write_completed_utc"), utcNow());
    _openForAppend(_writes);
    _writeAll(_writes, writeCompactJson(QVariant::fromValue(metadata)) + '\n');
}

void GuiDiagnosticsEventWriterWorker::_closeFiles()
{
    // A throw for the first file leaves the second open; a repeated close skips the closed one and
    // goes on with the other.
    for (QFile *file : {&_events, &_writes}) {
        if (!file->isOpen()) {
            continue;
        }
        const bool flushed = file->flush();
        // Read before close(), which can reset the error text.
        const QString reason = file->errorString();
        file->close();
        if (!flushed) {
            throw FileSystemException(QStringLiteral("关闭诊断文件"), file->fileName(), reason);
        }
    }
}

void GuiDiagnosticsEventWriterWorker::_openForAppend(QFile &file)
{
    if (file.isOpen()) {
        return;
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw FileSystemException(QStringLiteral("打开诊断文件"), file.fileName(), file.errorString());
    }
}

void GuiDiagnosticsEventWriterWorker::_writeAll(QFile &file, const QByteArray &bytes)
{
    // Unbuffered from the caller's view: the bytes reach the operating system before the answer goes out.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        // A file in an unknown state is reopened with the next request.
        file.close();
        throw FileSystemException(QStringLiteral("写入诊断文件"), file.fileName(), reason);
    }
}

} // namespace kestrix
