// The lod visual: level choice by detail distance and delegation to the level's child.
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/intersect.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_renderelement.h"

// Goes back to level 0 and dirties every child. The bounding volume becomes the first non-null one
// in level order, so level 1 supplies it when level 0 has none.
void RX3_lod::SetDirty(RX3_SceneObject* object) {
  RX3_Visual::SetDirty(object);
  m_CurrentLevel = 0;
  BoundingVolume* first = nullptr;
  for (u32 i = 0; i < kLevelCount; ++i)
    if (RX3_Visual* child = GetChild(i)) {
      child->SetDirty(object);
      if (!first) first = child->GetBoundingVolume();
    }
  SetBoundingVolume(nullptr);
  SetBoundingVolume(first);
}

// The index is a level here, not an element: that level's child answers with its own default, -1.
// A negative index or an empty level gives null.
const RX3_geometric* RX3_lod::GetGeometric(s32 index) const {
  const RX3_Visual* child = index >= 0 ? GetChild(static_cast<u32>(index)) : nullptr;
  return child ? child->GetGeometric(-1) : nullptr;
}

RX3_geometric* RX3_lod::GetGeometric(s32 index) {
  RX3_Visual* child = index >= 0 ? GetChild(static_cast<u32>(index)) : nullptr;
  return child ? child->GetGeometric(-1) : nullptr;
}

// Uses the level stored on the object by PrepareDraw, because m_CurrentLevel is overwritten by
// whichever object was prepared last.
const RX3_geometric* RX3_lod::GetGeometricFor(const RX3_SceneObject* object) const {
  return object ? GetGeometric(object->GetLodIndex()) : nullptr;
}

RX3_geometric* RX3_lod::GetGeometricFor(const RX3_SceneObject* object) {
  return object ? GetGeometric(object->GetLodIndex()) : nullptr;
}

// A missing child or a child format of 0 is stored as 1, so the result is never 0.
u32 RX3_lod::ComputeVertexFormat() {
  RX3_Visual* child = CurrentChild();
  const u32 flags = child ? child->ComputeVertexFormat() : 0;
  m_VertexFormat = flags ? flags : 1;
  return m_VertexFormat;
}

// While the loader answers false the children stay untouched. Otherwise, or with no loader, the
// levels are torn down and the base release comes last.
void RX3_lod::Release() {
  if (loa::Interface* loader = loa::GetInterface())
    if (!loader->Release(this)) return;
  for (u32 i = 0; i < kLevelCount; ++i)
    if (RX3_Visual* child = GetChild(i)) {
      // The slot is emptied before the release, so it never points at a child already let go.
      m_Children[i] = nullptr;
      child->Release();
    }
  SetBoundingVolume(nullptr);
  RX3_Visual::Release();
}

void RX3_lod::Prepare() {
  // Counted afresh each time so that a second Prepare keeps NeedsUpdate right.
  m_ChildCount = 0;
  for (u32 i = 0; i < kLevelCount; ++i)
    if (RX3_Visual* child = GetChild(i)) {
      child->Prepare();
      ++m_ChildCount;
    }
  // Volume and materials come from level 0 alone, after its Prepare has run. Without that child
  // the volume is null and the multi-material stays as it was.
  RX3_Visual* finest = GetChild(0);
  SetBoundingVolume(nullptr);
  SetBoundingVolume(finest ? finest->GetBoundingVolume() : nullptr);
  if (finest) SetMultiMaterial(finest->GetMultiMaterial());
}

u32 RX3_lod::MarkUsedMaterials(RX3_MultiMaterial* multiMaterial) {
  for (u32 i = 0; i < kLevelCount; ++i)
    if (RX3_Visual* child = GetChild(i)) child->MarkUsedMaterials(multiMaterial);
  return 1;
}

void RX3_lod::DiscardSourceData() {
  for (u32 i = 0; i < kLevelCount; ++i)
    if (RX3_Visual* child = GetChild(i)) child->DiscardSourceData();
}

