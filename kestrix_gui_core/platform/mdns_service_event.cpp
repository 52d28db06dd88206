/*
 * Names event kinds through a switch without a default label, so a compiler can warn about an
 * unhandled enumerator.
 */
#include "kestrix_gui_core/platform/mdns_service_event.h"

namespace kestrix {

QString mdnsServiceEventKindName(MdnsServiceEventKind kind)
{
    switch (kind) {
    case MdnsServiceEventKind::found:
        return QStringLiteral("found");
    case MdnsServiceEventKind::resolved:
        return QStringLiteral("resolved");
    case MdnsServiceEventKind::updated:
        return QStringLiteral("updated");
    case MdnsServiceEventKind::lost:
        return QStringLiteral("lost");
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return QStringLiteral("unknown");
}

} // namespace kestrix
