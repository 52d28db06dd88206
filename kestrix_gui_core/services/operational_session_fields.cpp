/*
 * Copies a session's values into an arm connection record by plain assignment, overwriting what
 * these fields held and leaving the record's other fields to the caller.
 */
#include "kestrix_gui_core/services/operational_session_fields.h"

namespace kestrix {

void fillOperationalSessionFields(ArmConnection::Fields &fields, const ArmOperationalSession &session)
{
    fields.resource = session.resource;
    // The names differ on the two sides here and for the tool: connectionId goes to
    // bridgeConnectionId, eefName to toolId.
    fields.bridgeConnectionId = session.connectionId;
    fields.stateEpoch = session.stateEpoch;
    fields.stateSeq = session.stateSeq;
    fields.runtimeId = session.runtimeId;
    fields.toolId = session.eefName;
    fields.anchorId = session.anchorId;
    fields.deviceTAnchor = session.deviceTAnchor;
    fields.validForNs = session.validForNs;
    fields.discreteTargetTtlNs = session.discreteTargetTtlNs;
    fields.streamTargetTtlNs = session.streamTargetTtlNs;
    fields.tfLimitsContract = session.tfLimitsContract;
    fields.cartesianLimits = session.cartesianLimits;
    fields.initialJointPositionsRad = session.initialJointPositionsRad;
}

} // namespace kestrix
