// Communication channels: script modifiers find partners on 128 numbered channels without
// knowing them in advance. Owners declare emitters (offers) and receivers (demands) every
// frame; once per frame ComChannels::Run drops the endpoints that were not declared again,
// lets each receiver evaluate its channel's emitters (both owners are asked through their
// callbacks, events kEventEmitter and kEventReceiver, with the message block as data) and,
// once a channel's candidates are stable, pairs receivers with emitters greedily, best
// weight first, one partner each. A pairing lasts the receiver's hold time.
//
// Scripts hold endpoints as 8-byte links {channel, index, serial}; a link of a freed or
// reused slot never resolves again. The tables are process-wide and belong to no world.
// Main thread only: declarations come from script calls, the run from the engine frame.
#pragma once

#include "engine/base/containers/dynarray.h"
#include "keel/core/types.h"

class Modifier;
struct ComPairing;

// The script value "comlinkid": a copy of an endpoint's first three fields.
struct ComLinkId {
  u16 channel;  // channel number in the low byte; 0xFF00 marks a refused candidate's link
  u16 index;    // slot index in the channel's array
  u32 serial;   // bit 31 set: emitter table
};
static_assert(sizeof(ComLinkId) == 8, "a com link is an 8-byte script value");

struct ComEndpoint {
  static constexpr u16 kStale = 0x1;
  static constexpr u16 kFreed = 0x2;

  u16 channel;
  u16 index;
  u32 serial;
  Modifier* owner;
  Modifier* partner;     // receivers: the only owner whose emitters it accepts; null = any
  Modifier* concurrent;  // receivers: owner of the receiver that held an emitter it wanted
  ComPairing* pairing;
  ComPairing* candidates;  // emitters: the candidate records naming this emitter
  ComEndpoint* next;       // active or free list
  u16 evaluationLimit;     // receivers: evaluations per run (at least one)
  u16 state;
  f32 holdTime;  // receivers: seconds a pairing lasts; 0 or less = until dissolved
  s32 parameter;

  ComLinkId Link() const { return {channel, index, serial}; }
};

// A candidate of a receiver for an emitter and, once chosen, the pairing of both.
struct ComPairing {
  static constexpr u32 kAskAgain = 0xFFFFFFFFu;  // weight bits: evaluate at every run

  ComLinkId receiver;
  ComLinkId emitter;
  ComPairing* next;  // next candidate of the same emitter
  f32 timeLeft;      // seconds, counted down while paired
  u32 weight;        // float bits: 1 / (d^2 + 0.01) as the callbacks left it, or kAskAgain

  bool Refused() const { return (receiver.channel & 0xFF00) != 0; }
};

struct ComChannel {
  static constexpr u16 kGrowStep = 200;
  static constexpr u32 kCandidateStep = 100;
  static constexpr u16 kStable = 0x1;

  u16 count;     // slots in use (never given back, only to the free list)
  u16 capacity;  // allocated slots
  u16 growStep;
  u16 flags;  // emitter records: kStable = no evaluation since the last run
  // The slots, in blocks of growStep that never move, so endpoint pointers stay valid
  // while callbacks declare new endpoints during a run.
  ComEndpoint** blocks;
  ComEndpoint* active;    // live endpoints, newest first
  ComEndpoint* freeList;  // freed slots, reused before the array grows
  u32 serialCounter;
  KeyedArray candidates;  // emitter records: float weight -> ComPairing*, deferred sorting
  s32 decideMax;          // emitter records: a candidate count forcing a decision; 0 none

  ComEndpoint* Slot(u32 index) const { return &blocks[index / growStep][index % growStep]; }
};

class ComChannels {
 public:
  static constexpr u32 kChannelCount = 128;
  static constexpr u32 kEmitterTable = 0;
  static constexpr u32 kReceiverTable = 1;
  static constexpr u32 kEmitterSerialBit = 0x80000000u;
  // Callback events to the emitter's and the receiver's owner.
  static constexpr u32 kEventEmitter = 1000u << 16;
  static constexpr u32 kEventReceiver = 1001u << 16;
  // Message block words.
  static constexpr u32 kAnswerWord = 0;      // in/out: 0 refuse, 1 accept, 2 accept and ask again
  static constexpr u32 kParameterWord = 1;   // the called side's own parameter
  static constexpr u32 kChannelWord = 2;
  static constexpr u32 kWeightWord = 5;      // float, in/out
  static constexpr u32 kOtherOwnerWord = 15; // Ref32 of the other side's owner

  // Once per frame (engine frame step 7); the frame time is FrameTimer::GetDeltaTime().
  static void Run();
  // Frees every pairing, candidate and slot array and empties every channel. Called at
  // script-registry set-up and teardown and after every full world reset. Asked during a
  // run (from a callback), it happens when the run ends. Also installs the task library's
  // release of a task's com link.
  static void Reset();

  // Declares (or refreshes) an endpoint of the owner in the table (kEmitterTable or
  // kReceiverTable) and writes its link. A live link is refreshed: stale bit cleared, new
  // parameter; channel, limit and hold time stay. A channel outside 0..127 is ignored
  // (null, link unchanged); an owner without a game object is refused (null, link cleared).
  static ComEndpoint* Declare(Modifier* owner, u32 table, ComLinkId* link, s32 channel, s32 evaluationLimit,
                              f32 holdTime, s32 parameter);
  // The live endpoint the link designates, or null.
  static ComEndpoint* Lookup(const ComLinkId& link);
  static ComEndpoint* Lookup(u64 link);
  // Frees the endpoint's pairing and clears it on both endpoints it names.
  static void DissolvePairing(ComEndpoint* endpoint);
  // True when the emitter is paired and its receiver is still inside its hold.
  static bool IsEmitterHeld(const ComEndpoint* emitter);
  // Receiver partner change (after declaring): a different partner, or the same one while
  // paired with another owner's emitter, dissolves the pairing and clears the concurrent
  // modifier.
  static void SetPartner(ComEndpoint* receiver, Modifier* partner);
  // An owner going away: its endpoints lose their pairings and their owner (they are never
  // asked again, a declaration through their links makes new ones, and the next run frees
  // them); receivers that saw it as concurrent forget it. Safe during a run.
  static void ForgetOwner(Modifier* owner);
  // Sets a channel's decide maximum; channels outside 0..127 are ignored.
  static void SetDecideMax(s32 channel, s32 maximum);

  // Read access for queries and tests.
  static const ComChannel& Channel(u32 table, u32 channel);
  // The task library's release of a com link (dissolves the pairing of a live endpoint).
  static void ReleaseLink(u64 link);
};
