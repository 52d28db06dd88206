#pragma once

#include "kestrix_gui_core/models/blocks/block.h"

#include <QColor>
#include <QString>

namespace kestrix {

// How the block page shows block types and blocks: the label, icon and colour of a type, the colour a block
// is drawn in on the canvas, and the one-line summary of its params under its label.
namespace BlockUi {

// "关节移动", "位姿移动", ...
QString label(BlockType type);
// The name of the type's line icon (BlockIcon.qml).
QString icon(BlockType type);
// The type's own colour: what the palette always shows.
QColor typeColor(BlockType type);
// The colour of a block on the canvas: its type's, but deep orange for a pose block planned as a Cartesian path.
QColor color(const Block &block);
// The summary of a block's params: "J2 → -0.500 rad", "X:0.0 Y:0.0 Z:0.2 (JOINT)", "开合度: 28%", ...
QString description(const Block &block);

} // namespace BlockUi

} // namespace kestrix
