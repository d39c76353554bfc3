// The broad phase of a world: a dynamic split tree (a kd-tree whose inner nodes cut
// their region with one plane across x, y or z) over the bodies' bounds. Every body
// sits in the deepest node whose region wholly contains its bounds, so bodies that
// straddle a split plane stay in inner nodes. Leaves split past three bodies and merge
// back when they empty; a height pass rotates unbalanced parts. Once per collision stage
// Update refits moved bodies, finds the candidate pairs (bounds that overlap strictly,
// filtered by the state rule and the collision filters) and the pairs that appeared and
// disappeared since the previous stage. Box and sweep queries read the tree between
// updates, from any thread.
//
// BroadPhase runs every step on the calling thread; DynamicTreeBroadPhase, the one the
// worlds use, spreads the refit and the pair search over the worker pool.
#pragma once

#include <atomic>

#include "keel/thread/criticalsection.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/broadphasetask.h"
#include "motion/runtime/registeredobject.h"
#include "motion/world/bodystate.h"
#include "motion/world/pairlist.h"
#include "motion/world/queryfilter.h"

namespace Motion {

class ChunkReader;

// The operations every broad phase answers; the stamp is the world's step counter of
// the last collision stage (1 at construction).
class BroadPhaseInterface : public RegisteredObject {
 public:
  BroadPhaseInterface() = default;
  ~BroadPhaseInterface() override = default;

  virtual void AddBody(BodyState* state) = 0;
  virtual void RemoveBody(BodyState* state) = 0;
  virtual void ReadExclusions(ChunkReader&) {}
  virtual void AddExclusion(const BodyPairKey& key) = 0;
  virtual void RemoveExclusion(const BodyPairKey& key) = 0;
  virtual bool IsExcluded(const BodyPairKey& key) const = 0;
  virtual bool IsBodyValid(const BodyState* state) const = 0;
  virtual u32 GetCandidatePairCount() const = 0;
  virtual const BodyPairKey* GetCandidatePairs() const = 0;
  virtual u32 GetNewPairCount() const = 0;
  virtual const BodyPairKey* GetNewPairs() const = 0;
  virtual u32 GetLostPairCount() const = 0;
  virtual const BodyPairKey* GetLostPairs() const = 0;
  // Before a batch of queries (the cast code's BeginQueries): true runs the tree update.
  virtual void Refresh(bool) {}
  // After a batch of queries (the cast code's EndQueries): nothing.
  virtual void Reserved() {}
  // Bodies whose bounds a ray (an empty box) or a swept box touches (the cast code's
  // GatherSwept).
  virtual void CastSweep(const f32 start[3], const f32 direction[3], f32 length, const QueryFilter& filter,
                         PtrArray<BodyState>& out, const Aabb& box) = 0;
  // Bodies whose bounds overlap the box, boundary included (the cast code's GatherInBox).
  virtual void QueryBox(const Aabb& bounds, const QueryFilter& filter, PtrArray<BodyState>& out) = 0;
  virtual void EndCollision() = 0;
  virtual void Update(const void* settings) = 0;
  virtual void ReAddPair(const BodyPairKey& key) = 0;
  // true: a static body moved (bit 1); false: moving bodies moved (bit 0).
  virtual void MarkDirty(bool nonMoving) = 0;

  void BeginQueries(bool update) { Refresh(update); }
  void EndQueries() { Reserved(); }
  void GatherSwept(const f32 start[3], const f32 direction[3], f32 length, const QueryFilter& filter,
                   PtrArray<BodyState>& out, const Aabb& box) {
    CastSweep(start, direction, length, filter, out, box);
  }
  void GatherInBox(const Aabb& bounds, const QueryFilter& filter, PtrArray<BodyState>& out) {
    QueryBox(bounds, filter, out);
  }

  u32 stamp = 1;
};

class BroadPhase : public BroadPhaseInterface {
 public:
  static constexpr u16 kFreeNodeMark = 0x3A94;
  static constexpr u32 kStaticBoundsRecords = 64;
  // Splitting stops at this depth: a leaf there keeps its bodies.
  static constexpr u32 kMaxDepth = 64;

  struct Proxy {
    BodyState* state;  // null when free
    s32 previous;      // the free chain runs through it
    s32 next;
    s32 node;
  };

  struct Node {
    s32 parent;  // 0 for the root; the next free node for a free one
    Aabb region;
    s32 low;
    s32 high;
    s32 movingHead;
    u32 movingCount;
    s32 staticHead;
    u32 staticCount;
    f32 split;
    s32 axis;          // 1 x, 2 y, 3 z; 0 in a leaf
    u16 mark;          // 1: no moving body in the node or below; kFreeNodeMark when free
    u16 staticBounds;  // 0 none, else the record bounding the node's own static bodies

    bool IsLeaf() const { return low == 0; }
  };

  struct Exclusion {
    u32 firstId;
    u32 secondId;
    u64 SortKey() const { return static_cast<u64>(secondId) << 32 | firstId; }
  };

  explicit BroadPhase(const char* name);
  ~BroadPhase() override;
  void Trim() override {}

