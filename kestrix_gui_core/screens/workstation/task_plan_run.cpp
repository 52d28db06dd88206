/*
 * Prepares a plan's motion steps for the active arm and runs a sequence so that the page's hold on
 * the arm ends with it. startTaskMotion either returns the steps or reports a refusal and returns
 * null; the caller has to test for null first, because runHoldingTaskOwner dereferences the steps
 * right away. The release is started on its own and not awaited.
 */
#include "kestrix_gui_core/screens/workstation/task_plan_run.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/page_action_runner.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

namespace kestrix {

std::shared_ptr<TaskMotionSteps> startTaskMotion(ProviderContainer &container, const TaskMotionPage &page,
                                                 PageActionRunner &actions, QObject *pageObject,
                                                 const TaskMotionTimings &timings, const TaskArmRefusals &refusals)
{
    ArmCommandCoordinator *coordinator = container.read(activeArmCommandCoordinatorProvider);
    if (!coordinator) {
        actions.fail(refusals.noConnection);
        return nullptr;
    }
    const TaskMotionArm arm = TaskMotionArm::capture(container, coordinator);
    if (arm.deviceConfig.endEffectorType() != EndEffectorType::gripper || !arm.deviceConfig.gripperModel()) {
        actions.fail(refusals.noGripper);
        return nullptr;
    }
    // The runner belongs to the page: its labels are set only while the page lives.
    const QPointer<QObject> alive(pageObject);
    PageActionRunner *runner = &actions;
    return std::make_shared<TaskMotionSteps>(
        container, arm, page,
        [alive, runner](const QString &label) {
            if (alive) {
                runner->setBusyLabel(label);
            }
        },
        timings);
}

QCoro::Task<void> runHoldingTaskOwner(std::shared_ptr<TaskMotionSteps> steps,
                                      std::function<QCoro::Task<void>()> sequence)
{
    // Both are copied before the wait: the QPointer turns null if the coordinator is destroyed
    // while the sequence is suspended.
    const QPointer<ArmCommandCoordinator> coordinator = steps->arm().coordinator;
    const QString owner = steps->owner();
    try {
        co_await sequence();
    } catch (const ArmCommandException &failure) {
        if (!failure.preservesControl()) {
            releaseTaskOwner(coordinator, owner);
        }
        throw;
    } catch (...) {
        // A handler cannot contain co_await, so the release is only started here and the rethrow
        // does not wait for it.
        releaseTaskOwner(coordinator, owner);
        throw;
    }
    releaseTaskOwner(coordinator, owner);
}

void releaseTaskOwner(QPointer<ArmCommandCoordinator> coordinator, const QString &owner)
{
    // The lambda takes parameters instead of captures: they are copied into the coroutine frame,
    // whereas captures would die with the temporary lambda while the coroutine is suspended.
    startGuarded([](QPointer<ArmCommandCoordinator> arm, QString owner) -> QCoro::Task<> {
        if (arm) {
            co_await arm->releaseOwner(owner);
        }
    }(coordinator, owner));
}

} // namespace kestrix
