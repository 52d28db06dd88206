#pragma once

#include "kestrix_gui_core/models/blocks/program.h"
#include "kestrix_gui_core/platform/file_chooser.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/blocks/block_list_model.h"
#include "kestrix_gui_core/widgets/operation_preflight_dialog_state.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace kestrix {

class AppLogService;
class ArmCommandCoordinator;
class GravityCompensationSession;
class ProgramExecutor;

// State of the block programming page (BlockProgrammingScreen.qml): the current program, the selected
// block, the palette of block types the active arm can run, the canvas rows, the program texts and the
// page's one notice, and the handlers of its bar: running and stopping the program, zero-gravity and normal
// mode, leaving, program files and information, and recording the arm's position into the selected block.
// Every edit builds a new block list and installs a new program (`Program::copyWith`); a block the block
// model refuses is never installed. The page's view creates one; it follows the active arm's coordinator and
// device configuration, never the arm's live state. When it goes it stops its program (letting an accepted
// motion finish), ends its zero-gravity mode and releases the arm in the background.
class BlockProgrammingScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(kestrix::BlockListModel *blocks READ blocks CONSTANT)
    // One entry per type the palette offers: "type", "label", "icon", "color", "key".
    Q_PROPERTY(QVariantList paletteItems READ paletteItems NOTIFY paletteChanged)
    Q_PROPERTY(int blockCount READ blockCount NOTIFY programChanged)
    // "3 个积木".
    Q_PROPERTY(QString blockCountText READ blockCountText NOTIFY programChanged)
    // -1 when nothing is selected.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    // The label of the selected block's type, empty without a selection.
    Q_PROPERTY(QString selectedTypeLabel READ selectedTypeLabel NOTIFY selectionChanged)
    // The text of the program-name field; the program takes it over on save and in the information dialog.
    Q_PROPERTY(QString nameText READ nameText WRITE setNameText NOTIFY nameTextChanged)
    Q_PROPERTY(bool running READ running NOTIFY runStateChanged)
    Q_PROPERTY(bool zeroGravity READ zeroGravity NOTIFY runStateChanged)
    Q_PROPERTY(bool hasCoordinator READ hasCoordinator NOTIFY coordinatorChanged)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger CONSTANT)
    Q_PROPERTY(kestrix::OperationPreflightDialogState *preflight READ preflight CONSTANT)
    // The exit question ("退出积木编程") while it is open, with its text for the current mode.
    Q_PROPERTY(bool exitDialogOpen READ exitDialogOpen NOTIFY dialogsChanged)
    Q_PROPERTY(QString exitDialogText READ exitDialogText NOTIFY dialogsChanged)
    // The "新建程序" question while it is open.
    Q_PROPERTY(bool newDialogOpen READ newDialogOpen NOTIFY dialogsChanged)
    // The "程序信息" dialog while it is open; its fields edit the author and description texts.
    Q_PROPERTY(bool infoDialogOpen READ infoDialogOpen NOTIFY dialogsChanged)
    Q_PROPERTY(QString authorText READ authorText WRITE setAuthorText NOTIFY infoTextChanged)
    // The "上传到应用商城" question while it is open, with its lines (the upload copy's values, the question).
    Q_PROPERTY(bool uploadDialogOpen READ uploadDialogOpen NOTIFY dialogsChanged)
    Q_PROPERTY(QStringList uploadDialogLines READ uploadDialogLines NOTIFY dialogsChanged)
    // The trajectory teaching page, shown above this one while it is open.
    Q_PROPERTY(bool teachingOpen READ teachingOpen NOTIFY dialogsChanged)
    Q_PROPERTY(QString descriptionText READ descriptionText WRITE setDescriptionText NOTIFY infoTextChanged)

