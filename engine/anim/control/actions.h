// Action kits and actions. A kit is 1000 numbered slots, each empty or holding an action; an
// action is up to six items, each playing one segment of a clip (or a stored animation tree)
// a number of times at a frequency multiplier, with the transitions that say how to blend
// from it into other actions. Kits ("ACK" files) and actions ("ACT" files) are shared
// resources counted through the loading service; the actions type holds a loaded kit and a
// working copy into which the kits of other objects merge. Main thread, loaded on the
// loading thread.
#pragma once

#include "engine/anim/tree/animtreenode.h"
#include "engine/base/containers/array.h"
#include "keel/core/types.h"
#include "keel/memory/ref32.h"

class AnimTree;
class BitArray;
class DataFileHeader;
class StreamReader;
struct ResourceData;
namespace loa {
struct RequestSlot;
}
namespace worldfile {
class Cursor;
}

struct ActionTransition {
  static constexpr u16 kAnyTarget = 0xFFFE;
  static constexpr u16 kEntry = 0xFFFF;
  static constexpr u16 kNone = 0xFFFF;
  // Files up to this version may carry flag bits 0x2 and 0x4, which mean nothing.
  static constexpr u32 kLastVersionWithStaleFlags = 58;
  static constexpr u8 kStaleFlags = 0x6;

  u16 target = kEntry;
  u16 via = kNone;
  u8 blendFrames = 0;  // cross-fade in frames of 1/60 s; 0 switches at once
  u8 flags = 0;        // bits 0-2 the blend mode; 0x20 the phase rule
};

struct ActionItem {
  static constexpr u8 kWholeClip = 255;

  ActionItem() = default;
  ActionItem(const ActionItem&) = delete;
  ActionItem& operator=(const ActionItem&) = delete;

  ResourceData* GetClip() const { return static_cast<ResourceData*>(Keel::FromRef32(clip)); }
  // Reads a stored item of a file of that version (its clip requested through the loading
  // service, its stored tree read up to end). False when the transition count is beyond the
  // bytes left, memory runs out or the data ends early; what was read stays for Clear.
  bool Load(worldfile::Cursor& in, u32 version, u32 end);
  // The first transition record whose target is the id, or null.
  const ActionTransition* FindTransition(u16 target) const;
  // The played span in seconds: the clip's whole length, or its segment-table entry; the
  // stored tree root's duration without a clip; 0 and 0 with neither.
  void GetSegment(f32* start, f32* end) const;
  // Span x repeat count / frequency multiplier; 0 when the multiplier is not above 0.
  f32 GetDuration() const;
  // Span / the clip's frame time + 0.5, truncated; 0 without a clip or frame time.
  u32 GetFrameCount() const;
  // The clip's speed times the frequency multiplier (0 without a clip).
  f32 GetSpeed() const;
  // Releases the clip, deletes the stored tree and frees the transitions.
  void Clear();

  u32 clip = 0;  // 32-bit reference, written by the loading service
  AnimTree* tree = nullptr;
  ActionTransition* transitions = nullptr;
  u16 transitionCount = 0;
  u16 customBits = 0;
  u8 segmentIndex = kWholeClip;
  u8 repeatCount = 1;
  u8 blendFrames = 0;
  u8 spareByte = 0;  // read and kept; nothing interprets it
  f32 frequency = 1.0f;
};

class Action {
 public:
  static constexpr u32 kMaxItems = 6;
  static constexpr u8 kNoLoop = 255;
  static constexpr u32 kTypeIndex = 2;  // "ACT"
  // From this file version on the header's version is the action's and no tag is stored.
  static constexpr u32 kFirstUntaggedVersion = 58;
  static constexpr u32 kFirstVersionWithTrees = 55;
  // Flag of an action built at run time by a script (ACT_DataCreate).
  static constexpr u8 kBuiltAtRunTime = 0x8;

