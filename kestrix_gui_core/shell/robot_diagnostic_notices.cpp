/*
 * Turns controller diagnostics into snack bars. The constructor subscribes to the
 * latest-diagnostic provider, and a delivered event must pass the deduper before its message is
 * looked up and handed to the snack bar helper. Tone, text and display time all come from that
 * looked-up message, not from the raw event.
 */
#include "kestrix_gui_core/shell/robot_diagnostic_notices.h"

#include "kestrix_gui_core/models/robot_diagnostic_message_service.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

namespace kestrix {

namespace {

QString toneFor(RobotDiagnosticSeverity severity)
{
    switch (severity) {
    case RobotDiagnosticSeverity::info:
        return QStringLiteral("info");
    case RobotDiagnosticSeverity::warning:
        return QStringLiteral("warning");
    case RobotDiagnosticSeverity::error:
        return QStringLiteral("error");
    case RobotDiagnosticSeverity::critical:
        return QStringLiteral("critical");
    }
    // Reached only by a value outside the four enumerators, which then gets the info tone.
    return QStringLiteral("info");
}

} // namespace

// The deduper's time source counts microseconds: a clock reading of 5000 ms becomes 5000000. The
// lambda holds the clock by reference, so the clock must outlive this object.
RobotDiagnosticNotices::RobotDiagnosticNotices(ProviderContainer &container, SnackBarMessenger &messenger, Clock &clock,
                                               QObject *parent)
    : QObject(parent), _messenger(&messenger), _deduper([&clock] { return clock.now().toMSecsSinceEpoch() * 1000; })
{
    _subscription = container.listen(latestRobotDiagnosticProvider,
                                     [this](const std::optional<RobotDiagnosticEvent> &event) { _onEvent(event); });
}

void RobotDiagnosticNotices::_onEvent(const std::optional<RobotDiagnosticEvent> &event)
{
    // The deduper comes last in the test, so an empty event, or one arriving after the messenger
    // is gone, never reaches it.
    if (!event || !_messenger || !_deduper.shouldNotify(*event)) {
        return;
    }
    const RobotDiagnosticMessage message = RobotDiagnosticMessageService::instance().messageFor(*event);
    const bool critical = message.severity() == RobotDiagnosticSeverity::critical;
    // The lambda borrows locals by reference, so it is valid only while this call runs.
    showDiagnosticSnackBar(
        *_messenger, QStringLiteral("shell.robot-diagnostic"), message.title(),
        [&](const QString &key, std::function<void()> onVisible, std::function<SnackBarContent(SnackBarContent)> wrap) {
            SnackBar snackBar;
            snackBar.key = key;
            snackBar.content = wrap(SnackBarContent{{message.title(), message.detail(), message.advice()}, true, {}});
            snackBar.tone = toneFor(message.severity());
            snackBar.duration = critical ? kCriticalDuration : kDuration;
            snackBar.onVisible = std::move(onVisible);
            return snackBar;
        });
}

} // namespace kestrix
