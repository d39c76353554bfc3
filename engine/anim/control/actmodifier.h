// The actions type (engine type 15, "ACI" files): a character controller built from action
// kits. The modifier holds a base kit loaded with its data file and a working kit that starts
// as a copy of it at every Reinit and into which scripts merge the kits of other objects; an
// animation tree bound to one of the owner's skeletons whose action nodes play the working
// kit's slots; the signal set of the clips the tree plays; a default transition; and the morph
// state and expressions that scripts read and write. Each frame the apply pass runs the tree,
// applies the signals' payloads and moves the owner by the root motion when asked to; the
// update pass cleans the signal set. Main thread; the loaders run on the loading side.
#pragma once

#include "engine/anim/actionkitrecords.h"
#include "engine/anim/control/actions.h"
#include "engine/anim/eventtrackplayer.h"
#include "engine/anim/signals.h"
#include "engine/anim/tree/animtree.h"
#include "engine/base/containers/array.h"
#include "engine/base/containers/bitarray.h"
#include "engine/world/enginetypes.h"

class ActModifier;
class SklModifier;
namespace loa {
struct RequestSlot;
}
namespace worldfile {
class Cursor;
}

// The morph playback state scripts read and write. Reset gives every field the value noted.
struct ActMorphState {
  static constexpr u32 kFinished = 0x2;        // in flags
  static constexpr u32 kRatioWithoutTime = 0x1;  // in flags: the time ratio was set with 0

  ActMorphState() { Reset(); }
  ActMorphState(const ActMorphState&) = delete;
  ActMorphState& operator=(const ActMorphState&) = delete;

  // Every field to its start value; the track player stopped.
  void Reset();

  s16 index;                  // -1
  u8 spareByte;               // 255
  const Action* action;       // null
  const ActionItem* item;     // null
  u32 word0;                  // 0
  f32 playSpeed;              // 1.0
  u32 flags;                  // kFinished
  u32 word1;                  // 0
  EventTrackPlayer player;    // stopped
  u32 word2[2];               // 0
  u16 block;                  // 0xFFFF
  u8 byte0;                   // 0
  u8 forceBlend;              // 0
  f32 blend[2];               // 0
  f32 frameTime;              // 0: the frame time when the time ratio is set
  s32 word3;                  // -1
  u32 word4[2];               // 0
  f32 scale;                  // 1.0
};

// The morph expressions: block 0 holds the animation expressions, block 1 the ones scripts
// add; the accumulated list is published (copied and emptied) by the flash.
struct ActMorphExpressions {
  static constexpr u32 kEntries = 128;
  static constexpr u32 kFreeId = 0xFFFFFFFFu;
  static constexpr f32 kFramesPerSecond = 60.0f;

  struct List {
    u32 count = 0;
    u32 ids[kEntries];
    f32 weights[kEntries];
  };
  struct Block {
    f32 blendTime = 0.0f;
    f32 blendDuration = 0.0f;
    List list;
  };

  explicit ActMorphExpressions(ActModifier* owner);

  // Every block emptied (ids to the free marker) and its blend to 0 frames; dirty to 1.
  void Reset();
  // The block's blend to frames / 60 seconds, its blend time scaled by old duration / new
  // duration; 0 frames sets both to 0. Nothing for a block other than 0 and 1.
  void SetBlendFrames(u32 block, u32 frames);
  // The accumulated list copied to the published one and emptied; the owner's morph-flashed
  // bit set.
  void Publish();

  ActModifier* owner;
  u32 dirty = 1;
  Block blocks[2];
  List accumulated;
  List published;
};

// The stored tree data an "ACI" file may name: word lists in 64 slots, parameter pairs, id
// records, triples and a weighting graph with its 512-entry table. Kept with the modifier; no
// part of the engine reads it further. Shared by use count through the loading service.
class ActionTreeData {
 public:
  static constexpr u16 kDefaultVersion = 3;
  static constexpr u32 kSlots = ActionKitValueList::kSlots;
  // Bytes a pair record takes besides its reserved bytes; a triple's bytes.
  static constexpr u32 kPairBytes = 8 + ActionKitParameter::kReservedBytes;
  static constexpr u32 kTripleBytes = 12;

  struct Triple {
    u32 values[3];
  };

  ActionTreeData() = default;
  ~ActionTreeData();
  ActionTreeData(const ActionTreeData&) = delete;
  ActionTreeData& operator=(const ActionTreeData&) = delete;

  // Reads the payload at the cursor. A list in a slot of 64 or more is read and dropped; the
  // node kinds stop at the first kind other than 0, 1 and 2, which ends the reading (what was
  // read stays). False when a count is beyond the bytes left, memory runs out or the data
  // ends early.
  bool Read(worldfile::Cursor& in);
  // One use dropped through the loading service; the last deletes. Null does nothing.
  static void Release(ActionTreeData* data);

  u16 version = kDefaultVersion;
  ActionKitValueList lists[kSlots];
  Array<ActionKitParameter> pairs;
  Array<ActionKitIndexList*> records;  // owned
  Array<Triple> triples;
  ActionKitGraph* graph = nullptr;  // the nodes and their table, owned; null until read
};

