/*
 * Suspends the coroutine on a single-shot timer that lives in its own frame until it fires.
 */
#include "kestrix_gui_core/utils/precise_sleep.h"

#include <QTimer>

#include <QCoroTimer>

namespace kestrix {

QCoro::Task<void> preciseSleep(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}

} // namespace kestrix
