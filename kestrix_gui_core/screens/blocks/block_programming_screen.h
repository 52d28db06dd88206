#pragma once

#include "kestrix_gui_core/models/blocks/program.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/blocks/block_list_model.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace kestrix {

class ArmCommandCoordinator;

// State of the block programming page (BlockProgrammingScreen.qml): the current program, the selected
// block, the palette of block types the active arm can run, the canvas rows, the program-name text and the
// page's one notice. Every edit builds a new block list and installs a new program (`Program::copyWith`);
// a block the block model refuses is never installed. The page's view creates one; it follows the active
// arm's coordinator and device configuration, never the arm's live state, and releases its subscriptions
// when it goes.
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

private:
    void _install(QList<Block> blocks, std::optional<int> selected);
    void _setSelected(std::optional<int> selected);
    void _refreshRows();
    QString _newBlockId() const;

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
    std::vector<ProviderSubscription> _subscriptions;
};

} // namespace kestrix
