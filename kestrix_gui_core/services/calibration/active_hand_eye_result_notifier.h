#pragma once

#include "kestrix_gui_core/models/calibration/hand_eye_result_state.h"
#include "kestrix_gui_core/providers/provider_container.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace kestrix {

class ActiveHandEyeResultService;

// The selected arm's active hand-eye result (state of activeHandEyeResultProvider). Asks the controller again
// whenever the selected-robot record changes and whenever the provider is invalidated (after the calibration
// workflow applied or rolled back a result); loading until the answer arrives. An earlier request still running
// ends on its own and its answer is dropped. Lives as long as its container or the next invalidation.
class ActiveHandEyeResultNotifier : public Notifier<HandEyeResultState> {
    Q_OBJECT

public:
    ActiveHandEyeResultNotifier() = default;

protected:
    HandEyeResultState build(Ref &ref) override;

private:
    QCoro::Task<void> _fetch(quint64 generation, std::shared_ptr<ActiveHandEyeResultService> service, QString ip,
                             QString serial);

    quint64 _generation = 0;
};

} // namespace kestrix
