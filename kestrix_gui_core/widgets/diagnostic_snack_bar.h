#pragma once

#include "kestrix_gui_core/widgets/snack_bar.h"
#include "kestrix_gui_core/widgets/snack_bar_controller.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>

namespace kestrix {

// Builds the notice from its diagnostics key, the callback to run when it becomes visible, and the
// wrapper that gives its content this notice's control id. It must use all three.
using DiagnosticSnackBarBuilder = std::function<SnackBar(
    const QString &key, std::function<void()> onVisible, std::function<SnackBarContent(SnackBarContent)> wrapContent)>;

// Where a notice's events go; by default the current diagnostics recorder, if any.
using DiagnosticEventSink = std::function<void(const QString &kind, const QVariant &data)>;

// The identity of one notice in the diagnostics record.
struct DiagnosticNoticeIdentity {
    QString noticeId;
    QString key;
    QString controlFamily;
    QString controlId;
};

// A fresh identity for a notice of the family: microseconds since the Unix epoch, "-" and a
// process-wide counter, so two notices of one microsecond still differ.
DiagnosticNoticeIdentity nextDiagnosticNoticeIdentity(const QString &family);

// Every short notice of the application goes through here, under a dotted notice family such as
// "shell.disconnect-notice", so that the diagnostics record learns when it became visible
// ("snackbar_visible") and why it closed ("snackbar_closed"), and snapshots can name it.
SnackBarController *showDiagnosticSnackBar(SnackBarMessenger &messenger, const QString &family, const QString &message,
                                           const DiagnosticSnackBarBuilder &builder);
SnackBarController *showDiagnosticSnackBar(SnackBarMessenger &messenger, const QString &family, const QString &message,
                                           const DiagnosticSnackBarBuilder &builder, DiagnosticEventSink sink);

// The common plain notice: the message on one line, in the given tone, for the given time.
SnackBarController *showDiagnosticNotice(SnackBarMessenger &messenger, const QString &family, const QString &message,
                                         std::chrono::milliseconds duration = std::chrono::milliseconds(4000),
                                         const QString &tone = QString());

} // namespace kestrix