// Layout: a version byte, then a distance and a resource key for each level. A missing or zero
// version requests no children and still answers true.
bool RX3_lod::Load(StreamReader& reader, const DataFileHeader&) {
  u8 version = 0;
  if (reader.Read(&version, 1) != 1) return true;
  if (version < 1) return true;
  loa::Interface* loader = loa::GetInterface();
  for (u32 i = 0; i < kLevelCount; ++i) {
    u32 key = 0;
    reader.ReadF32(&m_Distances[i], "distance");
    if (reader.ReadU32(&key, "key") != 4) key = 0;
    if (key != NullResourceKey && loader)
      loader->Request(key, GetChildSlot(i), &RX3_LoadVisualSlot, NullResourceKey, 1);
  }
  return true;
}

// With distances 20 and 50 for levels 1 and 2, a distance of 30 gives level 1, and coarser raises
// it to 2 if that child exists. Full detail skips both steps but not the offset.
u32 RX3_lod::ChooseLevel(f32 distance, bool fullDetail, bool coarser, u32 offset) const {
  u32 level = 0;
  if (!fullDetail) {
    // The walk stops at the first missing level.
    while (level < kLevelCount - 1 && GetChild(level + 1) && distance > m_Distances[level + 1]) ++level;
    if (coarser && level < kLevelCount - 1 && GetChild(level + 1)) ++level;
  }
  // Searches down from the offset level to the nearest one present: level 1 with offset 3 tries 4,
  // 3, then 2, and otherwise stays at 1.
  u32 target = level + offset;
  if (target == level) return level;
  for (; target > level; --target)
    if (target < kLevelCount && GetChild(target)) return target;
  return level;
}

// Without a renderer or bounds the distance stays 0, which counts as nearest.
void RX3_lod::PrepareDraw(RX3_SceneObject* object, u32 argument) {
  if (!object) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const bool fullDetail = (object->GetEffectiveMask() & kMaskFullDetail) != 0;
  f32 distance = 0.0f;
  if (!fullDetail && renderer && m_Bounds) {
    mth::Bounds box;
    m_Bounds->GetLocalBounds(box);
    distance = renderer->GetDefaultView()->BoxDetailDistance(box.min, box.max, object->GetWorldMatrix());
  }
  const bool coarser = renderer && (renderer->GetRenderFlags() & RX3_Renderer::kRenderCoarserLods);
  const u32 level = ChooseLevel(distance, fullDetail, coarser, RX3_VisualLodOffset);
  m_CurrentLevel = static_cast<u8>(level);
  RX3_Visual* child = GetChild(level);
  if (!child) return;
  // The object keeps one render element per level. Resizing only on a different count leaves those
  // of earlier draws in place.
  if (object->GetExtraRenderElementCount() != kLevelCount) object->SetExtraRenderElementCount(kLevelCount);
  object->SetLodIndex(static_cast<u8>(level));
  object->SetDrawnVisual(child);
  object->SetCopiedWord(child->GetVertexFormat());
  // The level's own element is lent to slot 0 for the child's PrepareDraw, then stored back, since
  // the child may have replaced it. Skipping either step would mix elements of different levels.
  object->SetRenderElement(object->GetExtraRenderElement(level), 0);
  child->PrepareDraw(object, argument);
  object->SetExtraRenderElement(object->GetRenderElement(0), level);
}

// With several children the level has to be chosen again as the distance changes. A single child
// decides for itself, but only if it sits at level 0.
bool RX3_lod::NeedsUpdate() const {
  if (m_ChildCount == 0) return false;
  if (m_ChildCount == 1) {
    const RX3_Visual* finest = GetChild(0);
    return finest && finest->NeedsUpdate();
  }
  return true;
}

// Joins the flags of all levels, so the answer does not depend on which one is current.
u32 RX3_lod::GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) {
  u32 flags = 0;
  for (u32 i = 0; i < kLevelCount; ++i)
    if (RX3_Visual* child = GetChild(i)) flags |= child->GetMaterialFlags(multiMaterial, object);
  return flags;
}

// Count and elements belong to the current level, so an index is good only until PrepareDraw picks
// another.
u32 RX3_lod::GetElementCount() const {
  const RX3_Visual* child = CurrentChild();
  return child ? child->GetElementCount() : 0;
}

RX3_GeometricElement* RX3_lod::GetElement(u32 index) const {
  const RX3_Visual* child = CurrentChild();
  return child ? child->GetElement(index) : nullptr;
}
