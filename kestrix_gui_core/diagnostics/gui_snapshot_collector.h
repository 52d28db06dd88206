#pragma once

#include "kestrix_gui_core/utils/ordered_variant_map.h"

class QQuickItem;
class QQuickWindow;

namespace kestrix {

// Describes what an automated driver needs of the window: its logical size, every interactive control (kind,
// stable id, label, enabled and visible state, rectangle, value) and every visible text, walking the item tree
// below `root` (the window's content item, popups and dialogs included) depth-first in child order.
//
// Controls are recognised by their Qt Quick Controls type: buttons, round (floating) buttons, tool buttons,
// text fields, sliders, combo boxes (dropdowns), switches and check boxes, item delegates (list tiles), menu
// items, tab buttons (navigation), expansion tiles, mouse and pinch areas (gestures). An item that carries a
// `Diag.key` but is no control itself and handles taps with a mouse area of its own is described as that
// gesture under its key. Pages of a StackView and open popups are the routes: a control of a route under an
// open modal popup is not current and so not enabled.
//
// Keys of the result: "window", "controls", "texts", "duplicate_ids" (in that order).
OrderedVariantMap collectGuiSnapshot(QQuickItem *root);

} // namespace kestrix
