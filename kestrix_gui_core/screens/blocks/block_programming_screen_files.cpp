/*
 * Moves whole programs in and out of the page: from and to files, from the store's choice, and up
 * to the store. Whatever replaces the program goes through `_resetProgram`, which also refills the
 * text fields and clears the selection; saving and uploading work on copies and leave `_program`
 * as it is. The text fields are drafts that the information dialog's save writes into `_program`.
 * Outgoing copies are serialized and read back first, so that an unreadable one is refused early.
 * The coroutines test a `QPointer` to the page after waiting, as it may be deleted meanwhile.
 */
#include "kestrix_gui_core/screens/blocks/block_programming_screen.h"

#include "kestrix_gui_core/platform/file_chooser.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/services/app_store_service.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/file_size_limit_exception.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <utility>

namespace kestrix {

namespace {

// 10,485,760 bytes. The refusal text in `loadProgramTask` spells the limit out as 10 MiB, so the
// two must change together.
constexpr qint64 kProgramFileLimit = 10 * 1024 * 1024;
const QStringList kProgramExtensions{QStringLiteral("arm"), QStringLiteral("json")};

// Blank text becomes no description rather than an empty one: "  " gives none, " a " gives "a".
std::optional<QString> descriptionOf(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

// A chooser set on the page wins while it exists; once destroyed, the `QPointer` is null and the
// registry is asked. The result can be null, which both callers turn into a failure notice.
FileChooser *BlockProgrammingScreenState::_chooser() const
{
    if (_fileChooser) {
        return _fileChooser;
    }
    return PlatformRegistry::instance().lookup<FileChooser>(QString::fromUtf8(FileChooser::kChannel));
}

void BlockProgrammingScreenState::setAuthorText(const QString &text)
{
    if (text != _authorText) {
        _authorText = text;
        emit infoTextChanged();
    }
}

void BlockProgrammingScreenState::setDescriptionText(const QString &text)
{
    if (text != _descriptionText) {
        _descriptionText = text;
        emit infoTextChanged();
    }
}

// The selection is cleared before the rows are rebuilt and the signals sent: an old index such as
// 4 need not exist in a program of two blocks.
void BlockProgrammingScreenState::_resetProgram(Program program)
{
    _program = std::move(program);
    setNameText(_program.name());
    setAuthorText(_program.author());
    setDescriptionText(_program.description().value_or(QString()));
    _selected.reset();
    _refreshRows();
    emit programChanged();
    emit selectionChanged();
}

void BlockProgrammingScreenState::newProgramRequested()
{
    // Without blocks the program is replaced unasked, though typed texts are reset too; otherwise
    // `answerNewProgram` does the replacing.
    if (_program.blocks().isEmpty()) {
        _resetProgram(newProgram());
        return;
    }
    _newDialogOpen = true;
    emit dialogsChanged();
}

void BlockProgrammingScreenState::answerNewProgram(bool confirmed)
{
    if (!_newDialogOpen) {
        return;
    }
    _newDialogOpen = false;
    emit dialogsChanged();
    if (confirmed) {
        _resetProgram(newProgram());
    }
}

void BlockProgrammingScreenState::loadProgram()
{
    startGuarded(loadProgramTask());
}

QCoro::Task<> BlockProgrammingScreenState::loadProgramTask()
{
    QPointer<BlockProgrammingScreenState> self(this);
    QPointer<FileChooser> chooser = _chooser();
    try {
        // Thrown inside the `try` so that a missing chooser gets the same notice as a failed read
        // or parse.
        if (!chooser) {
            throw KestrixException(QStringLiteral("文件选择器不可用"));
        }
        const std::optional<QString> path = co_await chooser->pickFile(kProgramExtensions);
        if (!self || !path) {
            co_return;
        }
        QString text;
        try {
            text = co_await readStringWithLimit(*path, kProgramFileLimit);
        } catch (const FileSizeLimitException &) {
            throw FormatException(QStringLiteral("程序文件不能超过 10 MiB"));
        }
        // Parsed into a local before the page is touched: a malformed file throws here and the
        // current program stays.
        Program loaded = Program::deserialize(text);
        if (!self) {
            co_return;
        }
        _resetProgram(std::move(loaded));
        showSnackBar(QStringLiteral("程序已加载: ") + _program.name());
    } catch (const std::exception &error) {
        if (self) {
            showSnackBar(QStringLiteral("加载失败: ") + displayErrorText(error));
        }
    }
}

void BlockProgrammingScreenState::saveProgram()
{
    startGuarded(saveProgramTask());
}

QCoro::Task<> BlockProgrammingScreenState::saveProgramTask()
{
    QPointer<BlockProgrammingScreenState> self(this);
    const QString name = _nameText.trimmed();
    if (name.isEmpty()) {
        showSnackBar(QStringLiteral("请输入程序名称"));
        co_return;
    }
    // Taken before the file dialog opens, so edits made meanwhile don't reach the file. Of the
    // fields, just the name is used here; author and description come from `_program`.
    const Program copy = _program.copyWith(ProgramChanges{.name = name});
    try {
        // A trial read: the result is dropped and what counts is whether it throws, before the
        // operator is asked for a path.
        Program::deserialize(copy.serialize());
    } catch (const std::exception &error) {
        showSnackBar(QStringLiteral("保存失败: ") + displayErrorText(error));
        co_return;
    }
    QPointer<FileChooser> chooser = _chooser();
    try {
        if (!chooser) {
            throw KestrixException(QStringLiteral("文件选择器不可用"));
        }
        const std::optional<QString> path = co_await chooser->pickSavePath(
            QStringLiteral("保存程序"), name + QStringLiteral(".arm"), kProgramExtensions);
        if (!self || !path) {
            co_return;
        }
        // A failed write keeps the file it would have replaced.
        co_await writeStringAtomically(*path, copy.serialize());
        if (self) {
            showSnackBar(QStringLiteral("程序已保存: ") + name);
        }
    } catch (const std::exception &error) {
        if (self) {
            showSnackBar(QStringLiteral("保存失败: ") + displayErrorText(error));
        }
    }
}

void BlockProgrammingScreenState::editProgramInfo()
{
    // The name field may already differ from the program's name, so its text is kept for a cancel;
    // the other two fields start from the program.
    _infoNameBefore = _nameText;
    setAuthorText(_program.author());
    setDescriptionText(_program.description().value_or(QString()));
    _infoDialogOpen = true;
    emit dialogsChanged();
}

void BlockProgrammingScreenState::answerProgramInfo(bool save)
{
    if (!_infoDialogOpen) {
        return;
    }
    _infoDialogOpen = false;
    emit dialogsChanged();
    if (!save) {
        // With program name "A", "B" in the field on opening and "C" typed in the dialog,
        // cancelling brings back "B", not "A".
        setNameText(_infoNameBefore);
        setAuthorText(_program.author());
        setDescriptionText(_program.description().value_or(QString()));
        return;
    }
    _program = _programWithFieldTexts();
    emit programChanged();
    showSnackBar(QStringLiteral("程序信息已更新"));
}

Program BlockProgrammingScreenState::_programWithFieldTexts() const
{
    return _program.copyWith(ProgramChanges{
        .name = _nameText.trimmed(), .author = _authorText.trimmed(), .description = descriptionOf(_descriptionText)});
}

void BlockProgrammingScreenState::openProgram(const QVariant &program)
{
    // The type must match exactly, as the cast reads the variant's raw storage; a variant of
    // another type changes nothing.
    if (program.metaType() == QMetaType::fromType<Program>()) {
        _resetProgram(*static_cast<const Program *>(program.constData()));
    }
}

void BlockProgrammingScreenState::uploadApp()
{
    if (_program.blocks().isEmpty()) {
        showSnackBar(QStringLiteral("请先添加积木块"));
        return;
    }
    if (_nameText.trimmed().isEmpty()) {
        showSnackBar(QStringLiteral("请输入程序名称"));
        return;
    }
    Program copy = _programWithFieldTexts();
    try {
        // The store reads what it receives as a program file: send nothing its reader would refuse.
        Program::deserialize(copy.serialize());
    } catch (const std::exception &error) {
        showSnackBar(QStringLiteral("上传出错: ") + displayErrorText(error));
        return;
    }
    // Holding a copy is what makes the question open. Later edits to the fields or blocks don't
    // change what is uploaded.
    _uploadCopy = std::move(copy);
    emit dialogsChanged();
}

QStringList BlockProgrammingScreenState::uploadDialogLines() const
{
    if (!_uploadCopy) {
        return {};
    }
    QStringList lines{QStringLiteral("名称: ") + _uploadCopy->name(), QStringLiteral("作者: ") + _uploadCopy->author(),
                      QStringLiteral("积木数量: %1").arg(_uploadCopy->blocks().size())};
    if (_uploadCopy->description()) {
        lines << QStringLiteral("描述: ") + *_uploadCopy->description();
    }
    lines << QStringLiteral("确定要上传到应用商城吗？");
    return lines;
}

void BlockProgrammingScreenState::answerUpload(bool upload)
{
    startGuarded(answerUploadTask(upload));
}

QCoro::Task<> BlockProgrammingScreenState::answerUploadTask(bool upload)
{
    if (!_uploadCopy) {
        co_return;
    }
    // Takes the copy and closes the question in one step, so a second answer finds nothing and one
    // question leads to at most one upload.
    const Program copy = *std::exchange(_uploadCopy, std::nullopt);
    emit dialogsChanged();
    if (!upload) {
        co_return;
    }
    QPointer<BlockProgrammingScreenState> self(this);
    showSnackBar(QStringLiteral("正在上传..."));
    QString notice;
    try {
        const bool accepted = co_await AppStoreService::uploadApp(copy);
        notice =
            accepted ? QStringLiteral("上传成功！其他用户可以下载你的程序了") : QStringLiteral("上传失败，请稍后重试");
    } catch (const std::exception &error) {
        notice = QStringLiteral("上传出错: ") + displayErrorText(error);
    }
    if (self) {
        showSnackBar(notice);
    }
}

} // namespace kestrix
