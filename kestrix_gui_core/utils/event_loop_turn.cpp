#include "kestrix_gui_core/utils/event_loop_turn.h"

#include <QTimer>

#include <QCoroTimer>

namespace kestrix {

QCoro::Task<void> nextEventLoopTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

} // namespace kestrix