public:
    static inline const QString kNoticeFamily = QStringLiteral("blocks.notice");
    static constexpr std::chrono::milliseconds kNoticeDuration{2000};

    // Takes the container of the application's provider scope (as QML creates it) and starts a new program.
    explicit BlockProgrammingScreenState(QObject *parent = nullptr);
    // Starts with `initialProgram`, or a new one when none is given.
    explicit BlockProgrammingScreenState(ProviderContainer &container,
                                         std::optional<Program> initialProgram = std::nullopt,
                                         QObject *parent = nullptr);
    ~BlockProgrammingScreenState() override;

    // The program a new page starts with: id the current time in milliseconds, "新程序", "Anonymous".
    static Program newProgram();

    const Program &program() const { return _program; }
    std::optional<int> selectedBlock() const { return _selected; }
    BlockListModel *blocks() { return &_blocks; }
    QVariantList paletteItems() const;
    int blockCount() const { return static_cast<int>(_program.blocks().size()); }
    QString blockCountText() const;
    int selectedIndex() const { return _selected.value_or(-1); }
    QString selectedTypeLabel() const;
    QString nameText() const { return _nameText; }
    void setNameText(const QString &text);
    const QString &authorText() const { return _authorText; }
    const QString &descriptionText() const { return _descriptionText; }
    bool running() const { return _running; }
    bool zeroGravity() const { return _zeroGravity; }
    bool hasCoordinator() const;
    ArmCommandCoordinator *coordinator() const;
    SnackBarMessenger *messenger() { return &_messenger; }
    ProviderContainer &container() const { return _container; }
    OperationPreflightDialogState *preflight() { return &_preflight; }
    bool exitDialogOpen() const { return _exitDialogOpen; }
    QString exitDialogText() const;
    bool newDialogOpen() const { return _newDialogOpen; }
    bool infoDialogOpen() const { return _infoDialogOpen; }
    bool uploadDialogOpen() const { return _uploadCopy.has_value(); }
    QStringList uploadDialogLines() const;
    void setAuthorText(const QString &text);
    void setDescriptionText(const QString &text);
    bool exiting() const { return _exiting; }
    ProgramExecutor *executor() const { return _executor.get(); }
    // The file dialogs used by open and save; the host's plug-in unless a test gives its own.
    void setFileChooser(FileChooser *chooser) { _fileChooser = chooser; }

    // The answers of the exit question, in the order of its buttons.
    enum class ExitModeChoice { cancel, keepCurrent, switchToNormal };

    // Running and modes. Each returns at once; what it does reaches the page through its properties and
    // notices.
    Q_INVOKABLE void runProgram();
    Q_INVOKABLE void stopProgram();
    Q_INVOKABLE void toggleZeroGravityMode();
    // The back button and every other way of closing the page: asks how to leave, once at a time.
    Q_INVOKABLE void exitScreen();
    // The exit question's answer; dismissing it answers cancel.
    void answerExit(ExitModeChoice choice);
    // The same by name, for the view: "cancel", "keepCurrent" or "switchToNormal".
    Q_INVOKABLE void answerExit(const QString &choice);
    // Complete with whether the arm is in the asked mode.
    QCoro::Task<bool> setZeroGravityMode();
    QCoro::Task<bool> setNormalMode();
    QCoro::Task<> runProgramTask();
    QCoro::Task<bool> stopProgramTask();

    // Program files and information.
    Q_INVOKABLE void newProgramRequested();
    Q_INVOKABLE void answerNewProgram(bool confirmed);
    Q_INVOKABLE void loadProgram();
    Q_INVOKABLE void saveProgram();
    QCoro::Task<> loadProgramTask();
    QCoro::Task<> saveProgramTask();
    Q_INVOKABLE void editProgramInfo();
    // "保存" of the information dialog, or, with false, "取消" and dismissing.
    Q_INVOKABLE void answerProgramInfo(bool save);
    // Replaces the program by the one a `QVariant` of `Program` holds (the store's choice), as loading does.
    Q_INVOKABLE void openProgram(const QVariant &program);
    // Checks the program with the texts of the fields as the store would read it, then asks before uploading.
    Q_INVOKABLE void uploadApp();
    // "上传" (true) or "取消" and dismissing (false) of the upload question.
    Q_INVOKABLE void answerUpload(bool upload);
    QCoro::Task<> answerUploadTask(bool upload);

    // Recording the arm's position into the selected block.
    Q_INVOKABLE void recordAllJoints();
    Q_INVOKABLE void recordJointAngle(int jointId);
    Q_INVOKABLE void recordCurrentPose();
    // Opens the teaching page above this one; when it has closed (`trajectoryTeachingClosed`), a newly
    // saved trajectory becomes the selected play-trajectory block's choice.
    Q_INVOKABLE void openTrajectoryTeaching();
    Q_INVOKABLE void trajectoryTeachingClosed();
    bool teachingOpen() const { return _teachingCountBefore.has_value(); }

    // Appends a block of the type with its default params (a pose block at the arm's current pose when
    // one is known) and selects it.
    void addBlock(BlockType type);
    Q_INVOKABLE void addBlock(const QString &typeName);
    // Removes the block at the position and clears the selection; a position out of range changes nothing.
    Q_INVOKABLE void deleteBlock(int position);
    // The properties panel's delete: the selected block.
    Q_INVOKABLE void deleteSelectedBlock();
    // Puts the block at the position; the selection stays. A position out of range changes nothing.
    void updateBlock(int position, const Block &block);
    // Moves the block at `from` to `to` (counted after it was taken out) and selects it there.
    Q_INVOKABLE void reorderBlocks(int from, int to);
    Q_INVOKABLE void selectBlock(int position);
    // The page's one notice: replaces every other one, shows for 2 s.
    void showSnackBar(const QString &text);

