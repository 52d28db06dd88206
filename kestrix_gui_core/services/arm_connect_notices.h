#pragma once

#include <QString>

#include <chrono>

namespace kestrix {

// Where a connect attempt's short notices go: the connection page shows them as snack bars under
// their notice family. Outlives the connect flow that reports to it.
class ArmConnectNotices {
public:
    virtual ~ArmConnectNotices() = default;

    // A plain one-line notice of the family in the tone ("warning", "error") for the given time.
    virtual void showNotice(const QString &family, const QString &message, const QString &tone,
                            std::chrono::milliseconds duration) = 0;
    // The success notice of a published arm; its diagnostics name the arm's serial.
    virtual void showConnected(const QString &family, const QString &message, const QString &serial) = 0;

protected:
    ArmConnectNotices() = default;
    ArmConnectNotices(const ArmConnectNotices &) = default;
    ArmConnectNotices &operator=(const ArmConnectNotices &) = default;
};

} // namespace kestrix
