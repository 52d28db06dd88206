/*
 * Shares one preparation among its callers and repeats it after failures. The current future is
 * kept after success too, so later callers get the finished one until forget or restartIfWanted
 * drops it.
 */
#include "kestrix_gui_core/services/arm_session_preparation.h"

#include <QPointer>

namespace kestrix {

ArmSessionPreparation::ArmSessionPreparation(std::chrono::milliseconds retryDelay, Step prepareOnce)
    : _prepareOnce(std::move(prepareOnce))
{
    _retryTimer.setSingleShot(true);
    _retryTimer.setTimerType(Qt::PreciseTimer);
    _retryTimer.setInterval(retryDelay);
    connect(&_retryTimer, &QTimer::timeout, this, &ArmSessionPreparation::_retry);
}

SharedFuture<> ArmSessionPreparation::prepare()
{
    _wanted = true;
    // A waiting retry is cancelled, as this call either joins a preparation or starts one itself.
    _retryTimer.stop();
    if (_current.isValid()) {
        return _current;
    }
    const SharedFuture<> preparation = share(_prepareOnce());
    _current = preparation;
    const QPointer<ArmSessionPreparation> self(this);
    preparation.onFinished([self, preparation] {
        // A preparation dropped by forget or restartIfWanted may fail later; the comparison keeps
        // it from clearing its successor or starting a retry.
        if (!self || !preparation.hasError() || !self->_current.sameAs(preparation)) {
            return;
        }
        self->_current = {};
        if (!self->_stopped) {
            self->_retryTimer.start();
        }
    });
    return preparation;
}

void ArmSessionPreparation::restartIfWanted()
{
    // Dropped first, otherwise prepare would hand back the future that belongs to the old link.
    _current = {};
    _retry();
}

void ArmSessionPreparation::stop()
{
    _stopped = true;
    _retryTimer.stop();
}

void ArmSessionPreparation::_retry()
{
    if (!_stopped && _wanted) {
        prepare();
    }
}

} // namespace kestrix
