#pragma once

#include "kestrix_gui_core/utils/shared_future.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQuaternion>
#include <QVector3D>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kestrix {

class ArmCommandCoordinator;
class ArmTargetSession;
class ProviderContainer;

// Turns the gizmo target's moves into Cartesian pose targets of the active arm, streamed through one
// latest-target-wins session under the "manual_3d_gizmo" owner, and ends that stream. Each target carries
// what the pose page sends for a Cartesian line (mode, limits, the operator's speed scale), so a drag obeys
// the same limits as every other pose command. Owned by the 3D view state; a stop it started finishes
// even when the owner goes first.
class GizmoPoseTargets : public QObject {
    Q_OBJECT
public:
    static inline const QString kToolIdMissingText = QStringLiteral("设备未发布有效 tool_id");
    // What the session itself asks for; each target lays its own requirements over it.
    static QJsonObject sessionRequirements();

    // `showNotice` says once that the arm advertises no tool; `afterStop` runs after a stop while this lives.
    GizmoPoseTargets(ProviderContainer &container, std::function<void(const QString &)> showNotice,
                     std::function<void()> afterStop, QObject *parent = nullptr);
    ~GizmoPoseTargets() override;

    // A move of the target to `position` and `orientation` in the scene frame.
    void targetChanged(const QVector3D &position, const QQuaternion &orientation);
    // Cancels the session, releases the owner and runs `afterStop`; callers during a stop share it.
    SharedFuture<> stopGizmoMotion();
    // The same, for callers that do not care whether the arm refused the stop.
    QCoro::Task<> stopGizmoTargets();
    bool hasSession() const { return _session != nullptr; }
    // After this no target is published any more, also none already on its way.
    void markDisposed() { _disposed = true; }

    // The base-frame target of a scene pose: position (x, -z, y), orientation turned +90° about X.
    static QJsonObject poseTarget(const QVector3D &position, const QQuaternion &orientation, const QString &toolId);

private:
    QCoro::Task<> _publish(std::shared_ptr<ArmTargetSession> session, QPointer<ArmCommandCoordinator> coordinator,
                           QJsonObject target, QJsonObject requirements);
    static QCoro::Task<> _runStop(QPointer<GizmoPoseTargets> self, std::shared_ptr<ArmTargetSession> session,
                                  QPointer<ArmCommandCoordinator> coordinator);
    static QCoro::Task<> _closeSession(std::shared_ptr<ArmTargetSession> session,
                                       QPointer<ArmCommandCoordinator> coordinator);

    ProviderContainer &_container;
    std::function<void(const QString &)> _showNotice;
    std::function<void()> _afterStop;
    std::shared_ptr<ArmTargetSession> _session;
    QPointer<ArmCommandCoordinator> _sessionCoordinator;
    SharedFuture<> _stopping;
    bool _toolIdNoticeShown = false;
    bool _disposed = false;
};

} // namespace kestrix
