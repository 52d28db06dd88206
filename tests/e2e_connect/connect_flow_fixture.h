#pragma once

#include "kestrix_gui_core/models/product_app_spec.h"
#include "kestrix_gui_core/providers/product_providers.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/connecting_dialog_state.h"
#include "kestrix_gui_core/screens/connection_page_notices.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_connect_flow.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/robot_name_providers.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include "support/fake_controller.h"
#include "support/task_outcome.h"
#include "support/test_address_pool.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrix::e2e {

// A connection page's connect flow in front of a fake controller at a test address (gateway 8888, bridge
// 8889), with its own provider container, settings folder, notices and connecting dialog.
class ConnectFlowFixture : public ::testing::Test {
protected:
    void startController(const QHostAddress &address);
    ProviderContainer &container() { return *_container; }
    testing::FakeController &controller() { return *_controller; }
    ArmConnectFlow &flow() { return *_flow; }
    ConnectingDialogState &dialog() { return _dialog; }
    SnackBarMessenger &messenger() { return _messenger; }
    QString host() const { return _controller->host(); }
    ArmConnectRequest request() const;
    // Runs one attempt to its end.
    void connect(ArmConnectRequest request, std::chrono::milliseconds patience = std::chrono::seconds(30));
    QStringList shownNotices() const { return _notices; }
    int enterControlCalls() const { return _enterControlCalls; }

    // Starts the controller with stops that confirm and new motions that end the one before, as a real arm's do
    // (`configure` sets further knobs before the connect), connects, starts the state fan-out and prepares the
    // control session. The arm's coordinator, or null when a step failed.
    ArmCommandCoordinator *connectArmWithSession(const QHostAddress &address, const QJsonObject &helloOverrides = {},
                                                 const std::function<void(testing::FakeController &)> &configure = {});
    // Lets queued work run for `settleMs`, ends the state fan-out and deletes the published links, which the
    // shell's disconnect would dispose.
    void releaseConnectedArm(int settleMs = 200);

    ArmConnectFlow::Dependencies dependencies;
    ArmConnectTimings timings;

private:
    void _build();

    QTemporaryDir _support;
    std::unique_ptr<ProviderContainer> _container;
    std::unique_ptr<testing::FakeController> _controller;
    SnackBarMessenger _messenger;
    ConnectionPageNotices _pageNotices{_messenger};
    ConnectingDialogState _dialog;
    std::unique_ptr<ArmConnectFlow> _flow;
    QStringList _notices;
    int _enterControlCalls = 0;
    ProviderSubscription _stateFanOut;
};

} // namespace kestrix::e2e
