/*
 * Turns the selected-robot record into one guarded request for the arm's result: build answers at
 * once with a loading or an empty state, and _fetch publishes the outcome later through setState.
 * Both share _generation, so an answer is dropped once a newer build has run.
 */
#include "kestrix_gui_core/services/calibration/active_hand_eye_result_notifier.h"

#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/services/calibration/active_hand_eye_result_providers.h"
#include "kestrix_gui_core/utils/event_loop_turn.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QPointer>

namespace kestrix {

HandEyeResultState ActiveHandEyeResultNotifier::build(Ref &ref)
{
    // Raised before the early returns, so that deselecting the robot also outdates a request still
    // running.
    const quint64 generation = ++_generation;
    const std::optional<OrderedTextMap> record = ref.watch(selectedRobotProvider);
    if (!record) {
        return {};
    }
    QString ip = record->value(QStringLiteral("ip")).trimmed();
    QString serial = record->value(QStringLiteral("serial")).trimmed();
    if (ip.isEmpty() || serial.isEmpty()) {
        return {};
    }
    startGuarded(_fetch(generation, ref.watch(activeHandEyeResultServiceProvider), std::move(ip), std::move(serial)));
    return HandEyeResultState{true, std::nullopt};
}

QCoro::Task<void> ActiveHandEyeResultNotifier::_fetch(quint64 generation,
                                                      std::shared_ptr<ActiveHandEyeResultService> service, QString ip,
                                                      QString serial)
{
    // Tested before _generation after each wait, because the notifier may be destroyed meanwhile
    // and its members are then unreadable.
    QPointer<ActiveHandEyeResultNotifier> self(this);
    // The answer is published as a change, never as build's own value.
    co_await nextEventLoopTurn();
    if (!self || generation != _generation) {
        co_return;
    }
    std::optional<CalibrationResult> result = co_await service->fetchActiveResult(std::move(ip), std::move(serial));
    if (self && generation == _generation) {
        setState(HandEyeResultState{false, std::move(result)});
    }
}

} // namespace kestrix
