/*
 * Merges scene objects of a render list that draw the same geometric visual into single instanced
 * objects. BuildBatches chains the list's objects into one group per visual, with the visual's
 * kind word as the map to its group, and hands each run of compatible objects to MergeBatch, which
 * fills the first free batch object and adds it to the list. Merged members are removed only at
 * the very end, by the list indices recorded during grouping, so nothing may reorder the list in
 * between. A batch object moves from the free to the used list only when its merge succeeds, and
 * ReturnAll makes it available again.
 */
#include "contrib/rx3/sources/pipeline/rx3_instancebatcher.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/transform.h"
#include "engine/grd/grd_renderelement.h"

namespace {

constexpr u32 kBatcherRecordBytes = 64;
constexpr u32 kBatcherRecordAlignment = 16;
constexpr u32 kBatcherFormatTable = 0x40000;   // the format already carries a per-instance stream
constexpr u32 kBatcherFormatStream = 0x80000;  // per-instance records as a second stream
constexpr u32 kBatcherStreams = 2;
// Caps a batch whatever capacity was asked for: the default of 100 passes unchanged, a capacity of
// 300 is cut to 255.
constexpr u32 kBatcherMaxElementInstances = 255;
// Stored in the unsigned kind word as 0xFFFFFFFF, which no real group index can equal because
// those stay below kMaxGroups.
constexpr s32 kBatcherNoGroup = -1;

bool BatcherIsGpuModifier(const RX3_GeometryModifier* modifier) {
  return modifier &&
         (modifier->GetKind() == RX3_SkinModifier::kKind || modifier->GetKind() == RX3_GpuMorphModifier::kKind);
}

}  // namespace

RX3_InstanceBatcher::RX3_InstanceBatcher() { Preallocate(kDefaultBatchCount, kDefaultCapacity); }

RX3_InstanceBatcher::~RX3_InstanceBatcher() {
  FreeAll();
  delete[] m_GroupNodes;
  delete[] m_Groups;
  delete[] m_Members;
}

// The next pointer is read before the node is deleted; the batch object belongs to its node and
// goes with it.
void RX3_InstanceBatcher::FreeNodes(Node* node) {
  while (node) {
    Node* next = node->next;
    delete node->object;
    delete node;
    node = next;
  }
}

// The capacity also falls back to the default, whatever an earlier Preallocate chose. The scratch
// arrays stay as they are.
void RX3_InstanceBatcher::Reinit() {
  m_Used = m_Free = nullptr;
  m_UsedCount = m_FreeCount = 0;
  Preallocate(kDefaultBatchCount, kDefaultCapacity);
}

// Used batch objects are destroyed too, so no render list may still point at one. Until
// Preallocate runs again BuildBatches finds no free node and merges nothing.
void RX3_InstanceBatcher::FreeAll() {
  FreeNodes(m_Used);
  FreeNodes(m_Free);
  m_Used = m_Free = nullptr;
  m_UsedCount = m_FreeCount = 0;
}

void RX3_InstanceBatcher::ReturnAll() {
  if (!m_Used) return;
  // The whole used chain is spliced in front of the free list, so only the used nodes are walked
  // to find its tail. The objects are not reset: their render element is offered for reuse by the
  // next merge.
  Node* last = m_Used;
  while (last->next) last = last->next;
  last->next = m_Free;
  m_Free = m_Used;
  m_FreeCount += m_UsedCount;
  m_Used = nullptr;
  m_UsedCount = 0;
}

bool RX3_InstanceBatcher::EnsureScratch() {
  if (!m_GroupNodes) m_GroupNodes = new (std::nothrow) GroupNode[kMaxGroupedObjects];
  if (!m_Groups) m_Groups = new (std::nothrow) Group[kMaxGroups];
  // The member array only grows. Its recorded capacity drops to 0 when the allocation fails, and
  // the null pointer makes the next call try again.
  if (m_MemberCapacity < m_Capacity || !m_Members) {
    delete[] m_Members;
    m_Members = new (std::nothrow) GroupNode*[m_Capacity ? m_Capacity : 1];
    m_MemberCapacity = m_Members ? m_Capacity : 0;
  }
  return m_GroupNodes && m_Groups && m_Members;
}

