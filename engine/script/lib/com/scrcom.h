// The communication-channel members of the SCR_ script library: declaring emitters and
// receivers on a channel (the call's target instance becomes the endpoint's owner; it must
// sit on a game object), and reading the outcome through a link: the partner's modifier
// and parameter, the concurrent modifier, dissolving a pairing, a channel's decide
// maximum. Links that do not resolve answer null or 0. Main thread.
#pragma once

#include "keel/core/types.h"

class Modifier;
struct ComLinkId;
struct ScriptFunctionRecord;

void SCR_ComEmitter(Modifier* target, ComLinkId* link, s64 channel, s64 parameter);
void SCR_ComReceiver(Modifier* target, ComLinkId* link, s64 channel, s64 evaluationLimit, f32 holdTime,
                     s64 parameter);
void SCR_ComReceiverTo(Modifier* target, Modifier* partner, ComLinkId* link, s64 channel, s64 evaluationLimit,
                       f32 holdTime, s64 parameter);
void SCR_ComInvalidateLink(const ComLinkId* link);
Modifier* SCR_ComGetReceiverMdf(const ComLinkId* link);
Modifier* SCR_ComGetEmitterMdf(const ComLinkId* link);
s64 SCR_ComGetReceiverParam(const ComLinkId* link);
s64 SCR_ComGetEmitterParam(const ComLinkId* link);
Modifier* SCR_ComGetConcurrentMdf(const ComLinkId* link);
// Channels outside 0 to 127 are ignored.
void SCR_ComChannelDecideMax(s64 channel, s64 maximum);

// The channel members' pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* ScrComPairs(u32* count);
