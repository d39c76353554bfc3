// Event key lists and clip signals. A clip carries an event key list: blocks of timed keys
// by block id. Block 60000 is the clip's segment table (each key's start and length give one
// segment); blocks 60000 to 65535 are not signal blocks; every other block holds signal keys.
// While a clip plays, a signal tracker opens one signal instance for each key whose time
// range the playback enters, updates it while the playback stays inside and closes it when
// the playback leaves; the instances live in the signal set of the modifier that plays the
// clip, which cleans the set once per frame. Main thread.
#pragma once

#include "engine/anim/events/eventaction.h"
#include "engine/base/containers/array.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/core/types.h"
#include "keel/pattern/map.h"

class DataFileHeader;
class GameObject;
class StreamReader;

// A timed key: an event action whose first two words are the start and the length in
// seconds (as f32 bits) and whose mask is the set of instance states the payload sees
// (bit 0x1 entered, bit 0x2 ended). Copies share the payload.
class SignalKey : public EventAction {
 public:
  f32 Start() const;
  f32 Length() const;
  u32 Flags() const { return mask; }
  // Reads one key in the reader's byte order (the header gives the file version that the
  // sound payload's layout depends on). False for a kind other than 0 or 1 and for a stream
  // that ends first.
  bool Read(StreamReader& reader, const DataFileHeader& header);
};

// One block of keys; the keys are owned (created and freed by the key list).
struct EventKeyBlock {
  u32 id;
  u32 keyCount;
  SignalKey* keys;
};

struct EventKeyList {
  static constexpr u32 kSegmentBlock = 60000;
  static constexpr u32 kFirstReservedBlock = 60000;
  static constexpr u32 kLastReservedBlock = 65535;
  // The leading tag of lists that carry a version word.
  static constexpr u16 kVersionTag = 0xC0DE;
  // The least bytes a block and a key take in the stream.
  static constexpr u32 kLeastBlockBytes = 8;
  static constexpr u32 kLeastKeyBytes = 20;

  EventKeyList() = default;
  ~EventKeyList() { Free(); }
  EventKeyList(const EventKeyList&) = delete;
  EventKeyList& operator=(const EventKeyList&) = delete;

  // Reads a list into this empty list from the reader's position, never past the header's
  // payload. A tag of 0xC0DE is followed by a version word; any other tag by the block count
  // at once. A count of 0 leaves the list as it is. False, with the list emptied, when a
  // count is beyond the bytes left, a key is of a kind without a reader (the stream cannot
  // be read on) or the data ends early.
  bool Load(StreamReader& reader, const DataFileHeader& header);
  // The first block with that id, or null.
  const EventKeyBlock* FindBlock(u32 blockId) const;
  static bool IsSignalBlock(u32 blockId) { return blockId < kFirstReservedBlock || blockId > kLastReservedBlock; }
  // Frees every block's keys and the blocks.
  void Free();

  u32 version = 0;
  Array<EventKeyBlock> blocks;
};

// One occurrence of a signal key entered by playback: a running event-action record. Its
// flags are the state bits, its start marker the weight of the producing clip (1 at
// creation, 0 after each cleanup), spare[0] the animation handle (-1 once ended) and
// spare[1] the invoking action (0xFFFF for none); value is the key's index in its block.
using SignalInstance = RunningEventAction;

namespace signalstate {
constexpr u32 kEntered = 0x1;
constexpr u32 kEnded = 0x2;
constexpr u32 kStopped = 0x4;
}  // namespace signalstate

class SignalTracker;

// The instances of one playing owner, one entry per block id.
class SignalSet {
 public:
  struct Entry {
    u32 blockId;
    PointerArray* instances;  // of SignalInstance, owned
  };

  SignalSet() = default;
  ~SignalSet() { Clear(); }
  SignalSet(const SignalSet&) = delete;
  SignalSet& operator=(const SignalSet&) = delete;

  // A new instance of the key in the entry of the block id (appended when new): state 0,
  // current time 0, weight 1, no invoking action, handle -1, the owner. Null without memory.
  SignalInstance* AddInstance(u32 blockId, const SignalKey& key, u32 keyIndex, GameObject* owner);
  // The entry of the block id, or null.
  Entry* FindEntry(u32 blockId) const;
  // Once per frame: every instance's weight to 0, the ended ones deleted, then the entries
  // left empty removed (the last entry takes each freed place).
  void Cleanup();
  // Deletes every instance and entry.
  void Clear();
  // A new tracker over this set for the owner (null without memory); the caller owns it.
  SignalTracker* CreateTracker(GameObject* owner);

  u32 EntryCount() const { return entries.Count(); }
  Array<Entry> entries;
};

// What a clip player hands the tracker with each advance.
struct SignalContext {
  f32 weight = 1.0f;
  u16 invokingAction = 0xFFFF;
  s32 animationHandle = -1;
};

// The open instances of one clip player, by (block id, key index).
class SignalTracker {
 public:
  SignalTracker(SignalSet* set, GameObject* owner) : m_Set(set), m_Owner(owner) {}
  ~SignalTracker();
  SignalTracker(const SignalTracker&) = delete;
  SignalTracker& operator=(const SignalTracker&) = delete;

  // Opens, updates and closes the instances of the block's keys for a step of playback from
  // `from` to `to` seconds. Reserved blocks (60000 to 65535) are never passed here.
  void Advance(u32 blockId, const EventKeyBlock& keys, const SignalContext& context, f32 from, f32 to);
  // Every open instance to state 6 (ended and stopped) and handle -1, then the map emptied;
  // the instances stay in the set until its next cleanup.
  void StopAll();
  // Empties the map without touching the instances.
  void ClearMap() { m_Open.Clear(); }
  u32 OpenCount() const { return m_Open.Count(); }
  // The open instance of (block id, key index), or null.
  SignalInstance* FindOpen(u32 blockId, u32 keyIndex) const;
  GameObject* Owner() const { return m_Owner; }

 private:
  // Keyed by block id; the key index is the instance's value.
  Keel::MapBase::Node* FindNode(u32 blockId, u32 keyIndex) const;

  SignalSet* m_Set;
  GameObject* m_Owner;
  Keel::Map<SignalInstance*> m_Open;
};
