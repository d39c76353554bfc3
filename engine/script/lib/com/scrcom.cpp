/*
 * Lets scripts pair an emitting and a receiving modifier over a numbered channel. The declaring
 * functions hand a script's link id to ComChannels, which keeps the endpoints; later calls look
 * that id up afresh, so a link that no longer resolves gives null or 0. Most getters go from the
 * link's endpoint through its pairing to the side asked for. ScrComPairs lists the natives with
 * their script numbers for registration.
 */
#include "engine/script/lib/com/scrcom.h"

#include "engine/script/comchannels.h"
#include "engine/script/scriptadapter.h"

namespace {

// The endpoint at one side of the link's pairing, or null.
ComEndpoint* ComPairedSide(const ComLinkId* link, bool receiver) {
  // The pairing holds the ids of both sides, so a link of either side finds both the emitter and
  // the receiver. The final lookup can fail too, which is why callers test the result.
  const ComEndpoint* e = link ? ComChannels::Lookup(*link) : nullptr;
  if (!e || !e->pairing) return nullptr;
  return ComChannels::Lookup(receiver ? e->pairing->receiver : e->pairing->emitter);
}

// Script integers have 64 bits and channel values 32; the low 32 bits are kept, so 0x100000001
// becomes 1.
s32 ComNarrow(s64 v) { return static_cast<s32>(v); }

}  // namespace

void SCR_ComEmitter(Modifier* target, ComLinkId* link, s64 channel, s64 parameter) {
  // An emitter has no evaluation limit or hold time of its own, so both are passed as zero.
  ComChannels::Declare(target, ComChannels::kEmitterTable, link, ComNarrow(channel), 0, 0.0f, ComNarrow(parameter));
}

void SCR_ComReceiver(Modifier* target, ComLinkId* link, s64 channel, s64 evaluationLimit, f32 holdTime,
                     s64 parameter) {
  ComChannels::Declare(target, ComChannels::kReceiverTable, link, ComNarrow(channel), ComNarrow(evaluationLimit),
                       holdTime, ComNarrow(parameter));
}

void SCR_ComReceiverTo(Modifier* target, Modifier* partner, ComLinkId* link, s64 channel, s64 evaluationLimit,
                       f32 holdTime, s64 parameter) {
  ComEndpoint* r = ComChannels::Declare(target, ComChannels::kReceiverTable, link, ComNarrow(channel),
                                        ComNarrow(evaluationLimit), holdTime, ComNarrow(parameter));
  // A live emitter link names no receiver: only receivers get a partner.
  if (r && !(r->serial & ComChannels::kEmitterSerialBit)) ComChannels::SetPartner(r, partner);
}

void SCR_ComInvalidateLink(const ComLinkId* link) {
  if (link) ComChannels::DissolvePairing(ComChannels::Lookup(*link));
}

Modifier* SCR_ComGetReceiverMdf(const ComLinkId* link) {
  const ComEndpoint* r = ComPairedSide(link, true);
  return r ? r->owner : nullptr;
}

Modifier* SCR_ComGetEmitterMdf(const ComLinkId* link) {
  const ComEndpoint* e = ComPairedSide(link, false);
  return e ? e->owner : nullptr;
}

s64 SCR_ComGetReceiverParam(const ComLinkId* link) {
  // 0 is also a legal parameter; the matching modifier getter tells an unpaired link from a zero.
  const ComEndpoint* r = ComPairedSide(link, true);
  return r ? r->parameter : 0;
}

s64 SCR_ComGetEmitterParam(const ComLinkId* link) {
  const ComEndpoint* e = ComPairedSide(link, false);
  return e ? e->parameter : 0;
}

Modifier* SCR_ComGetConcurrentMdf(const ComLinkId* link) {
  // Read from the link's own endpoint, so unlike the getters above it needs no pairing.
  const ComEndpoint* e = link ? ComChannels::Lookup(*link) : nullptr;
  return e ? e->concurrent : nullptr;
}

void SCR_ComChannelDecideMax(s64 channel, s64 maximum) {
  ComChannels::SetDecideMax(ComNarrow(channel), ComNarrow(maximum));
}

// The native's identifier also becomes the registered name, so renaming a function changes its
// record.
#define SCR_COM_PAIR(number, native, options) \
  ScriptFunctionPair<&native, options>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* ScrComPairs(u32* count) {
  // Given to the three natives whose first parameter is the target modifier.
  constexpr u32 kTarget = kScriptAdapterTargetInstance;
  static const ScriptFunctionRecord kPairs[] = {
      SCR_COM_PAIR(7800, SCR_ComEmitter, kTarget),
      SCR_COM_PAIR(7801, SCR_ComReceiver, kTarget),
      SCR_COM_PAIR(7802, SCR_ComGetReceiverMdf, 0),
      SCR_COM_PAIR(7803, SCR_ComGetEmitterMdf, 0),
      SCR_COM_PAIR(7804, SCR_ComInvalidateLink, 0),
      SCR_COM_PAIR(7806, SCR_ComChannelDecideMax, 0),
      SCR_COM_PAIR(7807, SCR_ComReceiverTo, kTarget),
      SCR_COM_PAIR(7808, SCR_ComGetConcurrentMdf, 0),
      SCR_COM_PAIR(7809, SCR_ComGetReceiverParam, 0),
      SCR_COM_PAIR(7810, SCR_ComGetEmitterParam, 0),
  };
  return ScriptPairTable(kPairs, count);
}

#undef SCR_COM_PAIR
