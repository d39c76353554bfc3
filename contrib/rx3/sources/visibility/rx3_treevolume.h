// The tree volume: a sector whose objects are unevenly spread, divided by an adaptive 2D
// split tree whose leaves follow the objects' footprints. Each leaf owns a contents block;
// what reaches no leaf goes to the extra block. The tree is rebuilt from the filed objects
// at the next traversal once it has seen more than 10000 changes.
#pragma once

#include "contrib/rx3/sources/visibility/rx3_gridvolume.h"

struct RX3_TreeInfo;

// The split tree's nodes, packed eight 32-bit words to a 32-byte block. Words 0 to 6 of a
// block are a three-level subtree (the children of word k < 3 are words 2k + 1 and
// 2k + 2); word 7 holds the first index of the blocks that continue the subtree below
// words 3 to 6, shifted left by 4, and one bit per word 3 to 6 that has children. The
// children of such a word are word 0 of the two blocks at first index + 2 × (mask bits
// below its bit). A node word whose low two bits are 3 is a leaf holding a payload
// (shifted left by 2); otherwise its low two bits are the split axis (0 x, 1 y) and the
// word read as an f32 is the split coordinate.
class RX3_TreeNodeStore {
 public:
  static constexpr u32 kInitialBlocks = 16;
  static constexpr u32 kMaxPayload = 0x3FFFFFFFu;

  struct Node {
    u32 block, word;
  };

  RX3_TreeNodeStore() = default;
  RX3_TreeNodeStore(const RX3_TreeNodeStore&) = delete;
  RX3_TreeNodeStore& operator=(const RX3_TreeNodeStore&) = delete;
  ~RX3_TreeNodeStore();

  // One leaf holding the payload; false when there is no memory (the store is then empty).
  bool Reset(u32 payload);
  bool IsEmpty() const { return m_Count == 0; }
  static Node Root() { return {0, 0}; }
  u32 Word(Node node) const { return m_Blocks[node.block].words[node.word]; }
  static bool IsLeafWord(u32 word) { return (word & 3u) == 3u; }
  static u32 PayloadOf(u32 word) { return word >> 2; }
  static u32 AxisOf(u32 word) { return word & 3u; }
  static f32 CoordinateOf(u32 word);
  // The split word for a coordinate on an axis: the coordinate with its two lowest bits
  // replaced by the axis.
  static u32 SplitWord(f32 coordinate, u32 axis);
  // The two children of a split node.
  void Children(Node node, Node out[2]) const;
  // Turns a leaf into a split of its rectangle with two new leaves; false (nothing
  // changed) when the store cannot grow. The split is at CoordinateOf(SplitWord(...)).
  // When two blocks were inserted before existing ones, *shiftedFrom gets their position:
  // every node held in a block at or after it is now two blocks further (0xFFFFFFFF: none
  // moved).
  bool Split(Node leaf, u32 axis, f32 coordinate, u32 firstPayload, u32 secondPayload, u32* shiftedFrom = nullptr);
  u32 GetBlockCount() const { return m_Count; }

 private:
  struct alignas(32) Block {
    u32 words[8];
  };
  // Inserts two zeroed blocks at position; false when the store cannot grow.
  bool InsertBlocks(u32 position);

  Block* m_Blocks = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
};

class RX3_TreeVolume final : public RX3_BlockVolume {
 public:
  static constexpr u32 kMinItemsPerSide = 4;
  static constexpr u32 kMinItemsToSplit = 12;
  static constexpr u32 kChangesBeforeRebuild = 10000;
  static constexpr u32 kChangesAfterRebuild = 10000000;

  struct LeafRecord {
    RX3_VolumeContents* block;
    f32 minX, minY, maxX, maxY;
  };
  struct Rect {
    f32 minX, minY, maxX, maxY;
  };
  struct WalkEntry {
    RX3_TreeNodeStore::Node node;
    Rect rect;
  };

  RX3_TreeVolume(RX3_VisibilityManager* manager, u16 id, f32 minimumLeafExtent);
  ~RX3_TreeVolume() override;

  void Rebuild() override;
  RX3_Footprint* AddObject(RX3_Object* object) override;
  void RemoveObject(RX3_Object* object, RX3_Footprint* footprint) override;
  void MoveObject(RX3_Object* object, RX3_Footprint* footprint) override;
  void ResortObject(RX3_Object* object, RX3_Footprint* footprint) override;
  void AddOccluder(RX3_Occluder* occluder) override;
  void AddLink(RX3_VisibilityVolume* other, RX3_PortalLink* portal) override;
  void Traverse(RX3_ClipFrustum* frustum, bool openLinks, const RX3_ClipFrustum* occluders,
                u32 occluderCount) override;
  void PushContents(RX3_ClipFrustum* frustum) override;

  void GetInfo(RX3_TreeInfo* out) const;
  // Rebuilds the tree from the filed objects when more than 10000 changes were made.
  void RebuildFromContentIfDue();
  // Appends the leaf payloads a rectangle reaches: at a split it goes to the first child
  // when its lower edge is below the split, to the second when its upper edge is above.
  void LeavesOf(const Rect& rect, Array<u32>& out) const;

  u32 GetLeafCount() const { return m_Records.Count(); }
  const LeafRecord& GetLeaf(u32 index) const { return m_Records[index]; }
  RX3_VolumeContents* GetExtraBlock() const { return m_Extra; }
  u32 GetChangeCount() const { return m_Changes; }
  u32 GetContentRebuildCount() const { return m_ContentRebuilds; }
  const RX3_TreeNodeStore& GetNodes() const { return m_Nodes; }

 private:
  // A leaf's footprints and the record of its block.
  struct LeafList {
    RX3_Footprint** items;
    u32 count, capacity;
    u32 record;
  };
  static constexpr u32 kNoRecord = 0xFFFFFFFFu;

  void DestroyTree();
  bool ResetTree();
  bool CreateRecords();
  void RebuildFromContent();
  // Splits the root leaf and the leaves it makes, while a split scores enough.
  void SplitLeaves();
  // The best split of a list along one axis: its position and score.
  static u32 BestSplit(const LeafList& list, u32 axis, f32* position);
  bool AppendToList(u32 payload, RX3_Footprint* footprint);
  void RemoveFromList(u32 payload, const RX3_Footprint* footprint);
  // The blocks a rectangle reaches (the extra block when it reaches no leaf).
  void BlocksOf(const Rect& rect, Array<RX3_VolumeContents*>& out);
  RX3_VolumeContents* BlockOfPayload(u32 payload) const;
  // The leaves' blocks, then the extra block.
  void ForEachBlock(BlockVisit visit, void* context) override;
  using RX3_BlockVolume::ForEachBlock;

  f32 m_MinExtent;
  Array<LeafRecord> m_Records;
  RX3_VolumeContents* m_Extra = nullptr;
  RX3_TreeNodeStore m_Nodes;
  Array<LeafList> m_Lists;
  u32 m_Changes = kChangesAfterRebuild;
  u32 m_ContentRebuilds = 0;
  // Scratch of the walks and the traversal, reused across calls (the walks never nest).
  mutable Array<WalkEntry> m_Stack;
  Array<u32> m_Payloads, m_OldPayloads;
  Array<RX3_VolumeContents*> m_Blocks;
};
