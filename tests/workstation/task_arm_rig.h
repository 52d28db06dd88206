#pragma once

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/provider_scope.h"

#include "support/fake_camera_runtime.h"
#include "support/fake_workstation_service.h"
#include "support/json_object_edits.h"
#include "support/two_arm_fixture.h"

#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

#include <memory>

namespace kestrix::test {

// What a workstation task page executes against: two loopback arms whose arrival shows through their state
// frames (the left one active, with a gripper and its tool advertised), the workstation service and the capture
// runtime the left arm's gateway starts; the selected robot record is the left arm's.
class TaskArmRig {
public:
    // Starts the peers and publishes the arms into a fresh provider scope; false (with the test failed) when a
    // peer does not come up.
    bool start();

    ProviderContainer &container() { return _scope->container(); }
    testing::TwoArmFixture &arms() { return _arms; }
    FakeWorkstationService &workstation() { return _workstation; }
    // The position of every move `slot` received, in order.
    QList<QList<double>> movePositions(ArmSlot slot) const;
    // Gives the left arm other settings (as the device settings store would).
    void setLeftDeviceConfig(const DeviceConfig &config);

    static DeviceConfig gripperConfig();

private:
    QTemporaryDir _settings;
    testing::TwoArmFixture _arms;
    FakeWorkstationService _workstation;
    FakeCameraRuntime _runtime;
    std::unique_ptr<ProviderScope> _scope;
    ProviderSubscription _stateFanOut;
};

} // namespace kestrix::test
