/*
 * Runs and stops the program, switches the arm between zero gravity and normal mode, and gives up
 * control when the page goes. A run first ends an open gravity session and stops the previous
 * executor, and starts only if both are confirmed. A program that completes in zero gravity hands
 * its session to the page, which from then on holds it in `_gravitySession` like one it started
 * itself. Commands, sessions and releases made here use the one owner from
 * `ProgramExecutor::owner()`. Coroutines keep local handles to what they wait on, since the page
 * or its members may change meanwhile.
 */
#include "kestrix_gui_core/screens/blocks/block_programming_screen.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/blocks/gravity_compensation_session.h"
#include "kestrix_gui_core/services/blocks/program_executor.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

namespace kestrix {

namespace {

const QString kPreflightTitle = QStringLiteral("暂时不能执行程序");

// Arm command errors are described by their code, others by their general text.
QString describeFailure(const std::exception &error)
{
    if (const auto *command = dynamic_cast<const ArmCommandException *>(&error)) {
        return describeArmCommandError(command->code());
    }
    return displayErrorText(error);
}

QJsonObject enableHold()
{
    return QJsonObject{{"type", "enable_hold"}};
}

} // namespace

void BlockProgrammingScreenState::_setRunning(bool running)
{
    if (running != _running) {
        _running = running;
        // The rows are rebuilt before the signal, so its listeners find them up to date.
        _refreshRows();
        emit runStateChanged();
    }
}

void BlockProgrammingScreenState::_setZeroGravity(bool zeroGravity)
{
    if (zeroGravity != _zeroGravity) {
        _zeroGravity = zeroGravity;
        emit runStateChanged();
        // `exitDialogText` depends on the mode, so an open exit question must read its text again.
        emit dialogsChanged();
    }
}

void BlockProgrammingScreenState::runProgram()
{
    startGuarded(runProgramTask());
}

QCoro::Task<> BlockProgrammingScreenState::runProgramTask()
{
    QPointer<BlockProgrammingScreenState> self(this);
    if (_program.blocks().isEmpty()) {
        // Started without waiting: this task ends while the dialog may still be open.
        startGuarded(showOperationPreflightDialog(_preflight, _container,
                                                  {kPreflightTitle, QStringLiteral("当前程序里还没有积木块。"),
                                                   QStringLiteral("建议先添加动作块，再开始执行。"), std::nullopt}));
        co_return;
    }
    if (!_container.read(activeCommunicatorProvider) || !_coordinator) {
        startGuarded(showOperationPreflightDialog(
            _preflight, _container,
            {kPreflightTitle, QStringLiteral("当前还没有连接机械臂，无法执行程序。"),
             QStringLiteral("建议先连接设备，再执行程序。"), OperationPreflightAction::goConnectionPage}));
        co_return;
    }
    if (_gravitySession) {
        // Command errors have already been shown by `setNormalMode`, so a failure just ends the
        // run here.
        const bool normal = co_await setNormalMode();
        if (!self || !normal) {
            co_return;
        }
    }
    // The end of a run doesn't clear `_executor`, so a finished executor is asked to stop too. The
    // local pointer keeps it alive during the wait.
    if (_executor) {
        const std::shared_ptr<ProgramExecutor> previous = _executor;
        const bool confirmed = co_await previous->stop();
        if (!self) {
            co_return;
        }
        if (!confirmed) {
            showSnackBar(QStringLiteral("上一程序的停止保持未确认，不能开始新程序"));
            co_return;
        }
    }
    // Filled after the waits above, so the run gets the blocks and settings as they are now, not
    // as they were when it was asked for.
    ProgramExecutorSetup setup;
    setup.blocks = _program.blocks();
    setup.coordinator = _coordinator;
    setup.speedMode = _container.read(speedModeProvider);
    setup.jointControlMode = armControlModeCode(_container.read(armControlModeProvider));
    setup.deviceConfig = _container.read(deviceConfigProvider);
    setup.savedTrajectories = _container.read(savedTrajectoriesProvider);

    // The executor may outlive the page (closing lets it finish its stop), so every callback checks for it;
    // the callbacks learn their executor only once it exists.
    auto handle = std::make_shared<std::weak_ptr<ProgramExecutor>>();
    // They hold the executor through a `weak_ptr`: the executor is given these callbacks, and a
    // `shared_ptr` in them would form a cycle that keeps it from being freed.
    ProgramExecutorCallbacks callbacks;
    callbacks.onStart = [self] {
        if (self) {
            self->_setRunning(true);
        }
    };
    callbacks.onBlockStart = [self](int index) {
        if (self) {
            self->_setSelected(index);
        }
    };
    callbacks.onComplete = [self, handle] {
        const std::shared_ptr<ProgramExecutor> finished = handle->lock();
        // The session moves out of the executor, so that the page can end it later through
        // `setNormalMode`.
        std::shared_ptr<GravityCompensationSession> session = finished ? finished->takeGravitySession() : nullptr;
        if (!self) {
            return;
        }
        self->_setRunning(false);
        if (session) {
            self->_gravitySession = std::move(session);
            self->_setZeroGravity(true);
            self->showSnackBar(QStringLiteral("程序执行完成，零重力保持中；可切换普通模式结束"));
        } else {
            self->showSnackBar(QStringLiteral("程序执行完成"));
        }
    };
    callbacks.onError = [self, handle](const QString &text) {
        if (!self) {
            return;
        }
        const std::shared_ptr<ProgramExecutor> failed = handle->lock();
        // After an error the page still counts as running while a stop is pending; an executor
        // already gone counts as not running.
        self->_setRunning(failed && failed->hasPendingStop());
        self->showSnackBar(QStringLiteral("执行错误: ") + text);
    };
    auto executor = std::make_shared<ProgramExecutor>(std::move(setup), std::move(callbacks));
    *handle = executor;
    // Both `handle` and `_executor` are set before `run()`, so a callback raised from within it
    // finds its executor.
    _executor = executor;
    executor->run();
    showSnackBar(QStringLiteral("开始执行程序"));
}

void BlockProgrammingScreenState::stopProgram()
{
    startGuarded(stopProgramTask());
}

QCoro::Task<bool> BlockProgrammingScreenState::stopProgramTask()
{
    QPointer<BlockProgrammingScreenState> self(this);
    // Without an executor there is nothing to confirm, so the stop counts as confirmed and gives
    // the same notice.
    bool confirmed = true;
    if (const std::shared_ptr<ProgramExecutor> executor = _executor) {
        confirmed = co_await executor->stop();
    }
    if (!self) {
        co_return confirmed;
    }
    // An unconfirmed stop leaves the page running and the block selected, so stopping can be tried
    // again.
    _setRunning(!confirmed);
    if (confirmed) {
        _setSelected(std::nullopt);
    }
    showSnackBar(confirmed ? QStringLiteral("程序已停止并保持当前位置") : QStringLiteral("停止保持未得到设备确认"));
    co_return confirmed;
}

QCoro::Task<bool> BlockProgrammingScreenState::setZeroGravityMode()
{
    QPointer<BlockProgrammingScreenState> self(this);
    // A session may outlast the page's own coordinator pointer; its coordinator then serves
    // instead.
    ArmCommandCoordinator *coordinator = _coordinator      ? _coordinator.data()
                                         : _gravitySession ? _gravitySession->coordinator()
                                                           : nullptr;
    if (!coordinator) {
        co_return false;
    }
    // An existing session is reused, so a repeated call waits for the same acknowledgement instead
    // of starting a second operation.
    if (!_gravitySession) {
        _gravitySession = GravityCompensationSession::start(coordinator, ProgramExecutor::owner());
    }
    const std::shared_ptr<GravityCompensationSession> session = _gravitySession;
    try {
        co_await session->waitForAcknowledgement();
    } catch (const std::exception &error) {
        // The session stays in `_gravitySession` after a failure, so `setNormalMode` can still
        // cancel it.
        if (self) {
            showSnackBar(describeFailure(error));
        }
        co_return false;
    }
    // The session may have been ended or replaced during the wait; its late acknowledgement must
    // not switch the flag on.
    if (!self || _gravitySession != session) {
        co_return false;
    }
    _setZeroGravity(true);
    co_return true;
}

// Ends the gravity session first, if there is one, then sends the hold command, which is needed
// for success in either case. If the cancel throws, session and flag stay as they were.
QCoro::Task<bool> BlockProgrammingScreenState::setNormalMode()
{
    QPointer<BlockProgrammingScreenState> self(this);
    QPointer<ArmCommandCoordinator> coordinator = _coordinator      ? _coordinator.data()
                                                  : _gravitySession ? _gravitySession->coordinator()
                                                                    : nullptr;
    if (!coordinator) {
        co_return false;
    }
    try {
        if (const std::shared_ptr<GravityCompensationSession> session = _gravitySession) {
            co_await session->cancelAndConfirm();
            if (!self) {
                co_return false;
            }
            // Drops just the session that was cancelled, not another one stored during the wait.
            if (_gravitySession == session) {
                _gravitySession.reset();
            }
            _setZeroGravity(false);
        }
        // The coordinator can be deleted while the cancel is awaited. Throwing sends this case
        // through the notice below.
        if (!coordinator) {
            throw ArmCommandException(QStringLiteral("coordinator_disposed"));
        }
        co_await coordinator->send(enableHold(), ProgramExecutor::owner());
    } catch (const ArmCommandException &error) {
        if (self) {
            showSnackBar(describeArmCommandError(error.code()));
        }
        co_return false;
    }
    // Needed when there was no session and the flag was not cleared above.
    if (self) {
        _setZeroGravity(false);
    }
    co_return true;
}

void BlockProgrammingScreenState::toggleZeroGravityMode()
{
    startGuarded(_toggleZeroGravityMode());
}

QCoro::Task<> BlockProgrammingScreenState::_toggleZeroGravityMode()
{
    QPointer<BlockProgrammingScreenState> self(this);
    if (_zeroGravity) {
        const bool normal = co_await setNormalMode();
        if (self && normal) {
            showSnackBar(QStringLiteral("已切换到普通模式"));
        }
        co_return;
    }
    const bool zeroGravity = co_await setZeroGravityMode();
    if (self && zeroGravity) {
        showSnackBar(QStringLiteral("已进入零重力模式"));
    }
}

QString BlockProgrammingScreenState::exitDialogText() const
{
    return _zeroGravity ? QStringLiteral("当前处于零重力模式，退出页面前是否切换到普通模式？")
                        : QStringLiteral("退出页面前是否切换到普通模式？");
}

void BlockProgrammingScreenState::_setExitDialogOpen(bool open)
{
    if (open != _exitDialogOpen) {
        _exitDialogOpen = open;
        emit dialogsChanged();
    }
}

void BlockProgrammingScreenState::exitScreen()
{
    if (_exiting) {
        return;
    }
    // Stays set beyond the dialog until a cancel or a failed switch clears it, so closing can't be
    // asked twice.
    _exiting = true;
    _setExitDialogOpen(true);
}

void BlockProgrammingScreenState::answerExit(ExitModeChoice choice)
{
    if (!_exitDialogOpen) {
        return;
    }
    _setExitDialogOpen(false);
    startGuarded(_answerExit(choice));
}

void BlockProgrammingScreenState::answerExit(const QString &choice)
{
    if (choice == QStringLiteral("keepCurrent")) {
        answerExit(ExitModeChoice::keepCurrent);
    } else if (choice == QStringLiteral("switchToNormal")) {
        answerExit(ExitModeChoice::switchToNormal);
    } else {
        // An unknown name counts as cancel, which keeps the page open.
        answerExit(ExitModeChoice::cancel);
    }
}

QCoro::Task<> BlockProgrammingScreenState::_answerExit(ExitModeChoice choice)
{
    QPointer<BlockProgrammingScreenState> self(this);
    if (choice == ExitModeChoice::cancel) {
        _exiting = false;
        co_return;
    }
    if (choice == ExitModeChoice::switchToNormal) {
        const bool normal = co_await setNormalMode();
        if (!self) {
            co_return;
        }
        // If normal mode is not confirmed the page stays open, and `exitScreen` can ask again.
        if (!normal) {
            _exiting = false;
            co_return;
        }
    }
    emit closeRequested();
}

// Static, with its handles passed by value, so it can go on after the page is destroyed. It
// settles the gravity operation first, because the outcome decides whether the owner may be
// released.
QCoro::Task<> BlockProgrammingScreenState::_disposeControl(std::shared_ptr<ProgramExecutor> executor,
                                                           QPointer<ArmCommandCoordinator> coordinator,
                                                           std::shared_ptr<GravityCompensationSession> gravitySession,
                                                           std::shared_ptr<AppLogService> log)
{
    const QString owner = ProgramExecutor::owner();
    bool gravityStillRuns = false;
    if (gravitySession) {
        try {
            co_await gravitySession->cancelAndConfirm();
        } catch (const ArmCommandException &error) {
            if (log) {
                log->warning(QStringLiteral("block_program"),
                             QStringLiteral("关闭积木编程时零重力未能结束: ") + error.code());
            }
            // Without an id there is no operation left to keep the owner for: go on as usual.
            gravityStillRuns = gravitySession->operationId().has_value();
        }
    }
    if (gravityStillRuns) {
        // The program is stopped all the same: once the page is gone nothing else could stop it. Only the
        // owner stays taken, as the gravity operation may still run under it.
        if (executor) {
            // Differs from the usual stop below by the second `false`; this path also ends before
            // `releaseOwner`.
            co_await executor->stop(false, false);
        }
        co_return;
    }
    if (executor) {
        co_await executor->stop(false);
        co_return;
    }
    // The session's coordinator comes first, as the page may since have moved to another arm's;
    // without one, the page's own is used.
    ArmCommandCoordinator *releasing =
        gravitySession && gravitySession->coordinator() ? gravitySession->coordinator() : coordinator.data();
    if (coordinator && releasing) {
        co_await releasing->releaseOwner(owner);
    }
}

} // namespace kestrix