void RX3_InstanceBatcher::BuildBatches(RX3_RenderList& list, u32 minimumGroup) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // These exits come before any kind word is overwritten, so a call that does no batching leaves
  // the visuals untouched.
  if (!renderer || !renderer->IsInstanceBatchingOn() || renderer->IsForwardMode()) return;
  if (!m_Capacity || !EnsureScratch()) return;
  const u32 total = list.Count();
  RX3_Object* const* items = list.Items();

  // The kind word of every drawn visual is its group index during the call.
  for (u32 i = 0; i < total; ++i) {
    RX3_Object* object = items[i];
    // Object class 0 is what makes the cast to RX3_SceneObject valid, here and in the grouping
    // loop.
    if (object->GetObjectClass() != 0) continue;
    if (RX3_Visual* visual = static_cast<RX3_SceneObject*>(object)->GetDrawnVisual())
      visual->SetKindWord(static_cast<u32>(kBatcherNoGroup));
  }

  u32 placed = 0, groupCount = 0;
  for (u32 i = 0; i < total && placed < kMaxGroupedObjects; ++i) {
    RX3_Object* item = items[i];
    if (item->GetObjectClass() != 0) continue;
    auto* object = static_cast<RX3_SceneObject*>(item);
    RX3_Visual* visual = object->GetDrawnVisual();
    if (!visual || object->GetOverride() || (object->GetPassMask() & kUnbatchedPassBits) || !visual->GetBatchable())
      continue;
    u32 group = visual->GetKindWord();
    if (static_cast<s32>(group) == kBatcherNoGroup) {
      // With the group table full, an object whose visual has no group yet is passed over, while
      // objects of visuals already grouped still join theirs.
      if (groupCount >= kMaxGroups) continue;
      group = groupCount++;
      visual->SetKindWord(group);
      m_Groups[group] = {nullptr, 0};
    }
    // New nodes go in front, so a chain runs from the highest list index to the lowest: objects at
    // 2, 5 and 9 are visited as 9, 5, 2.
    GroupNode* node = &m_GroupNodes[placed++];
    *node = {object, i, m_Groups[group].head, false};
    m_Groups[group].head = node;
    ++m_Groups[group].count;
  }

  // The member capacity is part of the minimum because m_Members is written up to this bound
  // below.
  const u32 capacity = std::min({m_Capacity, m_MemberCapacity, kBatcherMaxElementInstances});
  bool anyBatched = false;
  for (u32 g = 0; g < groupCount && m_Free; ++g) {
    Group& group = m_Groups[g];
    if (group.count < minimumGroup || !group.head) continue;
    // A group shares one visual, so testing the head decides for all of it.
    if (group.head->object->GetDrawnVisual()->GetKind() != RX3_Visual::kKindGeometric) continue;
    while (group.head && m_Free) {
      // The first object leads; every later one it batches with follows, up to the capacity.
      GroupNode* first = group.head;
      const RX3_Visual* visual = first->object->GetDrawnVisual();
      u32 count = 0;
      m_Members[count++] = first;
      // The link addresses the pointer that leads to the candidate, so a match is unhooked without
      // a separate previous node. Objects the leader refuses stay chained and get a leader of
      // their own in the next round. With 250 compatible objects, a capacity of 100 and a minimum
      // of 2, the rounds yield batches of 100, 100 and 50.
      GroupNode** link = &first->next;
      while (*link && count < capacity) {
        GroupNode* node = *link;
        if (visual->CanBatch(first->object, node->object)) {
          m_Members[count++] = node;
          *link = node->next;
        } else {
          link = &node->next;
        }
      }
      // The leader leaves the chain whether or not it gets merged, so each round shortens the
      // chain and the loop ends.
      group.head = first->next;
      // Too few to merge: drawn one by one.
      if (count < minimumGroup) continue;
      if (MergeBatch(list, m_Members, count)) anyBatched = true;
      else break;
    }
  }
  if (!anyBatched) return;

  // Marked objects leave the list: from the end, each is replaced by the current last one.
  // The marks are visited by descending list index, which is that same walk.
  u32 marked = 0;
  // Compacts the marked nodes to the front in place. This breaks the group chains, which are no
  // longer needed at this point.
  for (u32 n = 0; n < placed; ++n)
    if (m_GroupNodes[n].batched) m_GroupNodes[marked++] = m_GroupNodes[n];
  // Descending order keeps the indices still to be visited valid, since only entries above them
  // have moved. Take A B C D E plus batch X with indices 1 and 3 marked: removing 3 gives A B C X
  // E, and removing 1 then gives A E C X.
  std::sort(m_GroupNodes, m_GroupNodes + marked,
            [](const GroupNode& a, const GroupNode& b) { return a.index > b.index; });
  for (u32 n = 0; n < marked; ++n) list.RemoveSwap(m_GroupNodes[n].index);
}

