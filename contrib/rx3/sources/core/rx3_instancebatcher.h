// The instance batcher: keeps the batch objects that groups of instanceable objects of a
// render list are merged into: scene objects with an axis-aligned box as bounds and an
// identity transform, on a free list until a batch takes them and on the used list until
// the frame returns them.
// Threads: the thread that builds the frame's render lists.
#pragma once

#include "keel/core/types.h"

class RX3_RenderList;
class RX3_SceneObject;

class RX3_InstanceBatcher {
 public:
  static constexpr u32 kDefaultBatchCount = 200;
  static constexpr u32 kDefaultCapacity = 100;

  // Empty lists, then the default batch objects.
  RX3_InstanceBatcher();
  RX3_InstanceBatcher(const RX3_InstanceBatcher&) = delete;
  RX3_InstanceBatcher& operator=(const RX3_InstanceBatcher&) = delete;
  virtual ~RX3_InstanceBatcher();

  // Forgets both lists (their nodes are kept by nobody: call FreeAll first when they must
  // go), then makes the default batch objects.
  virtual void Reinit();
  // Destroys every batch object of both lists and their nodes.
  virtual void FreeAll();
  // Every used batch object becomes free again (after the frame's views are drawn).
  virtual void ReturnAll();
  // Groups of at least minimumGroup instanceable objects become batch objects. The
  // merging is not built yet: the list is left as it is.
  virtual void BuildBatches(RX3_RenderList& list, u32 minimumGroup);
  // count more free batch objects; capacity becomes the most objects one batch merges.
  // Answers how many could be made.
  virtual u32 Preallocate(u32 count, u32 capacity);

  u32 GetUsedCount() const { return m_UsedCount; }
  u32 GetFreeCount() const { return m_FreeCount; }
  u32 GetCapacity() const { return m_Capacity; }
  // The first free batch object, or null.
  RX3_SceneObject* PeekFree() const { return m_Free ? m_Free->object : nullptr; }
  // Moves the first free batch object to the used list; null when none is free.
  RX3_SceneObject* TakeFree();

 private:
  struct Node {
    RX3_SceneObject* object;
    Node* next;
  };
  static void FreeNodes(Node* node);

  Node* m_Used = nullptr;
  Node* m_Free = nullptr;
  u32 m_UsedCount = 0;
  u32 m_FreeCount = 0;
  u32 m_Capacity = 0;
};
