/*
 * Builds a WebSocket link to a controller, either for one arm or for discovery, and returns it
 * only once it is open. Both ways end in openLink, which owns the link while it waits and disposes
 * it if opening fails.
 */
#include "kestrix_gui_core/communication/create_communicator.h"

#include <QPointer>

namespace kestrix {

namespace {

// Waits for the link to open; a link that does not open is disposed before the failure passes on.
QCoro::Task<std::unique_ptr<RobotCommunicator>> openLink(std::unique_ptr<WsCommunicator> link,
                                                         std::chrono::milliseconds timeout)
{
    // A coroutine cannot await inside a catch handler, so the failure is kept and the link is
    // disposed after the handler has ended.
    std::exception_ptr failure;
    try {
        co_await link->initialize(timeout);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await link->dispose();
        } catch (...) {
            // The opening failure is the one that matters to the caller.
        }
        std::rethrow_exception(failure);
    }
    co_return std::move(link);
}

} // namespace

OrderedTextMap robotLinkRecord(const QString &ip, int port, const QString &serial)
{
    OrderedTextMap robot;
    robot.set(QStringLiteral("ip"), ip);
    robot.set(QStringLiteral("ws_port"), QString::number(port));
    robot.set(QStringLiteral("serial"), serial);
    return robot;
}

QCoro::Task<std::unique_ptr<RobotCommunicator>> createCommunicator(OrderedTextMap robot, bool autoSendSerial,
                                                                   WsCommunicator::Timings timings)
{
    // The serial is checked before the link is built, so a bad one ends the call without a link to
    // dispose.
    const QString serial = requireRobotSerial(robot.value(QStringLiteral("serial")));
    auto link = std::make_unique<WsCommunicator>(
        robot.value(QStringLiteral("ip")),
        robot.value(QStringLiteral("ws_port"), QString::number(kControllerGatewayPort)), serial, autoSendSerial,
        timings);
    co_return co_await openLink(std::move(link), timings.initializeTimeout);
}

QCoro::Task<std::unique_ptr<RobotCommunicator>>
createDiscoveryCommunicator(QString ip, std::chrono::milliseconds timeout, WsCommunicator::Timings timings)
{
    // The wait for opening is bounded by the timeout argument, not by timings.initializeTimeout as
    // in createCommunicator; the timings still go to the link itself.
    co_return co_await openLink(WsCommunicator::discoveryLink(ip, QString::number(kControllerGatewayPort), timings),
                                timeout);
}

} // namespace kestrix
