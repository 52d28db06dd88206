#pragma once

#include "kestrix_gui_core/services/workstation/task_motion_steps.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace kestrix {

class ArmCommandCoordinator;
class PageActionRunner;
class ProviderContainer;

// How a task page runs its plan on an arm; the assembly and print-bed pickup pages share it.

// What a page says when its plan cannot start on the active arm.
struct TaskArmRefusals {
    QString noConnection;
    QString noGripper;
};

// The motion steps of one plan run on the active arm, each step's label shown through `actions` while `page`
// lives. Empty, with the refusal given to `actions`, when no arm is connected or it has no gripper. The arm, its
// tool and its settings are fixed here: switching the active arm later moves nothing else.
std::shared_ptr<TaskMotionSteps> startTaskMotion(ProviderContainer &container, const TaskMotionPage &page,
                                                 PageActionRunner &actions, QObject *pageObject,
                                                 const TaskMotionTimings &timings, const TaskArmRefusals &refusals);

// Runs `sequence` on `steps`' arm under the page's owner. The owner is let go when it ends, except after a failure
// that leaves the arm under the page's control, so the operator can act on it.
QCoro::Task<void> runHoldingTaskOwner(std::shared_ptr<TaskMotionSteps> steps,
                                      std::function<QCoro::Task<void>()> sequence);

// Lets the arm go from `owner`; the coordinator may be gone by the time it runs.
void releaseTaskOwner(QPointer<ArmCommandCoordinator> coordinator, const QString &owner);

} // namespace kestrix