  Action() = default;
  ~Action();
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  // Reads the action from the reader's position (after the header), never past the header's
  // payload. False when more than six items are stored, a count is beyond the bytes left or
  // the data ends early. Clips are requested through the loading service (flush to get them).
  bool Read(StreamReader& reader, const DataFileHeader& header);
  f32 GetDuration() const;
  // Appends an item in its initial state; null when six are there.
  ActionItem* AddItem();

  u16 version = 0;
  u8 loopItem = kNoLoop;
  u8 flags = 0;
  u8 itemCount = 0;
  ActionItem items[kMaxItems];
  // Uses of an action built at run time, which has no key for the loading service to count
  // it under: counted here by TakeAction and ReleaseAction. 0 for loaded actions, which the
  // service counts.
  u32 ownUses = 0;
};

struct ActionKit {
  static constexpr u32 kSlots = 1000;
  static constexpr u32 kTypeIndex = 1;  // "ACK"
  // Version-0 kits fill at most this many slots from their reference table.
  static constexpr u32 kVersion0Slots = 512;
  static constexpr u32 kSkippedRecordBytes = 260;

  Action* Get(u32 slot) const { return slot < kSlots ? actions[slot].Get() : nullptr; }

  Keel::Ref32<Action> actions[kSlots];
};
static_assert(sizeof(Keel::Ref32<Action>) == 4, "the loading service writes 32-bit references");

// What action nodes need of the owner of their tree (the actions modifier): the working kit
// whose slots they play and the transition used when the kit names none.
class ActionTreeOwner {
 public:
  // Null while the owner has no kit.
  virtual const ActionKit* GetWorkingKit() = 0;
  virtual const ActionTransition& GetDefaultTransition() = 0;

 protected:
  ~ActionTreeOwner() = default;
};

// The loading service's loaders of action and kit keys; null when the file cannot be opened
// or is refused. A kit's actions arrive in its slots as the service loads them.
void* LoadAction(loa::RequestSlot* slot);
void* LoadActionKit(loa::RequestSlot* slot);
// Reads a kit file's payload (after the header, whose reference table is read) into the
// kit, requesting each action into its slot.
bool ReadActionKit(ActionKit& kit, StreamReader& reader, const DataFileHeader& header);
// One more use of the action: on its own count when it was built at run time, else through
// the loading service. Null does nothing.
void TakeAction(Action* action);
// Drop one use (on the action's own count when it has one, else through the loading
// service); the last deletes (a kit first releases its actions). Objects the service does not
// know are deleted at once; null does nothing.
void ReleaseAction(Action* action);
void ReleaseActionKit(ActionKit* kit);

// The transition from the item of the current action (by number in the working kit) to the
// target action: the item's record for the target, else its record for any target, else the
// entry record of the target's first item, else the default when it blends; null for none.
const ActionTransition* FindTransition(const ActionKit& working, const ActionTransition& defaultTransition,
                                       u16 current, u32 itemIndex, u16 target);

// Restarts the tree's action nodes whose action number is among the changed slots of a
// merge: action nodes change to the same action again, immediately, without a transition.
// The merge sets the list before it walks the tree.
class MergedActionRestarter : public AnimTreeVisitor {
 public:
  void VisitAction(ActionNode* node) override;
  bool WasChanged(u32 action) const;

  const Array<u32>* changed = nullptr;
};

namespace actionmerge {
constexpr u32 kKeepOccupied = 0x1;   // slots of the working kit that hold an action stay
constexpr u32 kSkipEmptySource = 0x2;  // slots where the source is empty stay
}  // namespace actionmerge

// Copies the source kit's references of slots first to last (at most 999; a negative first
// starts at 0) into the working kit, marks the merged slots' bits (the set is sized to 1000
// bits on first use) and sends the tree (when it has a root) the restarter of the changed
// slots (a MergedActionRestarter unless one is given). Nothing when last is below first.
void MergeActionKit(ActionKit& working, BitArray& merged, const ActionKit& source, u32 flags, s32 first, s32 last,
                    AnimTree* tree, MergedActionRestarter* restarter = nullptr);
