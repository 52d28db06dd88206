#pragma once

#include "kestrix_gui_core/services/arm_connect_notices.h"

namespace kestrix {

class SnackBarMessenger;

// The connection page's notices of its connect flow, shown as diagnostic snack bars through the page's
// messenger. Owned by the connection page beside its messenger, which it must not outlive.
class ConnectionPageNotices : public ArmConnectNotices {
public:
    explicit ConnectionPageNotices(SnackBarMessenger &messenger) : _messenger(messenger) {}

    void showNotice(const QString &family, const QString &message, const QString &tone,
                    std::chrono::milliseconds duration) override;
    void showConnected(const QString &family, const QString &message, const QString &serial) override;

private:
    SnackBarMessenger &_messenger;
};

} // namespace kestrix
