#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/models/vr/vr_joint_state_message.h"
#include "kestrix_gui_core/providers/joint_states_notifier.h"
#include "kestrix_gui_core/utils/ordered_map.h"

#include <QList>

#include <QString>

#include <optional>

namespace kestrix {

// Which arm a VR hand drives. Stateless.
class VrDualArmRouter {
public:
    // With two arms in dual-arm mode each hand drives its own arm; otherwise only the tracked
    // controller drives the active arm. None for a hand that drives nothing.
    static std::optional<ArmSlot> resolveCommandSlot(const QString &activeController, ArmSlot activeSlot,
                                                     bool dualArmActive, const QString &handName);

    // The joints the headset is shown: those of the active slot, else of the first other connected slot (left,
    // right) whose states hold joints 1 to 6. None when no slot qualifies.
    static std::optional<VrJointStateMessage>
    buildQuestLegacyJointStateMessage(ArmSlot activeSlot, const QList<ArmSlot> &connectedSlots,
                                      const OrderedMap<ArmSlot, JointStates> &jointStatesBySlot, qint64 seq, double ts);

private:
    static std::optional<ArmSlot> _selectQuestDisplaySlot(ArmSlot activeSlot, const QList<ArmSlot> &connectedSlots,
                                                          const OrderedMap<ArmSlot, JointStates> &jointStatesBySlot);
    static std::array<double, 6> _jointArray(const JointStates &joints);
};

} // namespace kestrix