bool RX3_InstanceBatcher::MergeBatch(RX3_RenderList& list, GroupNode* const* members, u32 count) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // The batch object is only peeked at, so an early failure has nothing to give back; it leaves
  // the free list once the render list has accepted it.
  RX3_SceneObject* batch = PeekFree();
  RX3_SceneObject* first = members[0]->object;
  RX3_Visual* visual = first->GetDrawnVisual();
  RX3_geometric* geometric = visual->GetGeometricFor(first);
  GRD_GeometryBinding* binding = visual->GetBinding();
  if (!batch || !renderer || !binding) return false;
  RX3_GeometryModifier* modifier = geometric ? geometric->GetModifiers() : nullptr;

  // The object's copies first: a new visual releases the batch object's elements and a
  // new render mask invalidates them.
  batch->SetVisual(visual);
  batch->SetPassMask(first->GetPassMask());
  batch->SetRenderMask(first->GetRenderMask());
  batch->SetEffectiveMask(first->GetEffectiveMask());

  // A GPU modifier's constants: the skin's palette record in constant 0, the GPU morph's
  // scale in constant 1.
  const u32 constants = BatcherIsGpuModifier(modifier) ? std::max(1u, modifier->GetMatrixCount()) : 0u;
  // The element is requested for the largest possible batch rather than for count, so the request
  // does not vary with the size of each batch.
  const u32 instances = std::min(m_Capacity, kBatcherMaxElementInstances);
  const GRD_RenderElement::Request request = {instances, 0, 0, constants, kBatcherStreams, 0, false, false, false};
  GRD_RenderElement* element = GRD_RenderElement::Reuse(batch->GetRenderElement(0), request);
  // Stored before the null test, so the batch object does not keep a pointer that Reuse has
  // already dealt with.
  batch->SetRenderElement(element, 0);
  if (!element) return false;

  GRD_VertexBuffer* buffer = nullptr;
  // One record per member: 3 members reserve 192 bytes, aligned to 16.
  const u32 offset = renderer->GetDynamicBuffer().ReserveVertices(count * kBatcherRecordBytes, &buffer,
                                                                   kBatcherRecordAlignment);
  // The frame's dynamic buffer is full: nothing more is merged this frame.
  if (offset == ~0u || !buffer) return false;
  element->SetInstanceBuffer(buffer, offset);
  void* data = element->LockConstants(count);
  if (!data) return false;

  mth::Bounds all;
  for (u32 i = 0; i < count; ++i) {
    RX3_SceneObject* member = members[i]->object;
    // Marked before the outcome is known; the failure branch at the end takes the marks back.
    members[i]->batched = true;
    const mth::Vector3& extra = member->GetInstanceExtra();
    const f32 params[3] = {extra.x, extra.y, extra.z};
    element->AddInstance(member->GetWorldMatrix(), member->GetInstanceColor(), params, data);
    mth::Bounds box;
    if (const BoundingVolume* volume = member->GetDrawnVisual()->GetBoundingVolume())
      volume->GetWorldBounds(member->GetWorldMatrix(), box);
    else
      box.min = box.max = member->GetWorldMatrix().GetRow(3);
    // The first box seeds the union, so the initial contents of the bounds never take part. A
    // member without a bounding volume counts as the single point of its world position.
    if (i == 0) {
      all.min = box.min;
      all.max = box.max;
    } else {
      all.min = {std::fmin(all.min.x, box.min.x), std::fmin(all.min.y, box.min.y), std::fmin(all.min.z, box.min.z)};
      all.max = {std::fmax(all.max.x, box.max.x), std::fmax(all.max.y, box.max.y), std::fmax(all.max.z, box.max.z)};
    }
  }
  all.center = (all.min + all.max) * 0.5f;
  if (BoundingVolume* bounds = batch->GetBoundingVolume()) bounds->SetFromBounds(all);
  element->UnlockConstants();
  // Every instance record already carries its member's world matrix, so the batch itself must add
  // no transform.
  mth::Matrix44 identity;
  identity.SetIdentity();
  const f32 noParams[3] = {0.0f, 0.0f, 0.0f};
  element->SetTransform(identity, 0xFFFFFFFFu, noParams);

  // The leader's state stands for the whole batch, as each other member was accepted by CanBatch
  // against it.
  element->instanceScale = first->GetInstanceScale();
  element->passMask = first->GetPassMask();
  element->renderFlags = first->GetEffectiveMask();
  element->SetGeometry(binding);
  element->orWords[0] |= RX3_GlobalDefineMasks[RX3_kUseInstancing].low;
  element->orWords[1] |= RX3_GlobalDefineMasks[RX3_kUseInstancing].high;

  const RX3_VertexFormat* format = geometric ? geometric->GetVertexFormatObject() : nullptr;
  // A format that already has the per-instance table is used unchanged; any other is exchanged for
  // its cached variant with the extra stream.
  if (format && !(format->GetFlags() & kBatcherFormatTable)) {
    RX3_VertexFormatCache* cache = renderer->GetVertexFormats();
    format = cache ? cache->FindOrCreate(format->GetFlags() | kBatcherFormatStream) : nullptr;
  }
  RX3_BindGeometricElement(element, format);
  element->StampFrame();
  // The modifier's constants for the batch (a skin uploads its palette, a GPU morph its scale).
  if (modifier) {
    mth::Matrix44 matrix = first->GetWorldMatrix();
    modifier->PrepareDrawMatrix(batch, matrix, element, 1);
  }

  // A list that cannot grow keeps its members.
  const u32 before = list.Count();
  list.Add(batch);
  if (list.Count() == before) {
    for (u32 i = 0; i < count; ++i) members[i]->batched = false;
    return false;
  }
  // Takes the same node that PeekFree showed, because nothing has touched the free list since.
  TakeFree();
  return true;
}

