/*
 * Turns connect-flow events into snack bars on the page's messenger. Plain notices are passed
 * straight on, while the connected notice brings its own event sink and a success-toned bar built
 * by hand.
 */
#include "kestrix_gui_core/screens/connection_page_notices.h"

#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <QPointer>

namespace kestrix {

void ConnectionPageNotices::showNotice(const QString &family, const QString &message, const QString &tone,
                                       std::chrono::milliseconds duration)
{
    showDiagnosticNotice(_messenger, family, message, duration, tone);
}

void ConnectionPageNotices::showConnected(const QString &family, const QString &message, const QString &serial)
{
    // Its dismissal is recorded with the serial, so a diagnostics record tells which arm's notice closed.
    DiagnosticEventSink sink = [serial, family](const QString &kind, const QVariant &data) {
        // Looked up when the event arrives, not when the notice is shown; without a recorder the
        // event is dropped.
        QPointer<GuiDiagnostics> recorder = GuiDiagnostics::current();
        if (!recorder) {
            return;
        }
        // A family of "connect" gives the control id "connect.dismiss".
        QVariantMap record{{QStringLiteral("control_id"), family + QStringLiteral(".dismiss")},
                           {QStringLiteral("notice_id"), data.toMap().value(QStringLiteral("notice_id"))},
                           {QStringLiteral("serial"), serial}};
        // Copied only when present, so a record without a reason has no such key.
        if (data.toMap().contains(QStringLiteral("reason"))) {
            record.insert(QStringLiteral("reason"), data.toMap().value(QStringLiteral("reason")));
        }
        recorder->record(kind, record);
    };
    showDiagnosticSnackBar(
        _messenger, family, message,
        [&](const QString &key, std::function<void()> onVisible, std::function<SnackBarContent(SnackBarContent)> wrap) {
            SnackBar snackBar;
            snackBar.key = key;
            snackBar.content = wrap(SnackBarContent{{message}, false, {}});
            snackBar.tone = QStringLiteral("success");
            snackBar.onVisible = std::move(onVisible);
            return snackBar;
        },
        sink);
}

} // namespace kestrix
