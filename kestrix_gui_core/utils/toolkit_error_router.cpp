/*
 * Turns Qt warnings, criticals and fatals into ToolkitError values for one sink, then passes each
 * message, whatever its type, to the handler that was active before. Sink, earlier handler and
 * installed flag sit in one process-wide state that install() and uninstall() change and
 * routeMessage() reads. A report goes to deliver() directly on the application's thread and
 * through its event queue from elsewhere.
 */
#include "kestrix_gui_core/utils/toolkit_error_router.h"

#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QCoreApplication>
#include <QThread>

namespace kestrix {

namespace {

struct RouterState {
    ToolkitErrorRouter::Sink sink;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

RouterState &state()
{
    static RouterState routerState;
    return routerState;
}

// Set while the sink runs on this thread: a report raised by the logging itself goes only to
// the earlier handler, never round again.
thread_local bool insideSink = false;

QString typeNameOf(QtMsgType type)
{
    switch (type) {
    case QtCriticalMsg:
        return QStringLiteral("QtCriticalMsg");
    case QtFatalMsg:
        return QStringLiteral("QtFatalMsg");
    default:
        return QStringLiteral("QtWarningMsg");
    }
}

void deliver(const ToolkitError &error)
{
    // Works on a copy, so a sink that calls install() or uninstall() does not destroy the function
    // being run. A queued report that arrives after uninstall() finds no sink and is dropped.
    const auto sink = state().sink;
    if (!sink) {
        return;
    }
    insideSink = true;
    runGuarded([&] { sink(error); });
    insideSink = false;
}

void routeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The types are named one by one because QtInfoMsg has a higher value than QtFatalMsg, so a
    // comparison by order would let plain information through.
    const bool isError = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    if (isError && !insideSink && state().sink) {
        ToolkitError error;
        error.type = type;
        error.typeName = typeNameOf(type);
        error.message = message;
        error.category = QString::fromUtf8(context.category ? context.category : "default");
        if (context.file) {
            error.location = QStringLiteral("%1:%2 (%3)")
                                 .arg(QString::fromUtf8(context.file))
                                 .arg(context.line)
                                 .arg(QString::fromUtf8(context.function ? context.function : ""));
        }
        // Before the application object exists there is no event loop to queue to, so the report
        // is delivered on the calling thread.
        auto *application = QCoreApplication::instance();
        if (!application || QThread::currentThread() == application->thread()) {
            deliver(error);
        } else {
            QMetaObject::invokeMethod(
                application, [error] { deliver(error); }, Qt::QueuedConnection);
        }
    }
    if (auto previous = state().previous) {
        previous(type, context, message);
    }
}

} // namespace

void ToolkitErrorRouter::install(Sink sink)
{
    auto &current = state();
    current.sink = std::move(sink);
    // A second install() only swaps the sink. Registering again would make routeMessage its own
    // previous handler, and each message would then recurse without end.
    if (!current.installed) {
        current.previous = qInstallMessageHandler(routeMessage);
        current.installed = true;
    }
}

void ToolkitErrorRouter::uninstall()
{
    auto &current = state();
    if (current.installed) {
        qInstallMessageHandler(current.previous);
        current.installed = false;
    }
    current.sink = nullptr;
}

} // namespace kestrix
