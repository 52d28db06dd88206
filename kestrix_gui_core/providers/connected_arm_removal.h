#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"

#include <QList>
#include <QSet>
#include <QString>

// Steps shared by the two places that forget connected arms in the robot state providers: the shell's
// disconnect (which clears every per-arm map and keeps the coordinators cached) and the end-effector
// applier's release (which clears only the connection maps and drops the coordinators). Each caller runs
// these steps where its own order of provider updates puts them.

namespace kestrix {

class ProviderContainer;
class RobotCommunicator;

// Takes the arm ids out of the arm-id maps of connections, communicators and session statuses: the three
// copies are made first, then stored in that order.
void removeArmIdsFromConnectionMaps(ProviderContainer &container, const QList<QString> &armIds);

// Takes the slots out of the slot maps of connections and communicators: both copies first, then both stored.
void removeSlotsFromConnectionMaps(ProviderContainer &container, const QList<ArmSlot> &armSlots);

// Every link a robot state provider still names (by slot, by arm id, the single communicator). Published links
// belong to the providers; a closed link none of them names any more is its remover's to delete.
QSet<RobotCommunicator *> publishedCommunicators(ProviderContainer &container);

} // namespace kestrix
