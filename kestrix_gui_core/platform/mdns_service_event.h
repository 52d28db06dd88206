#pragma once

#include "kestrix_gui_core/platform/mdns_service.h"

#include <QMetaType>
#include <QString>

namespace kestrix {

enum class MdnsServiceEventKind { found, resolved, updated, lost };

// One event of a browser's stream: what happened to which service.
struct MdnsServiceEvent {
    MdnsServiceEventKind kind = MdnsServiceEventKind::found;
    MdnsService service;

    bool operator==(const MdnsServiceEvent &other) const = default;
};

// "found", "resolved", "updated" or "lost": the kind as diagnostics record it.
QString mdnsServiceEventKindName(MdnsServiceEventKind kind);

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::MdnsServiceEvent)