signals:
    void paletteChanged();
    void programChanged();
    void selectionChanged();
    void nameTextChanged();
    void runStateChanged();
    void coordinatorChanged();
    void dialogsChanged();
    void infoTextChanged();
    // The operator chose to leave: the page's host closes it.
    void closeRequested();

private:
    void _install(QList<Block> blocks, std::optional<int> selected);
    void _setSelected(std::optional<int> selected);
    void _refreshRows();
    QString _newBlockId() const;
    void _replaceSelected(const Block &block);
    // The selected block when it is of the type, else none.
    const Block *_selectedOfType(BlockType type) const;
    void _resetProgram(Program program);
    void _setRunning(bool running);
    void _setZeroGravity(bool zeroGravity);
    void _setExitDialogOpen(bool open);
    QCoro::Task<> _answerExit(ExitModeChoice choice);
    QCoro::Task<> _toggleZeroGravityMode();
    FileChooser *_chooser() const;
    // The current program under the texts of the name, author and description fields.
    Program _programWithFieldTexts() const;
    static QCoro::Task<> _disposeControl(std::shared_ptr<ProgramExecutor> executor,
                                         QPointer<ArmCommandCoordinator> coordinator,
                                         std::shared_ptr<GravityCompensationSession> gravitySession,
                                         std::shared_ptr<AppLogService> log);

    ProviderContainer &_container;
    Program _program;
    std::optional<int> _selected;
    bool _running = false;
    bool _zeroGravity = false;
    bool _hasGripper = false;
    QPointer<ArmCommandCoordinator> _coordinator;
    QString _nameText;
    QString _authorText;
    QString _descriptionText;
    BlockListModel _blocks;
    SnackBarMessenger _messenger;
    OperationPreflightDialogState _preflight;
    bool _exiting = false;
    bool _exitDialogOpen = false;
    bool _newDialogOpen = false;
    bool _infoDialogOpen = false;
    QString _infoNameBefore;
    // The program the upload question is about while it is open.
    std::optional<Program> _uploadCopy;
    std::shared_ptr<ProgramExecutor> _executor;
    std::shared_ptr<GravityCompensationSession> _gravitySession;
    QPointer<FileChooser> _fileChooser;
    // The number of saved trajectories when the teaching page opened; none while it is closed.
    std::optional<qsizetype> _teachingCountBefore;
    std::vector<ProviderSubscription> _subscriptions;
};

} // namespace kestrix
