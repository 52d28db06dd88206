#pragma once

#include "kestrix_gui_core/models/product_profile.h"
#include "kestrix_gui_core/models/single_arm_setup_choice.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class UrdfTransferService;

// Waits of SingleArmSetupService; tests shorten them.
struct SingleArmSetupTimings {
    std::chrono::milliseconds exchange{20000};
    std::chrono::milliseconds download{45000};
};

// Tells a controller which single arm it now drives: the three-step "setup_single_arm" exchange
// (prepare, prepare with the arm's model file when the controller asks for it, commit) with every reply
// checked, ending with the committed product profile. Refusals are ArmReplacementProtocolExceptions;
// a reply that never comes ends the exchange by its time limit. Used once per connect attempt that needs
// it; stateless between calls.
class SingleArmSetupService {
public:
    // Sends one request and delivers its reply (the connect attempt's gateway exchange).
    using Exchange = std::function<QCoro::Task<QJsonObject>(QJsonObject request)>;
    using MessageSink = std::function<void(const QString &message)>;

    using Timings = SingleArmSetupTimings;

    explicit SingleArmSetupService(Timings timings = {}) : _timings(timings) {}

    QCoro::Task<ProductProfile> setup(QString controllerId, SingleArmSetupChoice choice, QString serial,
                                      MessageSink setMessage, Exchange exchange,
                                      std::shared_ptr<UrdfTransferService> transfer);

private:
    struct Run;
    QCoro::Task<QJsonObject> _exchange(Run &run, QString stage, std::optional<QJsonObject> upload);
    QCoro::Task<QJsonObject> _download(std::shared_ptr<UrdfTransferService> transfer, QString serial);

    Timings _timings;
};

} // namespace kestrix
