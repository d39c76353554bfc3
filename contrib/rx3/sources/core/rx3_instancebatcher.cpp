/*
 * Owns a pool of scene objects held in two singly linked lists, free and used. Preallocate fills
 * the free list, TakeFree moves its head to the used list, and ReturnAll moves everything back, so
 * objects are reused across frames without new allocations. Both counts must change together with
 * the lists.
 */
#include "contrib/rx3/sources/core/rx3_instancebatcher.h"

#include <new>

#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/transform.h"

RX3_InstanceBatcher::RX3_InstanceBatcher() { Preallocate(kDefaultBatchCount, kDefaultCapacity); }

RX3_InstanceBatcher::~RX3_InstanceBatcher() { FreeAll(); }

void RX3_InstanceBatcher::FreeNodes(Node* node) {
  while (node) {
    Node* next = node->next;
    delete node->object;
    delete node;
    node = next;
  }
}

void RX3_InstanceBatcher::Reinit() {
  m_Used = m_Free = nullptr;
  m_UsedCount = m_FreeCount = 0;
  Preallocate(kDefaultBatchCount, kDefaultCapacity);
}

void RX3_InstanceBatcher::FreeAll() {
  FreeNodes(m_Used);
  FreeNodes(m_Free);
  m_Used = m_Free = nullptr;
  m_UsedCount = m_FreeCount = 0;
}

void RX3_InstanceBatcher::ReturnAll() {
  if (!m_Used) return;
  Node* last = m_Used;
  while (last->next) last = last->next;
  // The whole used chain is spliced in front of the free list, so only its tail needs finding.
  last->next = m_Free;
  m_Free = m_Used;
  m_FreeCount += m_UsedCount;
  m_Used = nullptr;
  m_UsedCount = 0;
}

void RX3_InstanceBatcher::BuildBatches(RX3_RenderList&, u32) {}

u32 RX3_InstanceBatcher::Preallocate(u32 count, u32 capacity) {
  mth::Matrix44 unit;
  unit.SetIdentity();
  ObjectTransform identity;
  identity.SetFromMatrix(unit);
  u32 made = 0;
  for (; made < count; ++made) {
    Node* node = new (std::nothrow) Node{nullptr, nullptr};
    RX3_SceneObject* object = node ? new (std::nothrow) RX3_SceneObject() : nullptr;
    AABox* box = object ? NewPooledVolume<AABox>() : nullptr;
    // Reached with any of the three allocations failed; deleting a null pointer does nothing, so
    // one clean-up covers each case.
    if (!box) {
      delete object;
      delete node;
      break;
    }
    object->SetBoundingVolume(box);
    box->Release();
    object->SetMatrixFromTransform(identity);
    node->object = object;
    node->next = m_Free;
    m_Free = node;
  }
  // Adds what was really made: 150 of 200 raises the count by 150.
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
  // The batcher still owns the object; callers must not delete it.
  return node->object;
}
