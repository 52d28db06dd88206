#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace kestrix {

// One error report of the toolkit: a QML warning or error, or a qWarning/qCritical from Qt.
struct ToolkitError {
    QtMsgType type = QtWarningMsg;
    QString typeName; // "QtWarningMsg", "QtCriticalMsg" or "QtFatalMsg"
    QString message;
    QString category; // the Qt logging category ("qml", "default", "qt.qpa.xcb", ...)
    QString location; // "file:line (function)" when Qt knows it, else empty
};

// Routes the toolkit's error reports to a sink (the entry logs them) and then on to the handler
// that was installed before, so that nothing is swallowed: the console still shows them.
// Reports from other threads reach the sink on the application's thread. Owned by the entry.
class ToolkitErrorRouter {
public:
    using Sink = std::function<void(const ToolkitError &)>;

    static void install(Sink sink);
    // Restores the handler that was active before install().
    static void uninstall();
};

} // namespace kestrix
