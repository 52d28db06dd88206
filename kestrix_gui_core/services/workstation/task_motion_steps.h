#pragma once

#include "kestrix_gui_core/models/arm_state_completion_target.h"
#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"
#include "kestrix_gui_core/models/workstation/task_arrival_profile.h"
#include "kestrix_gui_core/services/workstation/task_motion_arm.h"
#include "kestrix_gui_core/utils/quaternion_interpolation.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace kestrix {

class ArmCommandCoordinator;
class DeviceConfig;
class ProviderContainer;
struct SpeedParams;

// One profile's arrival time-out for a straight-line distance d in metres:
// max(floor, round(perMetre × d) + base) milliseconds, rounded half away from zero.
struct TaskArrivalTimeoutRule {
    std::chrono::milliseconds floor;
    double millisecondsPerMetre;
    std::chrono::milliseconds base;
};

// Time limits of the task motion steps; tests shorten them.
struct TaskMotionTimings {
    TaskArrivalTimeoutRule critical{std::chrono::milliseconds(10000), 18000.0, std::chrono::milliseconds(7000)};
    TaskArrivalTimeoutRule transit{std::chrono::milliseconds(7000), 12000.0, std::chrono::milliseconds(5000)};
    std::chrono::milliseconds gripper{3000};
};

// What differs between the pages that share the motion steps: the command owner and the name under which
// their arrival profiles appear in texts.
struct TaskMotionPage {
    QString owner;
    QString arrivalProfileEnumName;

    static TaskMotionPage assembly();
    static TaskMotionPage printBedPickup();
};

// The arm steps the assembly and print-bed pickup sequences are made of: normal and soft hold, a move to a
// service pose awaited until the arm has arrived, and a gripper opening. Every command goes to the one arm it
// was made for (TaskMotionArm) through that arm's coordinator under the page's owner; the speed mode and its
// tables are read as each step starts, so a change between two steps applies from the next one. Each step
// reports its progress through the page's busy label and fails with the error of its step; checks that can
// fail (speed mode, coordinator, tool id, target matrix) run before anything is sent. Nothing is retried and
// every wait ends at its time-out. After `close` (the page has gone) no step sends anything more. Owned by the
// page that runs the sequence; event loop only.
class TaskMotionSteps : public QObject {
    Q_OBJECT

public:
    using BusyLabelSink = std::function<void(const QString &)>;
    using Timings = TaskMotionTimings;
    // A matrix as the workstation service gives it: rows of numbers, row-major.
    using PoseMatrixRows = QList<QList<double>>;

    static inline const QString kNormalModeLabel = QStringLiteral("正在切换到 Normal Mode...");
    static inline const QString kSoftHoldSuffix = QStringLiteral(" · 重采样关节并保持");
    // The opening of both gripper models.
    static constexpr double kGripperFullOpeningMm = 80.0;

    TaskMotionSteps(ProviderContainer &container, TaskMotionArm arm, TaskMotionPage page, BusyLabelSink setBusyLabel,
                    Timings timings = {}, QObject *parent = nullptr);
    ~TaskMotionSteps() override;

    const TaskMotionArm &arm() const { return _arm; }
    const QString &owner() const { return _page.owner; }
    // The page's text form of a profile, e.g. "_AssemblyArrivalProfile.critical".
    QString profileText(TaskArrivalProfile profile) const;

    // The page has gone: the step in progress ends without sending more, and later steps send nothing.
    void close();
    bool isClosed() const { return _closed; }

    // "enable_hold" with the speed mode's hold limits.
    QCoro::Task<> enterNormalMode();
    // "enable_hold" at 0.35 of the velocity and acceleration and 0.2 of the jerk limit, so the arm settles
    // gently where it stands.
    QCoro::Task<> softHoldCurrentPose(QString label);
    // One "move_once" to the target, awaited until the arm has arrived within the profile's tolerances and
    // time-out; then, with `softHold`, a soft hold.
    QCoro::Task<> moveToPose(bool softHold, TaskArrivalProfile profile, QString label, AssemblyPoseInfo target);
    // "set_gripper" to the opening fraction (0 closed, 1 fully open) of this arm's gripper, awaited.
    QCoro::Task<> sendGripperPercent(QString label, double fraction);

    // The move-once command to the matrix for this arm at the current speed mode. Fails with FormatException
    // for a malformed matrix, an unknown speed mode or non-finite values, and with ArmCommandException
    // "arm_not_operational" (no coordinator) or "cartesian_tool_id_unadvertised" (no tool id).
    QJsonObject buildMoveOncePoseCommandFromMatrix(const PoseMatrixRows &matrix) const;
    // The time-out of a move to the matrix, measured from this arm's current end-effector position (distance
    // 0 while none is known).
    std::chrono::milliseconds arrivalTimeoutFor(TaskArrivalProfile profile, const PoseMatrixRows &matrix) const;

    // Opening for the approach: 10 mm wider than the part; fully open without a gripper.
    static double pregraspOpenPercent(const DeviceConfig &config, double partWidthMm);
    // Closing on the part: 4 mm narrower than it, not below 0; closed without a gripper.
    static double graspClosePercent(const DeviceConfig &config, double partWidthMm);
    // width / 80 mm within 0..1, or `fallback` when the configuration has no gripper model to draw.
    static double gripperOpenPercentForWidthMm(const DeviceConfig &config, double widthMm, double fallback);
    // (qw, qx, qy, qz) of the upper-left 3 × 3, normalised. The matrix must hold three rows of three numbers.
    static QuaternionRecord quaternionFromRotationMatrix(const PoseMatrixRows &matrix);
    // Distance between the translations (last column of the first three rows), metres.
    static double translationDistance(const PoseMatrixRows &a, const PoseMatrixRows &b);
    static std::chrono::milliseconds arrivalTimeoutForProfile(TaskArrivalProfile profile, double distanceMetres,
                                                              const Timings &timings = {});
    static ArmStateCompletionTarget::Tolerances moveTolerances(TaskArrivalProfile profile);

private:
    // Thrown once the page has gone.
    [[noreturn]] static void _throwClosed();
    void _throwIfClosed() const;
    void _setBusyLabel(const QString &label) const;
    ArmCommandCoordinator &_coordinatorOrThrow() const;
    SpeedParams _holdLimits() const;
    QCoro::Task<> _sendHold(double velocity, double acceleration, double jerk);
    static void _requireTargetMatrix(const PoseMatrixRows &matrix);

    ProviderContainer &_container;
    TaskMotionArm _arm;
    TaskMotionPage _page;
    BusyLabelSink _busyLabelSink;
    Timings _timings;
    bool _closed = false;
};

} // namespace kestrix