class alignas(16) ActModifier : public SkeletonUserModifier, public ActionTreeOwner {
 public:
  static constexpr u32 kType = 15;
  static constexpr u32 kTypeFlags = 0x400001;  // bit 0x400000: active instances receive Update
  static constexpr u32 kFileVersion = 1;
  static constexpr u32 kFirstVersionWithTreeData = 1;
  // Flags word bits.
  static constexpr u32 kApplySignals = 0x10000;      // payloads of the running signals every frame
  static constexpr u32 kCreateActionRoot = 0x20000;  // an action node as the root at Reinit
  static constexpr u32 kAskTranslation = 0x40000;    // copied to kMoveByRoot by Reinit
  static constexpr u32 kMoveByRoot = 0x80000;        // Apply moves the owner by the root motion
  static constexpr u32 kAskRotation = 0x100000;      // copied to kTurnByRoot by Reinit
  static constexpr u32 kTurnByRoot = 0x200000;       // Apply turns the owner by the root motion
  // Morph flags: set by Reinit, the flash and every Apply; nothing clears it.
  static constexpr u32 kMorphFlashed = 0x2;
  // Clip flags PostLoadResolve marks the base kit's clips with (action flag kSecondaryAction).
  static constexpr u32 kClipOfSecondaryAction = 0x10;
  static constexpr u32 kClipOfAction = 0x8;
  static constexpr u8 kSecondaryAction = 0x4;

  ActModifier();
  // Frees the working kit's references, the tree, the signals, the morph blocks and the
  // default transition; the base kit and tree data go with Destroy.
  ~ActModifier() override;

  // The engine-type table's factory for type 15.
  static Modifier* CreatePrototype(u32 index);

  // With the last use: the base's, then the working kit emptied, the tree cleared, the morph
  // state reset, the signal set cleaned, the base kit and the tree data released; deletes
  // itself when flag is set.
  void Destroy(u32 flag) override;
  // Working kit back to the base kit, root-motion bits copied, skeleton looked up, tree emptied
  // (an action node as its root with kCreateActionRoot, playing slot 0 when it can), morph
  // state and expressions reset and published.
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // The ACT_ script library (engine/anim/actlibrary.h).
  void RegisterScriptLibrary() override;
  // The frame's tree pass, the signals' payloads, the root motion; morph flags to exactly 0x2.
  void Apply() override;
  // Cleans the signal set; publishes the morph expressions while never flashed.
  void Update() override;
  Modifier* Create(void* newOwner, Modifier* existing) override;
  // Create, the base fields, and one more use of the base kit and the tree data; the skeleton
  // rank copied, the skeleton found at the next Reinit.
  Modifier* Duplicate(void* newOwner, u32 mode, Modifier* existing) override;
  bool RequestLoad(void* newOwner, u32 key, void** slot, void* context) override;
  // Marks the base kit's clips by their action's kind and range-resets the stored trees of
  // items without a clip.
  void PostLoadResolve() override;
  // A modifier loaded with its object's world starts (Reinit) once every modifier of the owner
  // is loaded, unless a re-initialisation already started it: the world's load re-initialises
  // only some of its objects.
  void PostLoadFinish() override;

  // ActionTreeOwner: the working kit (empty slots without a base kit) and the default.
  const ActionKit* GetWorkingKit() override { return &m_Working; }
  const ActionTransition& GetDefaultTransition() override { return *m_DefaultTransition; }

  // Merges the slots first to last of the source modifier's working kit into this one's
  // (actionmerge flags), marking the merged bits and restarting the tree's action nodes of the
  // changed slots.
  void MergeKit(const ActModifier& source, u32 mergeFlags, s32 first, s32 last);
  bool IsSlotMerged(u32 slot) const { return m_Merged.TestBit(slot); }
  const BitArray& GetMergedSlots() const { return m_Merged; }

  ActionKit* GetBaseKit() const { return m_BaseKit.Get(); }
  ActionTreeData* GetTreeData() const { return m_TreeData.Get(); }
  SklModifier* GetSkeleton() const { return m_Skeleton; }
  AnimTree& GetTree() { return m_Tree; }
  SignalSet& GetSignals() { return m_Signals; }
  ActionNode* GetCurrentActionNode() const { return m_CurrentNode; }
  void SetCurrentActionNode(ActionNode* node) { m_CurrentNode = node; }
  ActionTransition& DefaultTransition() { return *m_DefaultTransition; }
  ActMorphState& GetMorphState() { return *m_MorphState; }
  ActMorphExpressions& GetMorphExpressions() { return *m_MorphExpressions; }
  u32 GetMorphFlags() const { return m_MorphFlags; }
  void SetMorphFlags(u32 value) { m_MorphFlags = value; }
  // The signal instances running in the set, over every entry.
  u32 CountSignalInstances() const;

 private:
  friend void* LoadActObject(loa::RequestSlot* slot);
  // Releases every working slot's action and empties it; frees the merged bits.
  void EmptyWorkingKit();
  void FindSkeleton();

  Keel::Ref32<ActionKit> m_BaseKit;  // written by the loading service
  Keel::Ref32<ActionTreeData> m_TreeData;
  ActionKit m_Working;
  BitArray m_Merged;
  ActionTransition* m_DefaultTransition = nullptr;
  ActMorphState* m_MorphState = nullptr;
  u32 m_MorphFlags = 0;
  SklModifier* m_Skeleton = nullptr;
  AnimTree m_Tree;
  SignalSet m_Signals;
  ActionNode* m_CurrentNode = nullptr;
  ActMorphExpressions* m_MorphExpressions = nullptr;
  bool m_Started = false;  // Reinit has run
};

// The type's data loader: the "ACI" file of the slot's key for the owner in the slot's user
// value, its kit and tree data requested; null when the file cannot be opened, its headers are
// refused (another type, a version above 1) or it ends inside its fields.
void* LoadActObject(loa::RequestSlot* slot);
// The loader of a tree-data key: a "DAT_" resource whose payload is the stored tree data; null
// when the file cannot be opened, is of another type or its data is damaged.
void* LoadActionTreeData(loa::RequestSlot* slot);
