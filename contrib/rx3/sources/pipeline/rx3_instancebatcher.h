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
  // Most list objects and groups one BuildBatches call considers.
  static constexpr u32 kMaxGroupedObjects = 5000;
  static constexpr u32 kMaxGroups = 1000;
  // Pass bits of objects that are never merged.
  static constexpr u32 kUnbatchedPassBits = 0x80000080u;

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
  // Merges the list's scene objects that draw one geometric visual alike (CanBatch) into
  // batch objects of at most the capacity, one 64-byte instance record per member in the
  // renderer's dynamic vertex buffer, and replaces the members by their batch objects in the
  // list. A group with fewer than minimumGroup objects, objects with a material override or
  // pass bits 0x80000080, and every object while batching is off or the renderer lights
  // forward stay as they are; so do the groups left when no batch object is free.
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
  // One grouped list object: its list index, the next of its group, and the batched mark.
  struct GroupNode {
    RX3_SceneObject* object;
    u32 index;
    GroupNode* next;
    bool batched;
  };
  struct Group {
    GroupNode* head;
    u32 count;
  };
  static void FreeNodes(Node* node);
  bool EnsureScratch();
  // Merges the members into the first free batch object and appends it to the list; false
  // (members unmarked) when the batch could not be built.
  bool MergeBatch(RX3_RenderList& list, GroupNode* const* members, u32 count);

  Node* m_Used = nullptr;
  Node* m_Free = nullptr;
  u32 m_UsedCount = 0;
  u32 m_FreeCount = 0;
  u32 m_Capacity = 0;
  // Scratch of BuildBatches, made at its first call.
  GroupNode* m_GroupNodes = nullptr;
  Group* m_Groups = nullptr;
  GroupNode** m_Members = nullptr;
  u32 m_MemberCapacity = 0;
};
