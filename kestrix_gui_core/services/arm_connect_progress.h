#pragma once

#include <QString>

namespace kestrix {

// Where a connect attempt shows how far it got: the connection page's connecting dialog implements it.
// The attempt opens it, changes its message while it works, closes it while another dialog asks the
// operator something, and closes it when it ends. Outlives the connect flow that reports to it.
class ArmConnectProgress {
public:
    virtual ~ArmConnectProgress() = default;

    // Opens the progress for the arm with the default message, or only restores that message when it
    // is open already.
    virtual void showConnecting(const QString &displayName, const QString &serial) = 0;
    virtual void updateProgress(const QString &message) = 0;
    virtual void dismissProgress() = 0;

protected:
    ArmConnectProgress() = default;
    ArmConnectProgress(const ArmConnectProgress &) = default;
    ArmConnectProgress &operator=(const ArmConnectProgress &) = default;
};

} // namespace kestrix
