/*
 * Stands in for an arm's command port so that tests can decide when and how each request ends. A
 * publish, hold or stop is first written to the timeline, then waits for its gate, and after that
 * succeeds or throws; a release has no gate. Gates start open, so a test closes one before the
 * request it wants to hold back. Publications keep their callbacks, which the test calls itself to
 * play the controller's later answer.
 */
#pragma once

#include "kestrix_gui_core/services/vr/vr_arm_port.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

namespace kestrix::testing {

// One arm as VR sees it, without a controller: it records what VR asks of it, in one timeline shared
// by both arms, and can hold back, answer or refuse each kind of request.
class FakeVrArmPort : public VrArmPort {
public:
    // One publishTarget call as it was received. The entry exists as soon as the call is made,
    // while written turns true once the target has passed the gate and the still-current test.
    struct Publication {
        QJsonObject command;
        QString owner;
        ArmCommandCoordinator::TargetErrorCallback onError;
        ArmCommandCoordinator::TargetResultCallback onResult;
        bool written = false;
    };

    // Both arms append to the same list, each under its own name, so a test can check the order of
    // requests across arms.
    FakeVrArmPort(QString name, std::shared_ptr<QStringList> timeline)
        : _name(std::move(name)), _timeline(std::move(timeline))
    {
    }

    // Hold back each kind until the test opens its gate; once opened, a gate stays open.
    void gatePublications() { _publishGate = SharedPromise<>(); }
    // A request takes its future from the promise in place when it is made. Closing a gate
    // therefore affects later requests and leaves those already waiting on the earlier promise.
    void gateHold() { _holdGate = SharedPromise<>(); }
    void gateStop() { _stopGate = SharedPromise<>(); }
    void openPublications() { _publishGate.complete(); }
    void openHold() { _holdGate.complete(); }
    void openStop() { _stopGate.complete(); }

    QString tool = QStringLiteral("gripper_standard");
    // A null pointer means success. The hold and stop failures are looked at after the gate, so a
    // test may still set them while the request is waiting.
    std::exception_ptr holdFailure;
    std::exception_ptr stopFailure;
    std::exception_ptr releaseFailure;

    QList<Publication> publications;
    int holdRequests = 0;
    QStringList rejections;
    QStringList releasedOwners;

    QString toolId() const override { return tool; }

    QCoro::Task<> publishTarget(QJsonObject command, ArmCommandCoordinator::TargetErrorCallback onError,
                                ArmCommandCoordinator::TargetResultCallback onResult, QString owner,
                                ArmTargetPublishOptions options) override
    {
        // The entry is found again by index after the wait, because another publication may be
        // appended meanwhile and a reference into the list could then dangle.
        const qsizetype index = publications.size();
        publications.append({command, owner, std::move(onError), std::move(onResult)});
        _timeline->append(_name + QStringLiteral(":publish"));
        const SharedFuture<> gate = _publishGate.future();
        co_await gate;
        // Like the coordinator: the still-current test is asked just before the write.
        if (options.isCurrentInput && !options.isCurrentInput()) {
            // Thrown before the entry is marked, so a cancelled target keeps written at false and
            // its onWritten is not called.
            throw ArmCommandException(QStringLiteral("motion_command_cancelled"));
        }
        publications[index].written = true;
        if (options.onWritten) {
            options.onWritten();
        }
    }

    QCoro::Task<ArmCommandResult> sendAndAwaitAnswer(QJsonObject command, QString owner) override
    {
        ++holdRequests;
        // Gives entries such as "R:enable_hold:kestrix_gui:vr:right": arm, command type, owner.
        _timeline->append(_name + QLatin1Char(':') + command.value(QStringLiteral("type")).toString() +
                          QLatin1Char(':') + owner);
        const SharedFuture<> gate = _holdGate.future();
        co_await gate;
        if (holdFailure) {
            std::rethrow_exception(holdFailure);
        }
        co_return ArmCommandResult(QStringLiteral("hold-%1").arg(holdRequests), ArmCommandResultType::accepted);
    }

    QCoro::Task<> stopAndHold() override
    {
        _timeline->append(_name + QStringLiteral(":stopAndHold"));
        const SharedFuture<> gate = _stopGate.future();
        co_await gate;
        if (stopFailure) {
            std::rethrow_exception(stopFailure);
        }
    }

    QCoro::Task<bool> releaseOwner(QString owner) override
    {
        // The timeline shows the attempt even when it fails; releasedOwners lists successful
        // releases.
        _timeline->append(_name + QStringLiteral(":release"));
        if (releaseFailure) {
            std::rethrow_exception(releaseFailure);
        }
        releasedOwners.append(owner);
        co_return true;
    }

    void reportInputRejection(const ArmCommandException &error) override { rejections.append(error.code()); }

    // The target position of a publication.
    QList<double> position(qsizetype index) const
    {
        // The index must be that of an existing publication. A command without a target or
        // position gives an empty list, as Qt's JSON conversions return empty values for absent
        // keys.
        QList<double> values;
        const QJsonArray array = publications.at(index)
                                     .command.value(QStringLiteral("target"))
                                     .toObject()
                                     .value(QStringLiteral("position_m"))
                                     .toArray();
        for (const QJsonValue &value : array) {
            values.append(value.toDouble());
        }
        return values;
    }
    // Gives 0.0 when the command carries no speed scale.
    double speedScale(qsizetype index) const
    {
        return publications.at(index)
            .command.value(QStringLiteral("requirements"))
            .toObject()
            .value(QStringLiteral("speed_scale"))
            .toDouble();
    }

private:
    // Completes the promise at once, so a port that was never gated lets requests through.
    static SharedPromise<> openGate()
    {
        SharedPromise<> gate;
        gate.complete();
        return gate;
    }

    QString _name;
    std::shared_ptr<QStringList> _timeline;
    SharedPromise<> _publishGate = openGate();
    SharedPromise<> _holdGate = openGate();
    SharedPromise<> _stopGate = openGate();
};

} // namespace kestrix::testing
