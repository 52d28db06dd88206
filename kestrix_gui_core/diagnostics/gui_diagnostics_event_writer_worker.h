#pragma once

#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

namespace kestrix {

// The background side of the diagnostics event writer: lives in the writer's own thread, appends each batch
// to the events file and its write record to the companion file, and answers every request in arrival order.
// Files are opened with the first batch and kept open until the close request, which also ends the thread.
// Created and owned by `GuiDiagnosticsEventWriter`; talks to it only through queued signals.
class GuiDiagnosticsEventWriterWorker : public QObject {
    Q_OBJECT

public:
    explicit GuiDiagnosticsEventWriterWorker(QString eventsPath);

    // Tells the client that requests may now be sent (the first message of the worker).
    void announce();
    // Serves one request: a batch to append, or (closeRequest) the end of the worker.
    void handle(qint64 number, bool closeRequest, const QByteArray &bytes, const kestrix::OrderedVariantMap &metadata);

signals:
    void ready();
    // failed: `failure` holds the text and `metadata` is empty; else `metadata` is the completed map.
    void answered(qint64 number, bool failed, const QString &failure, const kestrix::OrderedVariantMap &metadata);

private:
    void _append(const QByteArray &bytes, OrderedVariantMap &metadata);
    void _closeFiles();
    static void _openForAppend(QFile &file);
    static void _writeAll(QFile &file, const QByteArray &bytes);

    QString _eventsPath;
    QFile _events;
    QFile _writes;
};

} // namespace kestrix
