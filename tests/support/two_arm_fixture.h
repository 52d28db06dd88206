#pragma once

#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "support/fake_controller.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

#include "kestrix_gui_core/communication/ws_communicator.h"

namespace kestrix::testing {

// Two arms (left and right), each a FakeController on 127.0.0.1 streaming state frames with the
// stop confirmed, each with an open operational link published into the robot state providers
// the way the connect flow publishes them. The links belong to the providers once published:
// they are children of `linkParent` only so that a test that never disconnects still frees them.
class TwoArmFixture {
public:
    static const QList<double> kLeftInitialPose;
    static const QList<double> kRightInitialPose;

    TwoArmFixture();
    ~TwoArmFixture();

    // Starts the fakes streaming `stateRate` frames a second and opens the links (with these waits and periods);
    // false when a fake could not listen or a link did not open.
    bool start(int armCount = 2, double stateRate = 50, const WsCommunicatorTimings &timings = {});
    // Publishes the arms in order (the last one published is active).
    void publish(ProviderContainer &container,
                 const std::function<void(ArmSlot, ArmConnection::Fields &)> &adjust = {});

    // Waits until the coordinators of the published arms have opened their control sessions, as they have long
    // done when an operator acts; false when a session failed or did not open within the limit.
    bool waitForControlSessions(ProviderContainer &container) const;

    FakeController &fake(ArmSlot slot) { return slot == ArmSlot::left ? *_left : *_right; }
    QPointer<WsCommunicator> link(ArmSlot slot) const { return slot == ArmSlot::left ? _leftLink : _rightLink; }
    ArmConnection connection(ArmSlot slot) const;

    // Command methods the arm's controller received, in order, without operation polls.
    QStringList methods(ArmSlot slot) const;
    // Every command request of both arms in arrival order, as "L:method" / "R:method".
    QStringList timeline() const { return _timeline; }
    QList<QJsonObject> requestsFor(ArmSlot slot, const QString &method) const;
    // Arms stopped with all joints disabled, as after an emergency stop.
    void disableJoints(ArmSlot slot);

private:
    std::unique_ptr<FakeController> makeFake(ArmSlot slot);
    QPointer<WsCommunicator> openLink(FakeController &fake, const WsCommunicatorTimings &timings);

    QObject _linkParent;
    std::unique_ptr<FakeController> _left;
    std::unique_ptr<FakeController> _right;
    QPointer<WsCommunicator> _leftLink;
    QPointer<WsCommunicator> _rightLink;
    std::function<void(ArmSlot, ArmConnection::Fields &)> _adjust;
    QStringList _timeline;
    int _armCount = 2;
};

} // namespace kestrix::testing
