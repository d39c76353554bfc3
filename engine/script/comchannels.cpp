#include "engine/script/comchannels.h"

#include <cstring>

#include "engine/base/math/vector.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/scripttask.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "keel/memory/ref32.h"

namespace {

struct ComState {
  ComChannel tables[2][ComChannels::kChannelCount];
  // Scripts take the block by reference as a 32-bit reference: it lives in the engine
  // arena (allocated at the first run, kept for the process).
  ScriptStock* message;
  bool running;
  bool resetPending;
};

ComState& Com() {
  static ComState state{};
  return state;
}

u32 ComFloatToBits(f32 f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

bool ComChannelInRange(s32 channel) { return channel >= 0 && channel < static_cast<s32>(ComChannels::kChannelCount); }

ComPairing* ComPairingAt(const KeyedArray& array, u32 i) {
  ComPairing* p;
  std::memcpy(&p, array.PayloadAt(i), sizeof(p));
  return p;
}

void ComFreePairing(ComPairing* p) { mem::AllocatorFree(p); }

// Sets up a zeroed channel record of the table.
void ComInitChannel(ComChannel& c, u32 table) {
  c.growStep = ComChannel::kGrowStep;
  if (table == ComChannels::kEmitterTable) {
    c.candidates.Init(sizeof(ComPairing*), ComChannel::kCandidateStep, false);
    c.candidates.SetFloatKeys(true);
    c.candidates.SetDeferredSort(true);
    c.decideMax = 0;
  }
}

// A slot of the channel: the head of the free list, else the next unused one (the array
// grows by a block when full); null when the channel has no index left.
ComEndpoint* ComTakeSlot(ComChannel& c) {
  if (ComEndpoint* slot = c.freeList) {
    c.freeList = slot->next;
    return slot;
  }
  if (c.count == c.capacity) {
    if (static_cast<u32>(c.capacity) + c.growStep > 0xFFFFu) return nullptr;
    const u32 blockCount = c.capacity / c.growStep;
    auto** blocks = static_cast<ComEndpoint**>(mem::AllocatorAlloc((blockCount + 1) * sizeof(ComEndpoint*), 16));
    auto* block = static_cast<ComEndpoint*>(mem::AllocatorAlloc(c.growStep * sizeof(ComEndpoint), 16));
    if (!blocks || !block) {
      mem::AllocatorFree(blocks);
      mem::AllocatorFree(block);
      return nullptr;
    }
    std::memset(block, 0, c.growStep * sizeof(ComEndpoint));
    if (blockCount) std::memcpy(blocks, c.blocks, blockCount * sizeof(ComEndpoint*));
    blocks[blockCount] = block;
    mem::AllocatorFree(c.blocks);
    c.blocks = blocks;
    c.capacity = static_cast<u16>(c.capacity + c.growStep);
  }
  ComEndpoint* slot = c.Slot(c.count);
  slot->index = c.count;
  ++c.count;
  return slot;
}

// Frees an endpoint the run found stale: its pairing dissolved, out of the active list
// (previous is its predecessor there, or null at the head), onto the free list.
void ComFreeEndpoint(ComChannel& c, ComEndpoint* e, ComEndpoint* previous) {
  ComChannels::DissolvePairing(e);
  if (previous) previous->next = e->next;
  else c.active = e->next;
  e->state = ComEndpoint::kFreed;
  e->next = c.freeList;
  c.freeList = e;
}

// The candidate record of the emitter's list whose receiver link resolves to r, or null.
ComPairing* ComFindCandidate(const ComEndpoint* e, const ComEndpoint* r) {
  for (ComPairing* p = e->candidates; p; p = p->next)
    if (ComChannels::Lookup(p->receiver) == r) return p;
  return nullptr;
}

// Where the owner's game object stands (the world matrix brought up to date first).
mth::Vector3 ComOwnerPosition(Modifier* owner) {
  GameObject* object = owner ? owner->OwnerObject() : nullptr;
  return object ? *object->GetPosition() : mth::Vector3{0.0f, 0.0f, 0.0f};
}

// Asks both owners about the candidate c of receiver r for emitter e. Answers whether the
// run may go on (false: a reset was asked from a callback).
bool ComEvaluate(ComChannel& emitters, ComEndpoint* r, ComEndpoint* e, ComPairing* c, bool isNew) {
  ComState& s = Com();
  c->timeLeft = r->holdTime;
  const mth::Vector3 a = ComOwnerPosition(e->owner);
  const mth::Vector3 b = ComOwnerPosition(r->owner);
  const f32 dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  const f32 weight = 1.0f / (dx * dx + dy * dy + dz * dz + 0.01f);
  u32* w = s.message->words;
  w[ComChannels::kWeightWord] = ComFloatToBits(weight);
  w[ComChannels::kAnswerWord] = 1;
  w[ComChannels::kParameterWord] = static_cast<u32>(e->parameter);
  w[ComChannels::kChannelWord] = e->channel;
  w[ComChannels::kOtherOwnerWord] = Keel::ToRef32(r->owner);
  // The callbacks run scripts: keep what the rest of the evaluation needs.
  Modifier* emitterOwner = e->owner;
  Modifier* receiverOwner = r->owner;
  const s32 receiverParameter = r->parameter;
  const u32 receiverChannel = r->channel;
  emitterOwner->CallCallbacks(ComChannels::kEventEmitter, s.message);
  if (s.resetPending) return false;
  // The callback may have deleted either owner: the pair is then refused.
  if (!e->owner || !r->owner) w[ComChannels::kAnswerWord] = 0;
  if (w[ComChannels::kAnswerWord] != 0) {
    w[ComChannels::kAnswerWord] = 1;
    w[ComChannels::kParameterWord] = static_cast<u32>(receiverParameter);
    w[ComChannels::kChannelWord] = receiverChannel;
    w[ComChannels::kOtherOwnerWord] = Keel::ToRef32(emitterOwner);
    receiverOwner->CallCallbacks(ComChannels::kEventReceiver, s.message);
    if (s.resetPending) return false;
  }
  const u32 answer = w[ComChannels::kAnswerWord];
  if (answer == 0) c->receiver.channel |= 0xFF00;
  c->weight = answer == 2 ? ComPairing::kAskAgain : w[ComChannels::kWeightWord];
  emitters.flags &= ~ComChannel::kStable;
  if (isNew) {
    c->next = e->candidates;
    e->candidates = c;
    emitters.candidates.Insert(c->weight, &c);
  }
  if (answer == 0) {
    ComChannels::DissolvePairing(e);
    ComChannels::DissolvePairing(r);
  }
  return true;
}

// A receiver's search over the channel's emitters; false when a reset was asked.
bool ComSearch(ComChannel& emitters, ComEndpoint* r) {
  u32 count = 0;
  for (ComEndpoint* e = emitters.active; e && r->owner; e = e->next) {
    if (!e->owner || (r->partner && e->owner != r->partner)) continue;
    if (ComChannels::IsEmitterHeld(e)) {
      if (ComEndpoint* holder = ComChannels::Lookup(e->pairing->receiver)) r->concurrent = holder->owner;
      continue;
    }
    ComPairing* c = ComFindCandidate(e, r);
    // Evaluated already (a refused pair waits for the next decision): only "ask again"
    // records are asked again.
    if (c && (c->Refused() || c->weight != ComPairing::kAskAgain)) continue;
    const bool isNew = c == nullptr;
    if (isNew) {
      c = static_cast<ComPairing*>(mem::AllocatorAlloc(sizeof(ComPairing), 16));
      if (!c) return true;
      std::memset(c, 0, sizeof(ComPairing));
      c->receiver = r->Link();
      c->emitter = e->Link();
    }
    if (!ComEvaluate(emitters, r, e, c, isNew)) {
      if (isNew) ComFreePairing(c);  // not linked yet
      return false;
    }
    if (++count >= r->evaluationLimit) break;
  }
  return true;
}

// Pairs the channel's candidates, best weight first.
void ComDecide(ComChannel& emitters) {
  KeyedArray& list = emitters.candidates;
  if (list.Count() == 0) return;
  list.SetDeferredSort(false);
  for (u32 i = list.Count(); i-- > 0;) {
    ComPairing* c = ComPairingAt(list, i);
    ComEndpoint* e = ComChannels::Lookup(c->emitter);
    ComEndpoint* r = ComChannels::Lookup(c->receiver);
    const bool receiverHeld = r && r->pairing && (r->pairing->timeLeft > 0.0f || r->holdTime <= 0.0f);
    if (c->Refused() || !e || !e->candidates || !r || !e->owner || !r->owner || receiverHeld ||
        ComChannels::IsEmitterHeld(e)) {
      ComFreePairing(c);
      continue;
    }
    ComChannels::DissolvePairing(e);
    ComChannels::DissolvePairing(r);
    c->next = nullptr;
    c->timeLeft = r->holdTime;
    e->pairing = c;
    r->pairing = c;
  }
  for (ComEndpoint* e = emitters.active; e; e = e->next) e->candidates = nullptr;
  list.Clear();
  list.SetDeferredSort(true);
}

void ComRunChannel(u32 channel, f32 frameTime) {
  ComState& s = Com();
  ComChannel& emitters = s.tables[ComChannels::kEmitterTable][channel];
  ComChannel& receivers = s.tables[ComChannels::kReceiverTable][channel];
  ComEndpoint* previous = nullptr;
  for (ComEndpoint* r = receivers.active; r;) {
    ComEndpoint* next = r->next;
    if (r->state & ComEndpoint::kStale) {
      ComFreeEndpoint(receivers, r, previous);
      r = next;
      continue;
    }
    r->state |= ComEndpoint::kStale;
    bool search = true;
    if (ComPairing* p = r->pairing) {
      if (r->holdTime <= 0.0f) {
        search = false;
      } else {
        if (p->timeLeft > 0.0f) p->timeLeft -= frameTime;
        search = p->timeLeft <= 0.0f;
      }
    }
    if (search && !ComSearch(emitters, r)) return;
    // Receivers that callbacks declare go to the head of the list, before every receiver
    // visited: r stays the predecessor of the next one.
    previous = r;
    r = r->next;
  }
  previous = nullptr;
  for (ComEndpoint* e = emitters.active; e;) {
    ComEndpoint* next = e->next;
    if (e->state & ComEndpoint::kStale) {
      for (ComPairing* p = e->candidates; p; p = p->next) p->receiver.channel |= 0xFF00;
      e->candidates = nullptr;
      ComFreeEndpoint(emitters, e, previous);
    } else {
      e->state |= ComEndpoint::kStale;
      previous = e;
    }
    e = next;
  }
  // Channel 0's candidates are never found again (its links do not resolve): without a
  // decision at every run they would pile up for as long as endpoints are declared there.
  const bool forced = channel == 0 || (emitters.decideMax != 0 &&
                                       emitters.candidates.Count() >= static_cast<u32>(emitters.decideMax));
  if ((emitters.flags & ComChannel::kStable) || forced) ComDecide(emitters);
  emitters.flags |= ComChannel::kStable;
}

void ComResetNow() {
  ComState& s = Com();
  for (u32 table = 0; table < 2; ++table) {
    for (u32 i = 0; i < ComChannels::kChannelCount; ++i) {
      ComChannel& c = s.tables[table][i];
      // Pairings are named by both endpoints: free each once, from its emitter.
      if (table == ComChannels::kEmitterTable) {
        for (u32 k = 0; k < c.candidates.Count(); ++k) ComFreePairing(ComPairingAt(c.candidates, k));
        for (ComEndpoint* e = c.active; e; e = e->next)
          if (e->pairing) ComFreePairing(e->pairing);
        c.candidates.SetDeferredSort(false);
        c.candidates.Free();
      }
      if (c.growStep) {
        for (u32 b = 0; b < c.capacity / c.growStep; ++b) mem::AllocatorFree(c.blocks[b]);
      }
      mem::AllocatorFree(c.blocks);
      c = ComChannel{};
      ComInitChannel(c, table);
    }
  }
  s.resetPending = false;
}

}  // namespace

void ComChannels::Run() {
  ComState& s = Com();
  if (s.running) return;
  if (!s.message) s.message = static_cast<ScriptStock*>(mem::AllocatorAlloc(sizeof(ScriptStock), 16));
  if (!s.message) return;
  s.running = true;
  std::memset(s.message, 0, sizeof(ScriptStock));
  const f32 frameTime = FrameTimer::GetDeltaTime();
  for (u32 channel = 0; channel < kChannelCount && !s.resetPending; ++channel) ComRunChannel(channel, frameTime);
  s.running = false;
  if (s.resetPending) ComResetNow();
}

void ComChannels::Reset() {
  ScriptTasks::SetComLinkRelease(&ComChannels::ReleaseLink);
  ComState& s = Com();
  if (s.running) {
    s.resetPending = true;
    return;
  }
  ComResetNow();
}

ComEndpoint* ComChannels::Declare(Modifier* owner, u32 table, ComLinkId* link, s32 channel, s32 evaluationLimit,
                                  f32 holdTime, s32 parameter) {
  if (!link || table > kReceiverTable || !ComChannelInRange(channel)) return nullptr;
  if (ComEndpoint* live = Lookup(*link); live && live->owner) {
    live->state &= ~ComEndpoint::kStale;
    live->parameter = parameter;
    return live;
  }
  // The run weighs pairs by the owners' positions: a modifier without a game object (a
  // world-level script, the universe) cannot take part.
  if (!owner || !owner->OwnerObject()) {
    *link = {};
    return nullptr;
  }
  ComChannel& c = Com().tables[table][channel];
  if (c.growStep == 0) ComInitChannel(c, table);
  ComEndpoint* e = ComTakeSlot(c);
  if (!e) {
    *link = {};
    return nullptr;
  }
  const u16 index = e->index;
  std::memset(e, 0, sizeof(ComEndpoint));
  e->index = index;
  e->serial = (c.serialCounter++ & ~kEmitterSerialBit) | (table == kEmitterTable ? kEmitterSerialBit : 0);
  e->channel = static_cast<u16>(channel);
  e->owner = owner;
  if (table == kReceiverTable) {
    e->evaluationLimit = static_cast<u16>(evaluationLimit < 0 ? 0 : (evaluationLimit > 0xFFFF ? 0xFFFF : evaluationLimit));
    e->holdTime = holdTime;
  }
  e->parameter = parameter;
  e->next = c.active;
  c.active = e;
  *link = e->Link();
  return e;
}

ComEndpoint* ComChannels::Lookup(const ComLinkId& link) {
  // Channel 0 never resolves, refused candidates' links (0xFF00 added) included.
  const u32 channel = link.channel & 0xFF;
  if (channel == 0 || channel >= kChannelCount) return nullptr;
  const ComChannel& c = Com().tables[(link.serial & kEmitterSerialBit) ? kEmitterTable : kReceiverTable][channel];
  if (link.index >= c.count) return nullptr;
  ComEndpoint* e = c.Slot(link.index);
  if (e->serial != link.serial || (e->state & ComEndpoint::kFreed)) return nullptr;
  return e;
}

ComEndpoint* ComChannels::Lookup(u64 link) {
  ComLinkId id;
  std::memcpy(&id, &link, sizeof(id));
  return Lookup(id);
}

void ComChannels::DissolvePairing(ComEndpoint* endpoint) {
  ComPairing* p = endpoint ? endpoint->pairing : nullptr;
  if (!p) return;
  if (ComEndpoint* r = Lookup(p->receiver); r && r->pairing == p) r->pairing = nullptr;
  if (ComEndpoint* e = Lookup(p->emitter); e && e->pairing == p) e->pairing = nullptr;
  endpoint->pairing = nullptr;
  ComFreePairing(p);
}

bool ComChannels::IsEmitterHeld(const ComEndpoint* emitter) {
  const ComPairing* p = emitter ? emitter->pairing : nullptr;
  if (!p) return false;
  const ComEndpoint* r = Lookup(p->receiver);
  return r && (p->timeLeft > 0.0f || r->holdTime <= 0.0f);
}

void ComChannels::SetPartner(ComEndpoint* receiver, Modifier* partner) {
  if (!receiver) return;
  if (receiver->partner) {
    bool dissolve = receiver->partner != partner;
    if (!dissolve && receiver->pairing) {
      const ComEndpoint* e = Lookup(receiver->pairing->emitter);
      dissolve = e && e->owner != partner;
    }
    if (dissolve) {
      DissolvePairing(receiver);
      receiver->concurrent = nullptr;
    }
  }
  receiver->partner = partner;
}

void ComChannels::ForgetOwner(Modifier* owner) {
  if (!owner) return;
  for (auto& table : Com().tables) {
    for (ComChannel& c : table) {
      for (ComEndpoint* e = c.active; e; e = e->next) {
        if (e->concurrent == owner) e->concurrent = nullptr;
        if (e->owner != owner) continue;
        DissolvePairing(e);
        e->owner = nullptr;
        e->concurrent = nullptr;
        e->state |= ComEndpoint::kStale;
      }
    }
  }
}

void ComChannels::SetDecideMax(s32 channel, s32 maximum) {
  if (!ComChannelInRange(channel)) return;
  ComChannel& c = Com().tables[kEmitterTable][channel];
  if (c.growStep == 0) ComInitChannel(c, kEmitterTable);
  c.decideMax = maximum;
}

const ComChannel& ComChannels::Channel(u32 table, u32 channel) { return Com().tables[table & 1][channel % kChannelCount]; }

void ComChannels::ReleaseLink(u64 link) { DissolvePairing(Lookup(link)); }
