/*
 * Maps each remedy to its button text; a value outside the enumeration falls past the switch and
 * gives an empty string.
 */
#include "kestrix_gui_core/models/operation_preflight_blocker.h"

namespace kestrix {

QString label(OperationPreflightAction action)
{
    switch (action) {
    case OperationPreflightAction::goConnectionPage:
        return QStringLiteral("去连接页");
    case OperationPreflightAction::disconnectRobot:
        return QStringLiteral("先断开");
    }
    return {};
}

} // namespace kestrix