  void AddBody(BodyState* state) override;
  void RemoveBody(BodyState* state) override;
  // Chunk 0x080D (count) and 0x080E (count id pairs).
  void ReadExclusions(ChunkReader& reader) override;
  void AddExclusion(const BodyPairKey& key) override;
  void RemoveExclusion(const BodyPairKey& key) override;
  bool IsExcluded(const BodyPairKey& key) const override;
  bool IsBodyValid(const BodyState* state) const override;
  u32 GetCandidatePairCount() const override { return m_Current->count; }
  const BodyPairKey* GetCandidatePairs() const override { return m_Current->data; }
  u32 GetNewPairCount() const override { return newPairs.count; }
  const BodyPairKey* GetNewPairs() const override { return newPairs.data; }
  u32 GetLostPairCount() const override { return lostPairs.count; }
  const BodyPairKey* GetLostPairs() const override { return lostPairs.data; }
  void Refresh(bool update) override;
  void CastSweep(const f32 start[3], const f32 direction[3], f32 length, const QueryFilter& filter,
                 PtrArray<BodyState>& out, const Aabb& box) override;
  void QueryBox(const Aabb& bounds, const QueryFilter& filter, PtrArray<BodyState>& out) override;
  void EndCollision() override {}
  void Update(const void* settings) override;
  void ReAddPair(const BodyPairKey& key) override;
  void MarkDirty(bool nonMoving) override { dirty |= nonMoving ? 2 : 1; }

  // The pair rule of the search, for body A walked against body B: the state rule, the
  // collision filter, strict overlap of the bounds.
  bool PairPasses(const BodyState& a, const BodyState& b) const;

  Keel::CriticalSection treeLock;
  u8 built = 0;
  u8 dirty = 0;
  u16 height = 0;
  PtrArray<BodyState> pending;
  Array<Proxy, u32> proxies;
  Array<Node, u32> nodes;
  s32 queryHint = 1;
  s32 freeNodeHead = 0;
  s32 freeProxyHead = 0;
  BroadPhaseTask mainContext;
  Array<BodyPairKey, u32> pairLists[2];
  Array<BodyPairKey, u32> newPairs;
  Array<BodyPairKey, u32> lostPairs;
  Aabb staticBoundsPool[kStaticBoundsRecords];
  u16 staticBoundsNext[kStaticBoundsRecords];
  u16 freeStaticBounds = 0;
  Keel::CriticalSection staticBoundsLock;
  Array<Exclusion, u32> exclusions;
  Array<u32, u32> removedIds;

 protected:
  // The refit of the whole tree (the derived class spreads it over the workers).
  virtual void RefitTree();
  // Base: nothing. Derived: the subtree is refitted by a worker job.
  virtual void QueueRefitSubtree(s32) {}
  // Moves the proxy to the node's list of its class now (base: also when deferred).
  virtual void MoveProxy(s32 proxy, s32 node, bool deferred);
  // Base: the single-threaded search into the main context; FinishPairs sorts it and
  // fills the current pair list.
  virtual void FindPairs();
  virtual void FinishPairs();

  // The tree update: the first build, or the refit, leaf maintenance and height pass
  // when a dirty bit is set.
  void UpdateTree();
  void RefitNode(s32 node, s32 keyNode, u32 budget);
  // The deepest node below start on the body's descent.
  s32 Descend(s32 start, const Aabb& bounds) const;
  // Moves a proxy now: out of its node's list, into the target's.
  void MoveProxyNow(s32 proxy, s32 node);
  // Walks the node for pairs with the context's ancestor lists (the derived search hands
  // nodes at splitDepth to new tasks).
  void TraverseNode(BroadPhaseTask& context, s32 node, s32 depth, s32 splitDepth, u32 pushedStatic, u32 pushedMoving);
  // Derived: hands the node to a new task. Base: never called.
  virtual void SpawnTask(BroadPhaseTask&, s32, s32, u32, u32) {}
  // The pairs of the records (sorted by key) into the current pair list.
  void FillCurrentPairs(const RadixSortRecord* records, u32 count);

  Array<BodyPairKey, u32>* m_Current = &pairLists[0];
  Array<BodyPairKey, u32>* m_Previous = &pairLists[1];

 private:
  s32 TakeProxy();
  void FreeProxy(s32 proxy);
  s32 TakeNode(s32 parent, const Aabb& region);
  void FreeNode(s32 node);
  void LinkProxy(s32 proxy, s32 node);
  void UnlinkProxy(s32 proxy);
  u16 TakeStaticBounds();
  void ReleaseStaticBounds(Node& node);
  void RefreshStaticBounds(s32 node);
  void ExtendStaticBounds(s32 node, const Aabb& bounds);
  u32 Depth(s32 node) const;
  void BuildNode(s32 node, BodyState** bodies, u32 n, u32 depth);
  void AssignBodies(s32 node, BodyState** bodies, u32 n, u32 depth);
  void Maintain(s32 node, u32 depth);
  void SplitLeaf(s32 node);
  void CollapseLeaf(s32 leaf);
  void RecomputeRegions(s32 node);
  void PushBodiesDown(s32 node);
  // Moves the node's bodies that fit one of its children, or climbs those outside its
  // region; refreshes the static bounds when a moved static body was seen.
  void Redistribute(s32 node);
  void RotateTowardHigh(s32 node);
  void RotateTowardLow(s32 node);
  void Heights(s32 node, u16* lowSide, u16* highSide);
  void UpdateMark(s32 node);
  // The query walk; sweep: segment tests instead of overlap tests.
  struct Sweep;
  void Query(const Aabb& bounds, const Sweep* sweep, const QueryFilter& filter, PtrArray<BodyState>& out);
  void TestNodeBodies(const Node& node, const Aabb& bounds, const Sweep* sweep, const QueryFilter& filter,
                      PtrArray<BodyState>& out) const;
  void TestList(s32 head, const Aabb& bounds, const Sweep* sweep, const QueryFilter& filter,
                PtrArray<BodyState>& out) const;
  bool NodeTouched(const Node& node, const Aabb& bounds, const Sweep* sweep) const;
};

}  // namespace Motion