u32 RX3_InstanceBatcher::Preallocate(u32 count, u32 capacity) {
  mth::Matrix44 unit;
  unit.SetIdentity();
  ObjectTransform identity;
  identity.SetFromMatrix(unit);
  u32 made = 0;
  // Stops at the first failed allocation and discards only the half-built entry. Objects made
  // before it stay usable, and the new capacity applies even when fewer were made than asked for.
  for (; made < count; ++made) {
    Node* node = new (std::nothrow) Node{nullptr, nullptr};
    RX3_SceneObject* object = node ? new (std::nothrow) RX3_SceneObject() : nullptr;
    AABox* box = object ? NewPooledVolume<AABox>() : nullptr;
    if (!box) {
      delete object;
      delete node;
      break;
    }
    // Releasing the local reference afterwards relies on the object having taken its own, which
    // leaves it the box's owner.
    object->SetBoundingVolume(box);
    box->Release();
    object->SetMatrixFromTransform(identity);
    node->object = object;
    node->next = m_Free;
    m_Free = node;
  }
  m_FreeCount += made;
  m_Capacity = capacity;
  return made;
}

RX3_SceneObject* RX3_InstanceBatcher::TakeFree() {
  Node* node = m_Free;
  if (!node) return nullptr;
  m_Free = node->next;
  --m_FreeCount;
  node->next = m_Used;
  m_Used = node;
  ++m_UsedCount;
  return node->object;
}
